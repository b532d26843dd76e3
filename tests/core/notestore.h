#pragma once

#include "core/guardedstore.h"

#include <QJsonObject>

// A minimal store over the guarded discipline, for its own tests:
// {"note": text, "product": "pet-tobrin"} in "note-v1.json", cap 64 bytes,
// with one short English text per failure.
namespace TobrinTest {

inline TobrinCore::GuardedStoreMessages noteMessages()
{
    TobrinCore::GuardedStoreMessages m;
    m.directoryUnsafe = QStringLiteral("directory");
    m.pathLinked = QStringLiteral("linked");
    m.lockHeld = QStringLiteral("lock held");
    m.unreadable = QStringLiteral("unreadable");
    m.corrupt = QStringLiteral("corrupt");
    m.mismatch = QStringLiteral("mismatch");
    m.saveTargetChanged = QStringLiteral("target changed");
    m.outsideChange = QStringLiteral("outside change");
    m.saveFailed = QStringLiteral("save failed");
    m.readOnly = QStringLiteral("read-only");
    m.diskFull = QStringLiteral("disk full");
    m.syncFailed = QStringLiteral("saved, but the disk reported an error");
    return m;
}

struct NoteStore
{
    static constexpr qint64 cap = 64;

    // An empty lock path puts the lock beside the document.
    explicit NoteStore(const QString &directory, const QString &lockPath = {})
        : file(TobrinCore::GuardedStoreSettings{directory, QStringLiteral("note-v1.json"), lockPath, cap,
                                                noteMessages()})
    {
        QJsonObject loaded;
        switch (file.open(&NoteStore::canonical, &loaded)) {
        case TobrinCore::GuardedStore::Opening::Loaded:
            note = loaded.value(QStringLiteral("note")).toString();
            break;
        case TobrinCore::GuardedStore::Opening::Fresh:
            file.save(document(note));
            break;
        case TobrinCore::GuardedStore::Opening::Failed:
            break;
        }
    }

    static QJsonObject document(const QString &text)
    {
        return {{QStringLiteral("note"), text}, {QStringLiteral("product"), QStringLiteral("pet-tobrin")}};
    }

    static std::optional<QJsonObject> canonical(const QJsonObject &parsed)
    {
        if (parsed.size() != 2 || !parsed.value(QStringLiteral("note")).isString()
            || parsed.value(QStringLiteral("product")) != QStringLiteral("pet-tobrin"))
            return std::nullopt;
        return document(parsed.value(QStringLiteral("note")).toString());
    }

    // Candidate then assign: the model changes only after the save succeeded.
    bool setNote(const QString &text)
    {
        if (!file.save(document(text)))
            return false;
        note = text;
        return true;
    }

    TobrinCore::GuardedStore file;
    QString note = QStringLiteral("fresh");
};

} // namespace TobrinTest
