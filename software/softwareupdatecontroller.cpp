/*
 * Puts one software driver behind user actions and a status text, and withdraws a running update
 * when the idleness test stops holding. Driver texts arrive through a callback that two flags can
 * silence, one set by a user cancel and one by shutdown. A 500 ms timer repeats the idleness test
 * while an update is busy. Since reset() writes its own status, callers with a more precise text
 * set it afterwards.
 */
#include "software/softwareupdatecontroller.h"

#include "software/softwareupdate_p.h"
#include "software/updatenotice.h"

#include <stdexcept>

namespace TobrinSoftware {

namespace {

const QString kReadyText = QStringLiteral("可手动检查软件更新。");
const QString kUnavailableText = QStringLiteral("当前安装暂不支持自动更新。");
const QString kBusyUserText = QStringLiteral("请结束当前互动后再检查软件更新。");
const QString kCannotInstallText = QStringLiteral("当前状态不允许安装，请重新检查更新。");
const QString kCancelledText = QStringLiteral("已取消软件更新，当前版本继续运行。");
const QString kWithdrawnText = QStringLiteral("互动状态已改变，软件更新已撤回，可重新检查。");

} // namespace

SoftwareUpdateController::SoftwareUpdateController(const QUrl &serviceUrl,
                                                   const SoftwareDriverOptions &options,
                                                   std::function<bool()> interactionIdle, QObject *parent,
                                                   const DriverFactory &factory)
    : QObject(parent)
    , m_serviceUrl(serviceUrl)
    , m_idle(std::move(interactionIdle))
{
    if (!m_idle)
        throw std::invalid_argument("Software update needs an idleness test");
    if (factory) {
        // The factory may call back before it returns, while m_driver is still empty; such a text
        // lands in m_status and is saved as the detail below if no driver comes back.
        m_driver = factory(
            [this](const QString &text) {
                if (!m_shutDown && !m_cancelledByUser)
                    setStatus(text);
            },
            options);
    }
    // A factory that made no driver may have said why.
    if (!m_driver)
        m_detail = m_status;
    m_status = m_driver ? kReadyText : kUnavailableText;
    // A hand-off that installed nothing left word of why.
    const QString notice = takeUpdateNotice(options.stateDirectory);
    if (!notice.isEmpty()) {
        m_status = notice;
        m_noticeAtStart = true;
    }
    connect(&m_timer, &QTimer::timeout, this, [this] {
        reevaluate();
        m_notifier.publish();
    });
    m_timer.start(500);
    m_notifier.start();
}

SoftwareUpdateController::~SoftwareUpdateController()
{
    shutdown();
}

bool SoftwareUpdateController::idle() const
{
    // An idleness test that throws counts as not idle, which blocks a check and withdraws a busy
    // update.
    try {
        return m_idle();
    } catch (...) {
        return false;
    }
}

void SoftwareUpdateController::setStatus(const QString &text)
{
    m_status = text;
    m_notifier.publish();
}

void SoftwareUpdateController::check()
{
    if (!m_driver || m_driver->busy() || m_shutDown)
        return;
    if (!idle())
        return setStatus(kBusyUserText);
    // Lifts the silence left by an earlier cancel, so it must come before the driver starts to
    // report.
    m_cancelledByUser = false;
    // The driver checks the address against its own configured origin.
    m_driver->check(Internal::softwareEndpointUrl(m_serviceUrl, m_serviceUrl));
    m_notifier.publish();
}

void SoftwareUpdateController::showUpdateWindow()
{
    if (m_driver && m_driver->canShowUpdateWindow())
        m_driver->showUpdateWindow();
}

void SoftwareUpdateController::install()
{
    if (!m_driver || m_shutDown)
        return;
    if (m_driver->canInstall())
        return m_driver->install();
    reset();
    setStatus(kCannotInstallText);
}

void SoftwareUpdateController::cancel()
{
    if (m_shutDown || !busy())
        return;
    // Set before reset(), so that texts the driver sends while being cancelled, or later, are
    // dropped until the next check.
    m_cancelledByUser = true;
    reset();
    setStatus(kCancelledText);
}

void SoftwareUpdateController::reevaluate()
{
    if (m_shutDown || !busy() || idle())
        return;
    reset();
}

void SoftwareUpdateController::reset()
{
    if (!m_driver)
        return;
    m_driver->cancel();
    setStatus(kWithdrawnText);
}

void SoftwareUpdateController::shutdown()
{
    if (m_shutDown)
        return;
    // The flag goes up first: it silences the driver callback during the cancel and makes a later
    // call from the destructor return at once.
    m_shutDown = true;
    m_timer.stop();
    reset();
    m_driver.reset();
}

} // namespace TobrinSoftware
