// The account dialog offscreen over a real client and the reference service:
// enabled rules, clearing, retry, sign-in by clicks and service text shown plainly.

#include "drawnwindow.h"
#include "core/fail.h"
#include "quickdriver.h"
#include "socialaccountfixture.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

const QString email = QStringLiteral("owner@example.com");

// A store whose first read fails, then reads nothing.
class FlakyStore : public CredentialStore
{
public:
    QByteArray read() override
    {
        // The count starts at 1: the first read sees 1, leaves 0 and throws; the second sees 0 and
        // falls through to the empty result. Later reads take it below zero and stay on that path.
        if (failures-- > 0)
            TobrinCore::fail("social storage unavailable");
        return {};
    }
    void write(const QByteArray &) override { }
    // Atomic, so the countdown stays right even when reads come from different threads.
    std::atomic<int> failures = 1;
};

// The dialog in a window of its own, open.
class Harness
{
public:
    // The client may be null; the panel then has to cope with a null client property. The owner of
    // the client must keep it alive longer than the harness.
    explicit Harness(SocialClient *client)
    {
        // Connected before loadData, so warnings raised while the QML is being created are
        // collected too.
        QObject::connect(&engine, &QQmlEngine::warnings,
                         [this](const QList<QQmlError> &found) { warnings += found; });
        engine.addImportPath(QStringLiteral("qrc:/"));
        // socialSession is a required property, so its value must be in place before loadData
        // creates the window; without it creation fails.
        engine.setInitialProperties({{QStringLiteral("socialSession"), QVariant::fromValue(client)}});
        engine.loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import tobrin
            ApplicationWindow {
                width: 800; height: 600; visible: true
                color: Theme.window
                font.family: Theme.fontFamily
                font.pixelSize: Theme.sizeBody
                required property SocialClient socialSession
                AccountPanel { id: panel; client: socialSession }
                Component.onCompleted: panel.open()
            })");
        // A load failure leaves no root object and so a null window. Tests check window first,
        // because item() and panel() use the loaded window without checking.
        window = engine.rootObjects().isEmpty() ? nullptr
                                                : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }

    QQuickItem *item(const QString &name) const { return TobrinTest::findItem(window->contentItem(), name); }
    QObject *panel() const
    {
        return engine.rootObjects().first()->findChild<QObject *>(QStringLiteral("accountPanel"));
    }
    // A missing item counts as not shown. isVisible also takes in the parents, so an item in a
    // hidden section or closed dialog reads as hidden.
    bool shown(const QString &name) const { return item(name) && item(name)->isVisible(); }
    bool enabled(const QString &name) const { return item(name) && item(name)->isEnabled(); }
    QString text(const QString &name) const
    {
        return item(name) ? item(name)->property("text").toString() : QString();
    }

    // Goes through the window as a mouse click, so the item's own handler runs rather than a
    // direct call to the client.
    void click(const QString &name) { TobrinTest::clickItem(window, item(name), name); }

    // Types into the field without clearing it first, so text already there stays. Keys go to
    // whichever item has active focus, hence the click and the wait for focus before the first
    // key. Characters have to fit Latin-1.
    void type(const QString &name, const QString &typed)
    {
        click(name);
        QTRY_VERIFY(item(name)->hasActiveFocus());
        for (const QChar c : typed)
            QTest::keyClick(window, c.toLatin1());
    }

    // The resize takes effect through the event loop, so the size is awaited before the grab;
    // otherwise the picture could still show the old layout.
    void shoot(const QSize &size, const QString &name)
    {
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        QVERIFY(TobrinTest::saveShot(TobrinTest::grabDrawn(window),
                                     QStringLiteral(TOBRIN_UI_SHOTS "/social.accountpanel"), name));
    }

    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    QList<QQmlError> warnings;
};

} // namespace

class AccountPanelTest : public QObject
{
    Q_OBJECT

private slots:
    // The style has to be chosen before the first Controls type is loaded, and this slot runs once
    // ahead of the tests.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

