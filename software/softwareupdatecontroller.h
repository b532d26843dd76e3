#pragma once

#include "core/propertynotifier.h"
#include "software/softwaredriver.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace TobrinSoftware {

// What the interface talks to for software updates: one driver, the status
// text, a check only while the user is idle, and the withdrawal of a running
// update as soon as that stops being true.
class SoftwareUpdateController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString detail READ detail CONSTANT)
    Q_PROPERTY(bool noticeAtStart READ noticeAtStart CONSTANT)
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY canInstallChanged)
    Q_PROPERTY(bool canShowUpdateWindow READ canShowUpdateWindow NOTIFY canShowUpdateWindowChanged)

public:
    using DriverFactory = std::function<std::unique_ptr<SoftwareDriver>(const StatusCallback &,
                                                                        const SoftwareDriverOptions &)>;

    // Throws std::invalid_argument for an empty idleness predicate.
    SoftwareUpdateController(const QUrl &serviceUrl, const SoftwareDriverOptions &options,
                             std::function<bool()> interactionIdle, QObject *parent,
                             const DriverFactory &factory);
    ~SoftwareUpdateController() override;

    bool available() const { return bool(m_driver); }
    bool busy() const { return m_driver && m_driver->busy(); }
    QString status() const { return m_status; }
    // Why this installation cannot update itself, when the user can act on
    // it: the text a factory that made no driver reported; empty otherwise.
    QString detail() const { return m_detail; }
    // The first status tells what became of the last update, which the user
    // has not seen yet: the interface shows it at once.
    bool noticeAtStart() const { return m_noticeAtStart; }
    bool canInstall() const { return m_driver && m_driver->canInstall(); }
    bool canShowUpdateWindow() const { return m_driver && m_driver->canShowUpdateWindow(); }

    Q_INVOKABLE void check();
    Q_INVOKABLE void showUpdateWindow();
    Q_INVOKABLE void install();
    Q_INVOKABLE void cancel();

    // Withdraws a running update once the application is no longer idle.
    void reevaluate();
    // The quit handler: final.
    void shutdown();

signals:
    // The driver's state is read twice a second, and after each step.
    void busyChanged();
    void statusChanged();
    void canInstallChanged();
    void canShowUpdateWindowChanged();

private:
    bool idle() const;
    void reset();
    void setStatus(const QString &text);

    QUrl m_serviceUrl;
    std::unique_ptr<SoftwareDriver> m_driver;
    std::function<bool()> m_idle;
    QString m_status;
    QString m_detail;
    QTimer m_timer;
    bool m_shutDown = false;
    bool m_cancelledByUser = false;
    bool m_noticeAtStart = false;
    TobrinCore::PropertyNotifier m_notifier{*this};
};

} // namespace TobrinSoftware
