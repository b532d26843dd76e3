#pragma once

#include "core/clocks.h"

#include <QAbstractNativeEventFilter>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWindow;

namespace PetPlayback {

// Window messages the observer decodes.
inline constexpr quint32 sessionChangeMessage = 0x02B1;
inline constexpr quint32 powerBroadcastMessage = 0x0218;

// The event name for a session-change or power message with the given code;
// empty when the observer ignores it.
QString lifecycleEventName(quint32 message, quintptr code);

// Writes down what happens around the main window: session changes, suspend
// and resume, and the application's state. It only observes; it never
// pauses playback or changes anything. Attaching and detaching are one-way.
// GUI thread only.
class WindowLifecycleObserver : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    static constexpr int maxEvents = 128;

    // An empty clock means a monotonic clock started here; it reads
    // milliseconds.
    explicit WindowLifecycleObserver(QObject *parent = nullptr, TobrinCore::MonotonicMsClock clockMs = {});
    ~WindowLifecycleObserver() override;

    void attach(QWindow *window);
    void detach();

    // Never consumes a message.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    QJsonObject diagnostics() const;

private:
    struct Record;

    void applicationStateChanged(Qt::ApplicationState state);
    void record(const QString &name, QJsonObject details = {});

    std::unique_ptr<Record> d;
};

} // namespace PetPlayback
