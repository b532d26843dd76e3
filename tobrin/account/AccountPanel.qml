import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin
import "accountStatus.js" as AccountStatus

// "豆团账号": e-mail code sign-in, the signed-in profile and sign-out.
AppDialog {
    id: panel
    objectName: "accountPanel"
    title: "豆团账号"
    maxWidth: 500
    height: Math.min(520, (parent ? parent.height : 520) - 2 * Theme.space4)

    // The account session; null shows the service as unavailable.
    property SocialClient client: null
    readonly property bool busy: client ? client.busy : false
    readonly property bool restoring: client ? client.restoringCredentials : false
    readonly property string credentialError: client ? client.credentialError : ""
    readonly property var profile: client ? client.profile : ({})
    readonly property bool signedIn: !!profile.id
    readonly property bool inviteRequired: client ? client.registrationInviteRequired : false
    readonly property bool configured: client ? client.configured : false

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

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.space2

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroller.availableWidth
                spacing: Theme.space3

                // Service text: never rich text.
                PlainLabel {
                    objectName: "accountHeading"
                    Layout.fillWidth: true
                    font.pixelSize: Theme.sizeHeading
                    font.bold: true
                    text: panel.signedIn ? (panel.profile.name ? panel.profile.name : "豆团主人")
                                         : "使用邮箱验证码登录"
                }
                StatusText {
                    objectName: "accountStatus"
                    Layout.fillWidth: true
                    isError: !panel.client || panel.credentialError !== "" || !panel.configured
                             || AccountStatus.isFailure(text)
                    text: panel.client ? panel.client.status : "账号服务暂不可用"
                }

                // Signed out: code request and verification.
                ColumnLayout {
                    visible: !panel.signedIn
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.space1
                    spacing: Theme.space3

                    InputField {
                        id: emailField
                        objectName: "accountEmail"
                        Layout.fillWidth: true
                        placeholderText: "邮箱"
                        maximumLength: 254
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        enabled: !!panel.client && !panel.busy
                        onTextEdited: {
                            inviteField.clear()
                            codeField.clear()
                            if (panel.client)
                                panel.client.resetEmailChallenge()
                        }
                    }
                    InputField {
                        id: inviteField
                        objectName: "accountInvite"
                        Layout.fillWidth: true
                        placeholderText: "内测邀请码"
                        maximumLength: 128
                        visible: panel.inviteRequired
                    }
                    PrimaryButton {
                        objectName: "requestAccountCode"
                        text: panel.busy ? "正在请求…" : "获取验证码"
                        // Without a service there is nobody to ask; the status line says so.
                        enabled: panel.configured && !panel.busy && !panel.restoring && panel.credentialError === ""
                        onClicked: panel.client.requestCode(emailField.text, inviteField.visible ? inviteField.text : "")
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.space2
                        InputField {
                            id: codeField
                            objectName: "accountOtp"
                            Layout.fillWidth: true
                            placeholderText: "邮箱验证码"
                            maximumLength: 8
                            inputMethodHints: Qt.ImhDigitsOnly
                            onAccepted: if (verifyButton.enabled) verifyButton.clicked()
                        }
                        PrimaryButton {
                            id: verifyButton
                            objectName: "verifyAccountCode"
                            text: "登录"
                            enabled: !!panel.client && !panel.busy && codeField.text.length > 0
                            onClicked: panel.client.verifyCode(codeField.text)
                        }
                    }
                    SecondaryButton {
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
                    spacing: Theme.space2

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
                        Layout.topMargin: Theme.space2
                        spacing: Theme.space2
                        SecondaryButton {
                            objectName: "refreshAccount"
                            text: "刷新账号"
                            enabled: !!panel.client && !panel.busy
                            onClicked: panel.client.refresh()
                        }
                        SecondaryButton {
                            objectName: "logoutAccount"
                            text: "退出账号"
                            enabled: !!panel.client && !panel.busy
                            onClicked: panel.client.logout()
                        }
                    }
                }
            }
        }
        Hint {
            Layout.fillWidth: true
            text: "登录只影响账号功能；本机农场和基础陪伴仍按设备档案保存。"
        }
    }

    buttons: SecondaryButton {
        objectName: "closeAccountPanel"
        text: "关闭"
        onClicked: panel.close()
    }
}
