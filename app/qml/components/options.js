.pragma library

// Writes a switch's new state into its option, then binds the switch to the
// option again. An option may refuse a change (launch at log-on refuses when
// the task cannot be made); the switch then shows the value the option kept
// instead of the state the click gave it.
function writeOption(option, checkBox) {
    if (!option || checkBox.checked === option.value)
        return false
    option.value = checkBox.checked
    checkBox.checked = Qt.binding(function () {
        return option.value
    })
    return true
}
