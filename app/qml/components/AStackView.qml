import QtQuick 2.11
import QtQuick.Controls 2.15
import "../singletons"

// The page stack of a skin. Page components are created once per address and
// kept, so going back to a page does not compile it again.
StackView {
    id: idRoot

    property bool debug: false
    property var pageComponents: []
    property int onRemovedCounter: 0

    function normalizedUrl(url) {
        return String(url).replace("///", "/")
    }

    function findPageComponent(url) {
        var wanted = normalizedUrl(url)
        for (var i = 0; i < pageComponents.length; ++i) {
            if (normalizedUrl(pageComponents[i].url) === wanted)
                return pageComponents[i]
        }
        return null
    }

    function pushPageComponent(component) {
        var list = pageComponents
        list.push(component)
        pageComponents = list
    }

    // properties: initial properties of the page; immediate: no transition;
    // replace: replaces the current page instead of pushing on top of it.
    function pushByUrl(url, properties, immediate, replace) {
        if (debug)
            console.log("pushByUrl:", url)
        var component = findPageComponent(url)
        if (component === null) {
            component = Qt.createComponent(url)
            if (component.status !== Component.Ready) {
                console.log("ERROR: Can't create page component!", url, component.errorString())
                return null
            }
            pushPageComponent(component)
        }
        var operation = immediate ? StackView.Immediate : StackView.Transition
        if (replace)
            return idRoot.replace(component, properties ? properties : {}, operation)
        return idRoot.push(component, properties ? properties : {}, operation)
    }

    function popImmediate() {
        return idRoot.pop(StackView.Immediate)
    }

    function navigateForward(url, properties, immediate, replace) {
        return pushByUrl(url, properties, immediate, replace)
    }

    pushEnter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: Style.animationDuration
        }
    }
    pushExit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1
            to: 0
            duration: Style.animationDuration
        }
    }
    popEnter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: Style.animationDuration
        }
    }
    popExit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1
            to: 0
            duration: Style.animationDuration
        }
    }
    replaceEnter: pushEnter
    replaceExit: pushExit
}
