#pragma once

#include "core/clocks.h"
#include "core/propertynotifier.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace TobrinBackup {

// The preview-then-confirm step every import into the profile takes: a
// preview map named by a random id, which a confirm may use within 120 s of
// an injected monotonic clock. Every cancel raises the generation, so an
// operation that waited on a dialog or a file read notices it was overtaken.
class PreviewedImport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY previewChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    using Clock = TobrinCore::MonotonicMsClock;
    static constexpr qint64 validityMs = 120000;

    // The farm's confirm still counts at exactly validityMs after its preview;
    // every other import's window ends one millisecond earlier.
    enum class End {
        Excluded,
        Included
    };

    QVariantMap preview() const { return m_preview; }
    QString message() const { return m_message; }
    qint64 generation() const { return m_generation; }

    // Drops the preview and what it holds; also at quit.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void previewChanged();
    void messageChanged();

protected:
    // The clock reading a preview's window starts at; none while closed.
    struct Window
    {
        qint64 start = 0;
        bool open = false;
    };

    // An empty clock is the steady clock in milliseconds.
    PreviewedImport(Clock clock, End end, QObject *parent);

    qint64 now() const { return m_clock(); }
    void openWindow(qint64 start) { m_window = {start, true}; }
    const Window &window() const { return m_window; }
    // One clock reading inside the window: not before its start (a clock gone
    // back), not past its end.
    bool within(const Window &window, qint64 reading) const;
    bool within(const Window &window) const { return within(window, now()); }
    bool withinWindow() const { return within(m_window); }

    // Sets the message and announces it; always false.
    bool rejectWith(const QString &text);
    // A random UUID in lower case without braces.
    static QString newPreviewId();
    // A wall clock passed in place of the monotonic one would make the window
    // meaningless; such a reading opens no preview.
    static bool monotonicReading(qint64 reading);

    // What cancel drops besides the preview map and the window.
    virtual void dropPending() { }
    // Emits the signals of the properties whose values changed.
    virtual void publishChanges() { m_notifier.publish(); }

    QVariantMap m_preview;
    QString m_message;
    // Started by each import once it is built; every change above goes through it.
    TobrinCore::PropertyNotifier m_notifier{*this};

private:
    Clock m_clock;
    End m_end;
    Window m_window;
    qint64 m_generation = 0;
};

} // namespace TobrinBackup
