#pragma once

#include "core/clocks.h"
#include "core/propertynotifier.h"
#include "playback/petplaybackcontroller.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>
#include <memory>

namespace PetPlayback {
class SharedFrameStore;
}

namespace TobrinResources {
class ResourceSnapshot;
}

namespace TobrinStores {
class LocalTools;
}

namespace TobrinPetCore {

// The name of the frame store of one pack of one snapshot: the lower-case
// hexadecimal SHA-256 of the compact array ["tobrin-frame-store/v1", identity, pack].
QString frameStoreKey(const QString &identity, const QString &pack);

// The pet core: turns a resource snapshot into a playing pet. It owns the
// current snapshot, the frame store of the chosen pack and the player, swaps
// them when the pack or the snapshot changes, gates the pet commands on the
// companion tools and freezes the idle action for reduced motion and during
// the breathing exercise. GUI thread only.
class TobrinApplication : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PetPlayback::PetPlaybackController *player READ player NOTIFY packChanged)
    Q_PROPERTY(QString pack READ pack NOTIFY packChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool accountEnabled READ accountEnabled CONSTANT)
    Q_PROPERTY(bool resourcesAvailable READ resourcesAvailable NOTIFY resourcesChanged)

public:
    using Snapshot = std::shared_ptr<TobrinResources::ResourceSnapshot>;

    static constexpr quint64 frameStoreBudgetBytes = 83'886'080;
    static constexpr qint64 manifestMaxBytes = 262'144;

    // An empty snapshot starts the core without resources. An empty clock
    // gives every player its own monotonic clock; it reads nanoseconds.
    TobrinApplication(Snapshot snapshot, const QString &petInstanceID, TobrinStores::LocalTools *tools,
                      QObject *parent = nullptr, TobrinCore::MonotonicNsClock playerClockNs = {});
    ~TobrinApplication() override;

    PetPlayback::PetPlaybackController *player() const;
    QString pack() const { return m_pack; }
    QString error() const;
    bool accountEnabled() const { return false; }
    bool resourcesAvailable() const;

    // The snapshot now held, available or not; empty without one.
    Snapshot snapshot() const { return m_snapshot; }

    Q_INVOKABLE bool selectPack(const QString &pack);
    Q_INVOKABLE bool playAction(const QString &id);
    Q_INVOKABLE void rest();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void playFarmAction(const QString &action);

    // Takes a new snapshot; the content-update controller switches content with it.
    bool installSnapshot(Snapshot snapshot);
    // Drops snapshot, player and frame store; the pack name is kept.
    void clearResources();
    QJsonObject statusObject() const;

    void setMainWindow(QWindow *window);
    void setPetWindow(QWindow *window);

    // Connected to the companion-tools store.
    void applyPetSettings();
    void applyReduceMotion();

Q_SIGNALS:
    void packChanged();
    void errorChanged();
    // After any change of the error or of the current player's state: for C++
    // watchers that follow whichever player is current.
    void stateChanged();
    void resourcesChanged();

private:
    bool loadPack(Snapshot snap, const QString &pack, bool startPaused);
    void retire(std::unique_ptr<PetPlayback::PetPlaybackController> player,
                std::unique_ptr<PetPlayback::SharedFrameStore> store, Snapshot snapshot,
                const Snapshot &kept);
    bool usable();
    bool commandsAllowed();
    QVariant setting(const QString &key) const;
    void setError(const QString &text);
    void publishState();

    TobrinCore::PropertyNotifier m_notifier{*this,
                                            {QMetaMethod::fromSignal(&TobrinApplication::packChanged),
                                             QMetaMethod::fromSignal(&TobrinApplication::resourcesChanged)}};
    TobrinStores::LocalTools *m_tools;
    bool m_applying = false;
    bool m_wasQuiet = false;
    bool m_heldStill = false;
    bool m_echoGuard = false;
    int m_idleFrameCount = 1;
    int m_idleRestFrame = 0;
    int m_idlePeakFrame = -1;
    Snapshot m_snapshot;
    QString m_petInstanceID;
    QString m_pack;
    QString m_error;
    QPointer<QWindow> m_mainWindow;
    QPointer<QWindow> m_petWindow;
    std::unique_ptr<PetPlayback::SharedFrameStore> m_frameStore;
    std::unique_ptr<PetPlayback::PetPlaybackController> m_player;
    TobrinCore::MonotonicNsClock m_playerClockNs;
};

} // namespace TobrinPetCore
