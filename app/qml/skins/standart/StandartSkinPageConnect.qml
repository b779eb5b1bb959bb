import QtQuick 2.11
import Zavix.Domain 1.0
import "../../components"
import "../../singletons"
import "../../components/options.js" as Options

// The connect page: the round connect button with its state rings and arc,
// the kill-switch release, the location (and protocol and port) choice and
// the status panels. External address and country are downloaded data and
// are shown as plain text.
StandartSkinPageCustom {
    id: idRoot

    readonly property int connectionState: viewmodel.visualConnectionState
    // Reads the connection's own state; the visual state is passed in so
    // that the binding also follows every change the worker reports.
    readonly property bool isRestoreGwAvailable: restoreGwAvailable(connectionState)
    readonly property bool needMoveConnectButton: isRestoreGwAvailable
    readonly property int opacityAnimation: 700
    readonly property bool isConnected: connectionState === Constants.ConnectState_Connected
    readonly property bool isDisconnected: connectionState === Constants.ConnectState_Disconnected
    readonly property bool isConnecting: connectionState === Constants.ConnectState_Connecting
    readonly property bool isDisconnecting: connectionState === Constants.ConnectState_Disconnecting
    readonly property bool protocolPortVisible: viewmodel.optionProtocolPortOnConnectPage.value
    // A pick the view model holds back (a location switch is running) shows at once.
    readonly property var shownProtocol: Options.shownChoice(viewmodel, "protocol", viewmodel.selectedProtocolRaw)
    readonly property var shownPort: Options.shownChoice(viewmodel, "port", viewmodel.selectedPortRaw)

    function restoreGwAvailable(visualState) {
        return viewmodel.isRestoreGwAvailable && viewmodel.connectionState === Constants.ConnectState_Disconnected
                && !viewmodel.changingLocationFlag && visualState !== undefined
    }

    function stateText(state) {
        switch (state) {
        case Constants.ConnectState_Connecting:
            return qsTr("CONNECTING...")
        case Constants.ConnectState_Connected:
            return qsTr("Connected")
        case Constants.ConnectState_Disconnecting:
            return qsTr("DISCONNECTING...")
        case Constants.ConnectState_Disconnected:
            return qsTr("CONNECT")
        }
        return qsTr("Unknown State")
    }

    function orDash(text) {
        return text ? text : "-"
    }

    screenName: qsTr("Connect", "Screen name")

    // The area above the location panel; the button is centred in it.
    Item {
        id: idButtonArea

        anchors.top: parent.top
        anchors.bottom: idLocationProtocolAndPortLayout.top
        anchors.bottomMargin: Style.standart_side_offset
        width: parent.width
    }

    Item {
        id: idConnectButton

        objectName: "connectButton"
        readonly property real scaleK: idRoot.protocolPortVisible && idRoot.needMoveConnectButton ? 0.9 : 1
        readonly property real restoreSpace: idRoot.isRestoreGwAvailable ? idRestoreButton.height + Dimensions.y(14) : 0

        width: Math.min(Dimensions.x(214), idButtonArea.height - Dimensions.y(20)) * scaleK
        height: width
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: Math.max(0, (idButtonArea.height - height - restoreSpace) / 2)

        Behavior on anchors.topMargin {
            NumberAnimation {
                duration: Style.animationTime
                easing.type: Easing.OutCubic
            }
        }

        Canvas {
            id: idAnimatedArc

            property bool active: idRoot.isConnecting || idRoot.isDisconnecting
            property bool grayColor: false
            property real arcBegin: -90
            property real arcEnd: 270
            property int animationDuration: 4000
            property color colorCircle: grayColor ? Style.connect_arc_idle_color
                                                  : (idRoot.isConnecting || idRoot.isConnected ? Style.connected_color
                                                                                               : Style.disconnected_color)
            property color colorCircle2: grayColor ? Style.connect_arc_idle_track_color : Style.connect_arc_track_color
            readonly property real lineWidth: Dimensions.x(4)

            anchors.fill: parent
            opacity: active ? 1 : 0
            visible: opacity > 0
            renderStrategy: Canvas.Cooperative

            onActiveChanged: {
                arcBegin = active ? 90 : -90
                if (active) {
                    idArcAnimation.restart()
                    idRotation.restart()
                } else {
                    idArcAnimation.stop()
                    idRotation.stop()
                    rotation = 0
                }
            }
            onArcBeginChanged: requestPaint()
            onColorCircleChanged: requestPaint()

            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                var r = (width - lineWidth) / 2
                var c = width / 2
                var begin = arcBegin * Math.PI / 180
                var end = arcEnd * Math.PI / 180
                ctx.lineWidth = lineWidth
                ctx.lineCap = "round"
                ctx.strokeStyle = colorCircle2
                ctx.beginPath()
                ctx.arc(c, c, r, end, begin + 2 * Math.PI, false)
                ctx.stroke()
                ctx.strokeStyle = colorCircle
                ctx.beginPath()
                ctx.arc(c, c, r, begin, end, false)
                ctx.stroke()
            }

            Behavior on opacity {
                NumberAnimation {
                    duration: Style.animationTime
                }
            }

            // The arc grows and shrinks while the canvas turns.
            SequentialAnimation {
                id: idArcAnimation

                loops: Animation.Infinite

                NumberAnimation {
                    target: idAnimatedArc
                    property: "arcBegin"
                    from: 90
                    to: 250
                    duration: idAnimatedArc.animationDuration / 2
                    easing.type: Easing.InOutQuad
                }
                NumberAnimation {
                    target: idAnimatedArc
                    property: "arcBegin"
                    from: 250
                    to: 90
                    duration: idAnimatedArc.animationDuration / 2
                    easing.type: Easing.InOutQuad
                }
            }

            RotationAnimation on rotation {
                id: idRotation

                running: false
                from: 0
                to: 359
                duration: 1400
                loops: Animation.Infinite
            }
        }

        // The state rings.
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: idAnimatedArc.lineWidth
            border.color: Style.connected_color
            opacity: idRoot.isConnected ? 1 : 0

            Behavior on opacity {
                NumberAnimation {
                    duration: idRoot.opacityAnimation
                }
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: idAnimatedArc.lineWidth
            border.color: Style.disconnected_color
            opacity: idRoot.isDisconnected ? 1 : 0

            Behavior on opacity {
                NumberAnimation {
                    duration: idRoot.opacityAnimation
                }
            }
        }

        Rectangle {
            id: idDisc

            anchors.fill: parent
            anchors.margins: idAnimatedArc.lineWidth * 2.5
            radius: width / 2
            color: Style.connect_disc_color

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Style.connect_disc_shade_color
                opacity: 0.1
                visible: Style.lightSkinType
            }

            Rectangle {
                id: idInnerDisc

                anchors.fill: parent
                anchors.margins: Dimensions.x(10)
                radius: width / 2
                color: Style.style_color_3
                border.width: Dimensions.x(3)
                border.color: Style.backgroundColor1
                opacity: idRoot.isDisconnected ? 1 : 0
                visible: opacity > 0

                Behavior on opacity {
                    NumberAnimation {
                        duration: Style.animationTime
                    }
                }
            }
        }

        Column {
            anchors.centerIn: parent
            width: idDisc.width * 0.8
            spacing: Dimensions.y(6)

            AImage {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Dimensions.x(40)
                height: width
                sourceSize.width: width * 2
                sourceSize.height: height * 2
                source: Resources.svg("power2")
                visible: idRoot.isDisconnected
            }

            AText {
                id: idStateText

                objectName: "connectStateText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: idRoot.stateText(idRoot.connectionState)
                color: idRoot.isDisconnected && Style.lightSkinType ? Style.on_accent_color : Style.text_color_1
                font.pixelSize: Dimensions.y(idRoot.isDisconnected ? 17 : 15)
                font.weight: Font.Medium
                font.letterSpacing: 0.47
            }

            AText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                visible: idRoot.isConnecting
                text: qsTr("(click to cancel)")
                opacity: 0.4
                font.pixelSize: Dimensions.y(11)
            }

            AText {
                id: idConnectedTime

                objectName: "connectedTime"
                property int tick: 0

                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                visible: idRoot.isConnected
                text: tick >= 0 && idRoot.isConnected ? viewmodel.getElapsedTimeString(viewmodel.connectedTime) : ""
                opacity: 0.6
                font.pixelSize: Dimensions.y(13)
                font.weight: Font.Medium

                Timer {
                    interval: 1000
                    repeat: true
                    running: idRoot.isConnected
                    onTriggered: ++idConnectedTime.tick
                }
            }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: viewmodel.vpnConnectDisconnect(true)
        }
    }

    GrayButton {
        id: idRestoreButton

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: idConnectButton.bottom
        anchors.topMargin: Dimensions.y(14)
        visible: idRoot.isRestoreGwAvailable
        bright: true
        // Says what the click puts back: DNS servers that a run which crashed left changed go
        // back with the kill switch.
        text: viewmodel.isRestoreDNSAvailable ? qsTr("Disable killswitch and restore DNS")
                                              : qsTr("Disable killswitch")
        onClicked: viewmodel.restoreGw(true)
    }

    GrayRect {
        id: idLocationProtocolAndPortLayout

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: idStatusLayout.top
        anchors.margins: Style.standart_side_offset

        Column {
            width: parent.width
            spacing: Dimensions.y(6)

            SectionCaption {
                width: parent.width
                text: viewmodel.selectedLocationRaw ? qsTr("Location") : viewmodel.getLocationsState
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }

            GrayComboBox {
                objectName: "locationBox"
                width: parent.width
                horizontalMargins: Dimensions.x(12)
                color: Style.inner_field_color
                text: viewmodel.selectedLocationRaw ? viewmodel.selectedLocationRaw.caption : ""
                firstFlagSource: viewmodel.selectedLocationRaw ? viewmodel.selectedLocationRaw.firstCountryCode() : ""
                secondFlagSource: viewmodel.selectedLocationRaw ? viewmodel.selectedLocationRaw.secondCountryCode() : ""
                onClicked: viewmodel.goSelectLocation()
            }

            Row {
                width: parent.width
                visible: idRoot.protocolPortVisible
                spacing: Style.standart_side_offset

                Repeater {
                    model: 2

                    delegate: Column {
                        readonly property bool isProtocol: index === 0

                        width: (parent.width - parent.spacing) / 2
                        spacing: Dimensions.y(6)

                        SectionCaption {
                            text: isProtocol ? qsTr("Protocol") : qsTr("Port")
                        }

                        GrayComboBox {
                            objectName: isProtocol ? "protocolBox" : "portBox"
                            width: parent.width
                            horizontalMargins: Dimensions.x(12)
                            color: Style.inner_field_color
                            canWrapText: false
                            text: isProtocol ? (idRoot.shownProtocol ? idRoot.shownProtocol.name : "")
                                             : (idRoot.shownPort ? idRoot.shownPort.name : "")
                            onClicked: {
                                if (isProtocol)
                                    viewmodel.goSelectProtocol()
                                else
                                    viewmodel.goSelectPort()
                            }
                        }
                    }
                }
            }
        }
    }

    Row {
        id: idStatusLayout

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Style.standart_side_offset
        spacing: Style.standart_side_offset

        GrayPanelA {
            width: (parent.width - parent.spacing) / 2
            caption: qsTr("Current Location")
            value: idRoot.orDash(viewmodel.externalCountry)
            linkText: qsTr("IP Leak Check >")
            onLinkClicked: viewmodel.iPLeakCheck()
        }

        GrayPanelA {
            width: (parent.width - parent.spacing) / 2
            caption: qsTr("IP address")
            value: idRoot.orDash(viewmodel.externalIP)
            linkText: qsTr("Connection log >")
            onLinkClicked: viewmodel.showLog()
        }
    }
}
