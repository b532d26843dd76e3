import QtQuick
import QtQuick.Layouts
import tobrin

// Who owns the farm, and the way into the account dialog when there is a client.
RowLayout {
    id: line
    // The account session; null hides the account button.
    property SocialClient socialSession: null
    signal accountRequested()
    spacing: Theme.space2

    readonly property var profile: line.socialSession ? line.socialSession.profile : ({})
    readonly property bool signedIn: !!profile.id

    // The name comes from the service: never rich text.
    PlainLabel {
        objectName: "accountLine"
        Layout.fillWidth: true
        // Whole pixels: a fraction short of the text's width would elide it.
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.maximumWidth: Math.ceil(implicitWidth)
        horizontalAlignment: Text.AlignRight
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        maximumLineCount: 1
        color: Theme.inkSoft
        text: (line.signedIn ? line.profile.name : "游客") + " · 农场进度保存在本机"
    }
    SecondaryButton {
        objectName: "accountButton"
        visible: line.socialSession !== null
        text: line.signedIn ? "账号" : "登录"
        onClicked: line.accountRequested()
    }
}
