import QtQuick 2.11
import "../../components"

SkinPageCustom {
}
