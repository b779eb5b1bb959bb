.pragma library

// The value an option's switch shows: the one the user asked for while the view model holds
// the change back (a location switch is running, or another change waits), else the option's.
function shownValue(viewModel, option) {
    if (!option)
        return false
    var held = viewModel.heldChoices.options
    var value = option.value
    if (held) {
        for (var i = 0; i < held.length; ++i) {
            if (held[i].option === option)
                value = held[i].value
        }
    }
    return value
}

// The item a selector's pick shows: the one picked while the view model holds the pick back,
// else the model's own selection `current`.
function shownChoice(viewModel, key, current) {
    var held = viewModel.heldChoices
    return key in held ? held[key] : current
}

// Hands a switch's new state to the view model, which writes it into the option from the
// event loop (an option may wait for a system command before it takes a change, which must not
// run under the switch's own handler), and binds the switch again to what it is to show: the
// value asked for until the option has it, then the option's (so also the value it kept when it
// refused the change: launch at log-on refuses when the task cannot be made). A second click
// while the first waits asks for its own value, which the view model takes instead.
function writeOption(viewModel, option, checkBox) {
    if (!option || checkBox.checked === shownValue(viewModel, option))
        return false
    viewModel.setOptionValue(option, checkBox.checked, true)
    checkBox.checked = Qt.binding(function () {
        return shownValue(viewModel, option)
    })
    return true
}
