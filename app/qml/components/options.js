.pragma library

// Hands a switch's new state to the view model, which writes it into the option from the
// event loop (an option may wait for a system command before it takes a change, which must not
// run under the switch's own handler), and binds the switch to the option again at once: the
// switch shows the value the option holds, and so the value it kept when it refused the change
// (launch at log-on refuses when the task cannot be made).
function writeOption(viewModel, option, checkBox) {
    if (!option || checkBox.checked === option.value)
        return false
    viewModel.setOptionValue(option, checkBox.checked, true)
    checkBox.checked = Qt.binding(function () {
        return option.value
    })
    return true
}
