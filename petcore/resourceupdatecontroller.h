#pragma once

#include "content/contentupdatestore.h"
#include "core/propertynotifier.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace TobrinResources {
class FarmResourceSlot;
}

namespace TobrinUpdates {
class ContentSnapshot;
class ResourceGateway;
class ResourceSession;
class UpdatedSnapshot;
} // namespace TobrinUpdates

namespace TobrinPetCore {

class TobrinApplication;
struct ResourceUpdateSeams;

// Keeps the pet's content current: opens the cached release at start (no
// network), checks the content service when asked, and switches a verified
// release into the pet core and the farm only while the pet is idle and the
// program allows it. Cache work runs on a private one-thread pool; the GUI
// thread never waits on the store, except the destructor for a running job.
class ResourceUpdateController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(qlonglong sequence READ sequence NOTIFY sequenceChanged)

public:
    // The outcome of one job, handed from the pool to the GUI thread.
    struct Result
    {
        std::shared_ptr<TobrinUpdates::ContentUpdateStore> store;
        std::shared_ptr<TobrinUpdates::ContentSnapshot> content;
        std::shared_ptr<TobrinUpdates::UpdatedSnapshot> snapshot;
        std::shared_ptr<const TobrinUpdates::ResourceSession> session;
        QString message;
        bool current = false;
        bool unchanged = false;
    };

    ResourceUpdateController(TobrinApplication *application, TobrinResources::FarmResourceSlot *farmSlot,
                             const QString &updatesFolder, QObject *parent = nullptr);
    ResourceUpdateController(TobrinApplication *application, TobrinResources::FarmResourceSlot *farmSlot,
                             const QString &updatesFolder, const ResourceUpdateSeams &seams,
                             QObject *parent = nullptr);
    ~ResourceUpdateController() override;

    // Installed by start-up; empty means switching is allowed.
    std::function<bool()> contentSwitchAllowed;

    bool available() const { return m_gateway != nullptr; }
    bool busy() const { return m_busy || m_pending.has_value(); }
    QString status() const { return m_status; }
    qlonglong sequence() const { return m_sequence; }

    Q_INVOKABLE void check();

    // Connected to the application's quit: cancels the transfer, drops a
    // prepared release and ignores every later result.
    void quit();

    // Runs every 300 ms; public so that tests can drive it without waiting.
    void tick();

Q_SIGNALS:
    void busyChanged();
    void statusChanged();
    void sequenceChanged();

private:
    void construct(std::shared_ptr<TobrinUpdates::ResourceGateway> gateway);
    void begin(bool download);
    void startJob(std::function<Result()> job);
    void onJobFinished(quint64 jobGeneration);
    bool petIdle() const;
    void setStatus(const QString &text);

    TobrinApplication *m_application;
    TobrinResources::FarmResourceSlot *m_farmSlot;
    std::shared_ptr<TobrinUpdates::ResourceGateway> m_gateway;
    QByteArray m_trustKey; // empty: the built-in key
    QString m_contentRoot;
    QString m_status;
    QString m_installedIdentity;
    QThreadPool m_pool;
    QFutureWatcher<Result> m_watcher;
    QTimer m_timer;
    std::optional<Result> m_pending;
    quint64 m_generation = 0;
    quint64 m_jobGeneration = 0;
    qint64 m_sequence = 0;
    bool m_busy = false;
    bool m_stopping = false;
    TobrinCore::PropertyNotifier m_notifier{*this};
};

// The program's content store options over its cache partition for a device
// scope: the same at every start and update, and in the benchmark.
TobrinUpdates::ContentUpdateStore::Options contentStoreOptions(const QString &contentRoot,
                                                               const QString &scope);

} // namespace TobrinPetCore
