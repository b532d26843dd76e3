#pragma once

#include "core/clocks.h"
#include "core/propertynotifier.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace TobrinStores {

enum class ClipboardReadStatus {
    Unavailable = 0, // changed, busy or unreadable: nothing can be said
    Skipped = 1,     // must not be recorded, or not plain text
    Text = 2,        // plain text; empty when too long
};

struct ClipboardRead
{
    ClipboardReadStatus status = ClipboardReadStatus::Unavailable;
    QString text;
};

// Access to the system clipboard.
class ClipboardBackend
{
public:
    virtual ~ClipboardBackend() = default;
    // The clipboard's change counter; empty when it is not available.
    virtual std::optional<quint64> sequenceNumber() = 0;
    // Reads the plain text of the change numbered expectedSequence.
    virtual ClipboardRead readText(quint64 expectedSequence, int maxChars) = 0;
    virtual bool writeText(const QString &text) = 0;
};

// The platform clipboard; needs a running QGuiApplication.
std::unique_ptr<ClipboardBackend> makeClipboardBackend();

// Plain text copied while the program runs, newest first, kept in memory
// only. Off until switched on; switching off or shutting down empties it.
class ClipboardHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    using Now = TobrinCore::DateTimeClock;

    static constexpr int maxEntries = 50;
    static constexpr int maxChars = 16000;
    static constexpr int pollIntervalMs = 800;

    // A null backend records nothing. now gives the capture time; empty
    // means the system clock. With timersEnabled false the poll never runs
    // by itself.
    ClipboardHistory(std::unique_ptr<ClipboardBackend> backend, bool timersEnabled, Now now = {},
                     QObject *parent = nullptr);
    ~ClipboardHistory() override;

    bool enabled() const { return m_enabled; }
    bool paused() const { return m_paused; }
    QVariantList entries() const { return m_entries; }
    QString message() const { return m_message; }
    bool pollActive() const { return m_pollTimer.isActive(); }

    void setEnabled(bool on);
    void setPaused(bool on);

    Q_INVOKABLE bool copy(const QString &id);
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE void clear();

    // On quit: empties everything and stops for good.
    void shutdown();

Q_SIGNALS:
    void enabledChanged();
    void pausedChanged();
    void entriesChanged();
    void messageChanged();

public Q_SLOTS:
    void pollClipboard();

private:
    void captureBaseline();
    void applyTimerRule();
    bool recording() const { return m_alive && m_enabled && !m_paused; }

    std::unique_ptr<ClipboardBackend> m_backend;
    QTimer m_pollTimer;
    QVariantList m_entries;
    QString m_message;
    std::optional<quint64> m_baseline;
    quint64 m_generation = 0;
    bool m_enabled = false;
    bool m_paused = false;
    bool m_alive = true;
    bool m_timersEnabled = false;
    Now m_now;
    TobrinCore::PropertyNotifier m_notifier{*this};
};

} // namespace TobrinStores
