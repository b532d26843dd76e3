/*
 * Scans the kernel's list of a process's memory mappings and gathers the distinct paths that
 * contain a given text.
 */
#include "mappedfiles.h"

#include <QFile>

namespace TobrinTest {

QStringList mappedFiles(const QString &part, qint64 pid)
{
    const QString path = pid > 0 ? QStringLiteral("/proc/%1/maps").arg(pid)
                                 : QStringLiteral("/proc/self/maps");
    QFile maps(path);
    if (!maps.open(QIODevice::ReadOnly))
        return {path + QStringLiteral(" unreadable")};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // The path is the last field, from its first slash.
        const qsizetype at = line.indexOf('/');
        // Anonymous mappings and entries such as [stack] have no slash.
        if (at < 0)
            continue;
        const QString file = QString::fromUtf8(line.mid(at));
        // A library is usually mapped in several segments, so its path turns up repeatedly.
        if (file.contains(part) && !found.contains(file))
            found.append(file);
    }
    return found;
}

} // namespace TobrinTest
