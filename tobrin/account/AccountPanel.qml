import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "豆团账号": e-mail code sign-in, the signed-in profile and sign-out.
Dialog {
    id: panel
    objectName: "accountPanel"
    title: "豆团账号"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(500, (parent ? parent.width : 500) - 32)
    height: Math.min(520, (parent ? parent.height : 520) - 32)
    padding: panel.theme.space5

    // The shared palette's values, until the dialog joins the main window's module.
    readonly property QtObject theme: QtObject {
        readonly property color surface: "#fffdf7"
        readonly property color ink: "#3b3633"
        readonly property color inkSoft: "#78836c"
        readonly property color ok: "#64764c"
        readonly property color error: "#a44a36"
        readonly property color accent: "#73986d"
        readonly property color petOrange: "#f0a04b"
        readonly property color line: "#dcd6c4"
        readonly property color disabledFill: "#e4e1d6"
        readonly property color disabledInk: "#a8a49a"
        readonly property int radiusCard: 10
        readonly property int radiusDialog: 16
        readonly property int space2: 8
        readonly property int space3: 12
        readonly property int space5: 24
        readonly property int sizeNote: 13
        readonly property int sizeBody: 15
        readonly property int sizeHeading: 18
    }

    component PanelButton: Button {
        id: control
        property bool primary: false
        implicitHeight: 36
        font.pixelSize: panel.theme.sizeBody
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        contentItem: Text {
            text: control.text
            font: control.font
            color: !control.enabled ? panel.theme.disabledInk : control.primary ? "white" : panel.theme.ink
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: panel.theme.radiusCard
            color: !control.enabled ? panel.theme.disabledFill
                 : control.primary ? (control.down ? Qt.darker(panel.theme.accent, 1.15) : panel.theme.accent)
                 : panel.theme.surface
            border.width: control.visualFocus ? 2 : (control.primary ? 0 : 1)
            border.color: control.visualFocus ? panel.theme.petOrange : panel.theme.line
        }
    }
    // Service and user text: never rich text.
    component PlainLabel: Label {
        textFormat: Text.PlainText
        color: panel.theme.ink
        font.pixelSize: panel.theme.sizeBody
        wrapMode: Text.Wrap
    }

    readonly property var client: socialSession
    readonly property bool busy: client ? client.busy : false
    readonly property bool restoring: client ? client.restoringCredentials : false
    readonly property string credentialError: client ? client.credentialError : ""
    readonly property var profile: client ? client.profile : ({})
    readonly property bool signedIn: !!profile.id
    readonly property bool inviteRequired: client ? client.registrationInviteRequired : false

    function clearFields() {
        emailField.clear()
        inviteField.clear()
        codeField.clear()
    }

    onClosed: clearFields()
    onInviteRequiredChanged: if (!inviteRequired) inviteField.clear()

    Connections {
        target: panel.client
        ignoreUnknownSignals: true
        function onOwnerChanged() {
            inviteField.clear()
            codeField.clear()
        }
    }

    background: Rectangle { color: panel.theme.surface; radius: panel.theme.radiusDialog; border.color: panel.theme.line }
    header: PlainLabel {
        text: panel.title
        font.pixelSize: panel.theme.sizeHeading
        font.bold: true
        leftPadding: panel.theme.space5
        topPadding: panel.theme.space5
        rightPadding: panel.theme.space5
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroller.availableWidth
            spacing: panel.theme.space3

            PlainLabel {
                objectName: "accountHeading"
                Layout.fillWidth: true
                font.pixelSize: panel.theme.sizeHeading
                font.bold: true
                text: panel.signedIn ? (panel.profile.name ? panel.profile.name : "豆团主人")
                                     : "使用邮箱验证码登录"
            }
            PlainLabel {
                objectName: "accountStatus"
                Layout.fillWidth: true
                color: !panel.client || panel.credentialError !== "" || !panel.client.configured
                       ? panel.theme.error : panel.theme.ok
                text: panel.client ? panel.client.status : "账号服务暂不可用"
            }

            // Signed out: code request and verification.
            ColumnLayout {
                visible: !panel.signedIn
                Layout.fillWidth: true
                spacing: panel.theme.space3

                TextField {
                    id: emailField
                    objectName: "accountEmail"
                    Layout.fillWidth: true
                    placeholderText: "邮箱"
                    maximumLength: 254
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    font.pixelSize: panel.theme.sizeBody
                    enabled: !!panel.client && !panel.busy
                    onTextEdited: {
                        inviteField.clear()
                        codeField.clear()
                        if (panel.client)
                            panel.client.resetEmailChallenge()
                    }
                }
                TextField {
                    id: inviteField
                    objectName: "accountInvite"
                    Layout.fillWidth: true
                    placeholderText: "内测邀请码"
                    maximumLength: 128
                    font.pixelSize: panel.theme.sizeBody
                    visible: panel.inviteRequired
                }
                PanelButton {
                    primary: true
                    objectName: "requestAccountCode"
                    text: panel.busy ? "正在请求…" : "获取验证码"
                    enabled: !!panel.client && !panel.busy && !panel.restoring && panel.credentialError === ""
                    onClicked: panel.client.requestCode(emailField.text, inviteField.visible ? inviteField.text : "")
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: panel.theme.space2
                    TextField {
                        id: codeField
                        objectName: "accountOtp"
                        Layout.fillWidth: true
                        placeholderText: "邮箱验证码"
                        maximumLength: 8
                        inputMethodHints: Qt.ImhDigitsOnly
                        font.pixelSize: panel.theme.sizeBody
                        onAccepted: if (verifyButton.enabled) verifyButton.clicked()
                    }
                    PanelButton {
                        primary: true
                        id: verifyButton
                        objectName: "verifyAccountCode"
                        text: "登录"
                        enabled: !!panel.client && !panel.busy && codeField.text.length > 0
                        onClicked: panel.client.verifyCode(codeField.text)
                    }
                }
                PanelButton {
                    objectName: "retryAccountRestore"
                    text: "重试读取账号"
                    visible: panel.credentialError !== ""
                    enabled: !!panel.client && !panel.restoring
                    onClicked: panel.client.retryCredentialRestore()
                }
            }

            // Signed in: the profile and sign-out.
            ColumnLayout {
                visible: panel.signedIn
                Layout.fillWidth: true
                spacing: panel.theme.space2

                PlainLabel {
                    objectName: "accountEmailLine"
                    Layout.fillWidth: true
                    text: panel.profile.email ? panel.profile.email : ""
                }
                PlainLabel {
                    objectName: "accountFriendCode"
                    Layout.fillWidth: true
                    text: "好友码：" + (panel.profile.friendCode ? panel.profile.friendCode : "")
                }
                RowLayout {
                    spacing: panel.theme.space2
                    PanelButton {
                        objectName: "refreshAccount"
                        text: "刷新账号"
                        enabled: !!panel.client && !panel.busy
                        onClicked: panel.client.refresh()
                    }
                    PanelButton {
                        objectName: "logoutAccount"
                        text: "退出账号"
                        enabled: !!panel.client && !panel.busy
                        onClicked: panel.client.logout()
                    }
                }
            }
        }
    }

    footer: ColumnLayout {
        spacing: panel.theme.space2
        PlainLabel {
            Layout.fillWidth: true
            color: panel.theme.inkSoft
            font.pixelSize: panel.theme.sizeNote
            Layout.leftMargin: panel.theme.space5
            Layout.rightMargin: panel.theme.space5
            text: "登录只影响账号功能；本机农场和基础陪伴仍按设备档案保存。"
        }
        PanelButton {
            objectName: "closeAccountPanel"
            Layout.alignment: Qt.AlignRight
            Layout.rightMargin: panel.theme.space5
            Layout.bottomMargin: panel.theme.space5
            text: "关闭"
            onClicked: panel.close()
        }
    }
}
