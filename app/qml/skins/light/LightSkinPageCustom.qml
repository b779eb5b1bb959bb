import QtQuick 2.11
import "../../components"

// Base of the light skin's pages: the page number it was pushed for and the
// navigation requests the skin answers.
SkinPageCustom {
    property int pegeIndex: -1

    signal goBack
    signal goSelectLocation
    signal goSelectProtocol
    signal goSelectPort
    signal goPageAdvanced
    signal goPagePreferences
    signal goPageHelp
    signal goPageNews
    signal goPageAccount
}