    // With no client the dialog must still open, explain itself and keep its inputs disabled, all
    // without a QML warning from reading the null property.
    void withoutClient()
    {
        Harness ui(nullptr);
        QVERIFY(ui.window);
        QVERIFY(QTest::qWaitForWindowExposed(ui.window));
        QTRY_VERIFY(ui.shown("accountStatus"));
        QCOMPARE(ui.text("accountStatus"), QStringLiteral("账号服务暂不可用"));
        QCOMPARE(ui.text("accountHeading"), QStringLiteral("使用邮箱验证码登录"));
        QVERIFY(!ui.enabled("requestAccountCode"));
        QVERIFY(!ui.enabled("verifyAccountCode"));
        QVERIFY(!ui.enabled("accountEmail"));
        QVERIFY(!ui.shown("retryAccountRestore"));
        QVERIFY(!ui.shown("accountInvite"));
        // value(0) gives a default error when the list is empty, so the message can be built even
        // when nothing went wrong.
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warnings.value(0).toString()));
        ui.shoot(QSize(800, 600), QStringLiteral("no-client-800x600"));
    }

    void signInByClicks()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        // Registration is closed and one invitation exists, so the first code request for the
        // unknown address must be turned down with a prompt for an invitation, and the second one,
        // carrying BETA-1, must pass.
        fixture.service.setRegistrationOpen(false);
        fixture.service.addInvite(QStringLiteral("BETA-1"));
        auto client = fixture.readyClient();
        QVERIFY(client);
        Harness ui(client.get());
        QVERIFY(ui.window);
        QVERIFY(QTest::qWaitForWindowExposed(ui.window));
        QTRY_VERIFY(ui.shown("accountEmail"));
        // The button depends on a typed code here; in the test without a client the same button is
        // disabled for lack of a client.
        QVERIFY(!ui.enabled("verifyAccountCode")); // no code typed

        ui.type("accountEmail", email);
        QCOMPARE(client->status(), QStringLiteral("输入邮箱获取验证码"));
        ui.click("requestAccountCode");
        QTRY_VERIFY(ui.shown("accountInvite"));
        QCOMPARE(ui.text("accountStatus"), QStringLiteral("该邮箱尚未注册，内测注册需填写有效邀请码"));
        ui.type("accountInvite", QStringLiteral("BETA-1"));
        ui.click("requestAccountCode");
        QTRY_COMPARE(ui.text("accountStatus"), QStringLiteral("验证码已发送，请在10分钟内填写"));
        QVERIFY(!ui.shown("accountInvite"));
        QCOMPARE(ui.text("accountInvite"), QString()); // cleared when hidden

        // Editing the address forgets the challenge and the typed code.
        ui.type("accountOtp", QStringLiteral("12"));
        QVERIFY(ui.enabled("verifyAccountCode"));
        // One character is enough to make it a different address. The field keeps the focus, so
        // the Backspace below removes just that character and the original address can be used
        // again.
        ui.type("accountEmail", QStringLiteral("x"));
        QCOMPARE(ui.text("accountOtp"), QString());
        QVERIFY(client->emailChallenge().isEmpty());
        QVERIFY(!ui.enabled("verifyAccountCode"));
        QTest::keyClick(ui.window, Qt::Key_Backspace);
        QCOMPARE(ui.text("accountEmail"), email);
        fixture.service.addInvite(QString()); // the address needs no invitation now
        ui.click("requestAccountCode");
        QTRY_COMPARE(ui.text("accountStatus"), QStringLiteral("验证码已发送，请在10分钟内填写"));
        ui.shoot(QSize(800, 600), QStringLiteral("code-sent-800x600"));

        ui.type("accountOtp", fixture.service.lastCode(email));
        // The log starts before Return is pressed, because the sign-in text is soon replaced by
        // the sync text and reading the label afterwards could miss it.
        const auto statuses = statusLog(*client);
        // Return in the code field must submit it, just as the verify button would.
        QTest::keyClick(ui.window, Qt::Key_Return);
        // The first sync follows at once and shows its own text.
        QTRY_COMPARE(ui.text("accountStatus"), QStringLiteral("已连接 · 消息保留30天"));
        QVERIFY(statuses->contains(QStringLiteral("登录成功")));
        QTRY_VERIFY(ui.shown("logoutAccount"));
        // Heading and friend code are compared with the client's own profile, since the service
        // chooses those values and the test does not fix them.
        QCOMPARE(ui.text("accountHeading"), client->profile().value("name").toString());
        QCOMPARE(ui.text("accountEmailLine"), email);
        QCOMPARE(ui.text("accountFriendCode"), "好友码：" + client->profile().value("friendCode").toString());
        QCOMPARE(ui.text("accountOtp"), QString()); // cleared by the owner change
        QVERIFY(!ui.shown("accountEmail"));
        ui.shoot(QSize(800, 600), QStringLiteral("signed-in-800x600"));
        ui.shoot(QSize(1366, 900), QStringLiteral("signed-in-1366x900"));

        ui.click("logoutAccount");
        QTRY_VERIFY(ui.shown("accountEmail"));
        QCOMPARE(ui.text("accountStatus"), QStringLiteral("已退出本机，联网后同步撤销此设备会话"));
        QCOMPARE(ui.text("accountHeading"), QStringLiteral("使用邮箱验证码登录"));

        // Closing clears what was typed.
        ui.type("accountOtp", QStringLiteral("123"));
        ui.click("closeAccountPanel");
        QTRY_VERIFY(!ui.panel()->property("visible").toBool());
        QCOMPARE(ui.text("accountEmail"), QString());
        QCOMPARE(ui.text("accountOtp"), QString());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warnings.value(0).toString()));
    }

    // The first read of the store throws, so the client starts with its credential state unknown.
    // The retry button causes the second read, which returns nothing, and the client settles as
    // signed out.
    void retryAfterUnreadableRecord()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto client = fixture.readyClient(std::make_shared<FlakyStore>());
        QVERIFY(client);
        QCOMPARE(client->credentialError(), QStringLiteral("unavailable"));
        Harness ui(client.get());
        QVERIFY(ui.window);
        QVERIFY(QTest::qWaitForWindowExposed(ui.window));
        QTRY_VERIFY(ui.shown("retryAccountRestore"));
        // While the stored record is unread no new sign-in may be started; the retry has to come
        // first.
        QVERIFY(!ui.enabled("requestAccountCode"));
        ui.shoot(QSize(800, 600), QStringLiteral("retry-800x600"));
        ui.click("retryAccountRestore");
        QTRY_VERIFY(!ui.shown("retryAccountRestore"));
        QTRY_VERIFY(ui.enabled("requestAccountCode"));
        QCOMPARE(ui.text("accountStatus"), QStringLiteral("未登录，离线桌宠可正常使用"));
    }

    // The account name is an image tag pointing at a local server. If the heading were treated as
    // rich text, drawing it would fetch the image, and that server would record the request.
    void serviceTextIsShownPlainly()
    {
        LocalHttpServer bait;
        // The server must be listening before the name is built, because the name contains its
        // port.
        QVERIFY(bait.listen());
        const QString name = QStringLiteral("<img src=http://127.0.0.1:%1/x>").arg(bait.origin().port());
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        fixture.service.addAccount(email, name);
        auto client = fixture.readyClient();
        QVERIFY(client);
        QVERIFY(fixture.signIn(*client));
        Harness ui(client.get());
        QVERIFY(ui.window);
        QVERIFY(QTest::qWaitForWindowExposed(ui.window));
        QTRY_COMPARE(ui.text("accountHeading"), name);
        QCOMPARE(ui.item("accountHeading")->property("textFormat").toInt(), int(Qt::PlainText));
        ui.shoot(QSize(800, 600), QStringLiteral("plain-name-800x600"));
        // Checked after the screenshot, so the heading has been laid out and drawn by then and a
        // fetch had its chance to start.
        QVERIFY(bait.requests().isEmpty());
    }
};

QTEST_MAIN(AccountPanelTest)
#include "tst_accountpanel.moc"
