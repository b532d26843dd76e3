/*
 * Declares an update driver that runs two downloads through one network manager: a release
 * document first, then an installer written to a save file with a running SHA-256. The state of
 * both phases lives in this one object, and a timer drives the polling functions.
 */
#pragma once

#include "software/releasemetadata.h"
#include "software/softwaredriver.h"
#include "software/softwareupdate_p.h"
#include "core/filesafety.h"
#include "core/savefile.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

// A forward declaration is enough because the class holds the reply through a QPointer and takes
// the outcome by reference.
class QNetworkReply;

namespace TobrinNet {
struct Outcome;
} // namespace TobrinNet

namespace TobrinSoftware {

// The update driver of this platform: one transfer at a time on the GUI
// thread, the installer streamed and hashed into the stage, the hand-off
// polled every 100 ms.
class WindowsDriver final : public QObject, public SoftwareDriver
{
    Q_OBJECT
public:
    WindowsDriver(const SoftwareDriverOptions &options, const StatusCallback &status,
                  std::shared_ptr<WindowsInstallLauncher> launcher, const QuitCallback &quit,
                  const Internal::DriverSeam &seam);
    ~WindowsDriver() override;

    bool busy() const override;
    void check(const QUrl &releaseDocument) override;
    void cancel() override;
    bool canInstall() const override;
    void install() override;
    // This driver has no update window: the query answers false, and the call below does nothing
    // if made anyway.
    bool canShowUpdateWindow() const override { return false; }
    void showUpdateWindow() override { }

private:
    void startTransfer(const QUrl &address, bool installerPhase);
    bool takeInstallerChunk(const QByteArray &chunk);
    void finishTransfer(const TobrinNet::Outcome &outcome, quint64 generation);
    void finishDocument();
    void finishInstaller();
    void poll();
    void pollHandoff();
    void markUnhealthy(const QString &text);
    void report(const QString &text);
    bool magicAccepted() const;
    qint64 now() const;

    SoftwareDriverOptions m_options;
    StatusCallback m_status;
    QuitCallback m_quit;
    // Shared ownership keeps the launcher alive at least as long as this driver, even if other
    // holders let go.
    std::shared_ptr<WindowsInstallLauncher> m_launcher;
    Internal::DriverLimits m_limits;
    QUrl m_origin;
    TobrinCore::WallSecondsClock m_wallClock;
    QNetworkAccessManager m_network;
    // Turns null by itself when the reply is deleted, so test it before use.
    QPointer<QNetworkReply> m_reply;
    QTimer m_pollTimer;
    QElapsedTimer m_elapsed;
    std::unique_ptr<TobrinCore::SaveFile> m_installerFile;
    TobrinCore::Sha256 m_hash;
    QByteArray m_document;
    QByteArray m_magic;
    QUrl m_documentAddress;
    QString m_stagePath;
    ReleaseMetadata m_release;
    quint64 m_generation = 0;
    // 64 bits, so a byte count past 2 GB does not overflow.
    qint64 m_received = 0;
    bool m_installerPhase = false;
    bool m_installerReady = false;
    bool m_handingOff = false;
    bool m_committed = false;
};

} // namespace TobrinSoftware
