#pragma once

#include "temproot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QStringList>

#include <csignal>
#include <sys/wait.h>

// Files and processes the hand-off tests look at.
namespace TobrinTest {

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names, kinds, modes and bytes of a whole tree, for "left untouched".
inline QByteArray treeDigest(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = it.fileInfo().isFile() ? readAll(path) : QByteArray();
        entries.append(QStringLiteral("%1 %2 %3")
                           .arg(path.mid(root.size()))
                           .arg(modeOf(path), 0, 8)
                           .arg(QString::fromLatin1(
                               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())));
    }
    entries.sort();
    return QCryptographicHash::hash(entries.join(u'\n').toUtf8(), QCryptographicHash::Sha256);
}

// The ids of a process's children, by default this process's.
inline QList<pid_t> childIds(const QString &process = QStringLiteral("self"))
{
    QList<pid_t> ids;
    const QString base = QStringLiteral("/proc/%1/task").arg(process);
    const QStringList tasks = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QByteArray text = readAll(QStringLiteral("%1/%2/children").arg(base, task));
        for (const QByteArray &id : text.simplified().split(' ')) {
            if (!id.isEmpty())
                ids.append(pid_t(id.toInt()));
        }
    }
    return ids;
}

// Ends every child by its id and reaps it.
inline void endChildren()
{
    for (const pid_t id : childIds())
        ::kill(id, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) { }
}

} // namespace TobrinTest
