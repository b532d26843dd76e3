#pragma once

#include "resourcereader.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <memory>

namespace TobrinTest {

// A resource module held in memory. Copies of reader() share its state, so a
// test can change files, inject failures and hold reads while a frame store
// owns the reader. Safe to call from the store's worker thread.
class MapResourceReader
{
public:
    struct Call
    {
        QString name;
        qint64 maxBytes = 0;
        bool onGuiThread = false; // made on the application's main thread
    };

    MapResourceReader();
    explicit MapResourceReader(const QMap<QString, QByteArray> &files);
    // Opens every gate, so a failing test does not leave a worker blocked.
    ~MapResourceReader();

    MapResourceReader(const MapResourceReader &) = delete;
    MapResourceReader &operator=(const MapResourceReader &) = delete;

    void setFile(const QString &name, const QByteArray &bytes);
    void removeFile(const QString &name);
    // Reads of the name answer with this error text.
    void setError(const QString &name, const QString &error);
    // Reads of the name fail with `what` (core's fail); an empty text throws
    // something that is not a standard exception.
    void setThrow(const QString &name, const QString &what);
    // Reads of the name report this as the digest they checked.
    void setCheckedDigest(const QString &name, const QString &sha256);

    // Reads of the name (empty: any name) wait at a gate until it is opened.
    void hold(const QString &name = QString());
    void open(const QString &name = QString());
    // Blocks until a read of the name waits at its gate; false after the
    // safety limit, so a broken test fails instead of hanging.
    bool waitHeld(const QString &name = QString(), int timeoutMs = 20000) const;

    QList<Call> calls() const;
    QStringList calledNames() const;
    void clearCalls();

    PetPlayback::ResourceReader reader() const;

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace TobrinTest
