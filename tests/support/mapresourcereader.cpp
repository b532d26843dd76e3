/*
 * Answers reads from in-memory maps, with scripted errors, exceptions and digests, and can stop a
 * read at a gate until the test lets it go on. One mutex guards the shared state, and one
 * condition wakes both the reads waiting at a gate and the tests waiting for a read to arrive. A
 * test calls hold(), has another thread read, learns from waitHeld() that the read has arrived,
 * changes what it likes, then calls open().
 */
#include "mapresourcereader.h"
#include "core/fail.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <stdexcept>

namespace TobrinTest {

struct MapResourceReader::State
{
    mutable QMutex mutex;
    mutable QWaitCondition changed;
    QMap<QString, QByteArray> files;
    QMap<QString, QString> errors;
    QMap<QString, QString> throws;
    QMap<QString, QString> digests;
    QSet<QString> held;         // "" holds every name
    QMap<QString, int> waiting; // name -> reads waiting at its gate
    QList<Call> calls;

    bool isHeld(const QString &name) const { return held.contains(name) || held.contains(QString()); }

    PetPlayback::ReadResult read(const QString &name, qint64 maxBytes)
    {
        QMutexLocker lock(&mutex);
        const QCoreApplication *app = QCoreApplication::instance();
        calls.append({name, maxBytes, app && QThread::currentThread() == app->thread()});
        changed.wakeAll();
        if (isHeld(name)) {
            ++waiting[name];
            changed.wakeAll();
            // A gate that nobody opens lets the read go on after 60 seconds with its normal
            // answer.
            const QDeadlineTimer limit(60000);
            // Checked again after each wake-up, as the one condition also signals reads and gates
            // of other names.
            while (isHeld(name) && !limit.hasExpired())
                changed.wait(&mutex, limit);
            --waiting[name];
        }
        // Looked up only after the gate, so changes made while a read is held decide its answer. A
        // throw wins over an error, and an error over a file.
        if (throws.contains(name)) {
            const QString what = throws.value(name);
            lock.unlock();
            if (what.isEmpty())
                throw 42;
            TobrinCore::fail(what);
        }
        if (errors.contains(name))
            return {{}, errors.value(name), {}};
        const auto file = files.constFind(name);
        if (file == files.constEnd())
            return {{}, QStringLiteral("File not listed"), {}};
        if (file->size() > maxBytes)
            return {{}, QStringLiteral("File too large"), {}};
        return {*file, {}, digests.value(name)};
    }
};

MapResourceReader::MapResourceReader()
    : d(std::make_shared<State>())
{ }

MapResourceReader::MapResourceReader(const QMap<QString, QByteArray> &files)
    : MapResourceReader()
{
    d->files = files;
}

MapResourceReader::~MapResourceReader()
{
    // Readers keep the state alive by themselves, so reads may still be waiting here and can
    // finish later.
    QMutexLocker lock(&d->mutex);
    d->held.clear();
    d->changed.wakeAll();
}

void MapResourceReader::setFile(const QString &name, const QByteArray &bytes)
{
    QMutexLocker lock(&d->mutex);
    d->files.insert(name, bytes);
}

void MapResourceReader::removeFile(const QString &name)
{
    QMutexLocker lock(&d->mutex);
    d->files.remove(name);
}

void MapResourceReader::setError(const QString &name, const QString &error)
{
    QMutexLocker lock(&d->mutex);
    d->errors.insert(name, error);
}

void MapResourceReader::setThrow(const QString &name, const QString &what)
{
    QMutexLocker lock(&d->mutex);
    d->throws.insert(name, what);
}

void MapResourceReader::setCheckedDigest(const QString &name, const QString &sha256)
{
    QMutexLocker lock(&d->mutex);
    d->digests.insert(name, sha256);
}

void MapResourceReader::hold(const QString &name)
{
    QMutexLocker lock(&d->mutex);
    d->held.insert(name);
}

void MapResourceReader::open(const QString &name)
{
    QMutexLocker lock(&d->mutex);
    // Opening one name leaves the gate for every name shut: after hold() and open("a"), a read of
    // "a" still waits.
    if (name.isEmpty())
        d->held.clear();
    else
        d->held.remove(name);
    d->changed.wakeAll();
}

bool MapResourceReader::waitHeld(const QString &name, int timeoutMs) const
{
    QMutexLocker lock(&d->mutex);
    const QDeadlineTimer limit(timeoutMs);
    const auto someoneWaits = [this, &name] {
        if (!name.isEmpty())
            return d->waiting.value(name) > 0;
        // Names stay in the map with a count of 0 once their reads have gone on, so the counts
        // matter, not the keys.
        for (int count : std::as_const(d->waiting)) {
            if (count > 0)
                return true;
        }
        return false;
    };
    while (!someoneWaits()) {
        if (!d->changed.wait(&d->mutex, limit))
            return someoneWaits();
    }
    return true;
}

QList<MapResourceReader::Call> MapResourceReader::calls() const
{
    QMutexLocker lock(&d->mutex);
    return d->calls;
}

QStringList MapResourceReader::calledNames() const
{
    QMutexLocker lock(&d->mutex);
    QStringList names;
    for (const Call &call : std::as_const(d->calls))
        names.append(call.name);
    return names;
}

void MapResourceReader::clearCalls()
{
    QMutexLocker lock(&d->mutex);
    d->calls.clear();
}

PetPlayback::ResourceReader MapResourceReader::reader() const
{
    // Captures the shared state and not this object, so the reader stays usable after the object
    // is destroyed.
    auto state = d;
    return [state](const QString &name, qint64 maxBytes) { return state->read(name, maxBytes); };
}

} // namespace TobrinTest
