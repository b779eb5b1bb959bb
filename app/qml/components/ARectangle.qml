import QtQuick 2.11

Rectangle {
    property bool debug: false

    color: "transparent"
}
