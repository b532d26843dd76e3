/*
 * Reads import sources from disk with limits on their kind and size, and adds small helpers for
 * picking a file, shortening text and counting shortcut items.
 */
#include "backup/importsupport.h"

#include "backup/backuplog.h"
#include "core/filesafety.h"
#include "core/handle.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TobrinBackup::Import {

QString chooseJsonFile(const QString &title)
{
    return QFileDialog::getOpenFileName(nullptr, title, QString(), QStringLiteral("JSON (*.json)"));
}

QString cutText(const QString &text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    // With units 3, "ab" followed by an emoji has size 4 and its high surrogate at index 2, so end
    // drops to 2 and "ab" is returned.
    qsizetype end = units;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

int reselectCount(const QJsonObject &shortcuts)
{
    int count = 0;
    // An item without a kind, or one that is no object, reads as an empty text and is counted too.
    for (const QJsonValue &item : shortcuts.value(QLatin1String("items")).toArray())
        count += item.toObject().value(QLatin1String("kind")).toString() != QLatin1String("website") ? 1 : 0;
    return count;
}

ReadOutcome readRegularFile(const QString &path, qint64 limit, bool checkParents, QByteArray *bytes)
{
    bytes->clear();
    if (path.isEmpty() || QFileInfo(path).isRelative()
        || (checkParents && !TobrinCore::pathFreeOfLinks(path)))
        return ReadOutcome::Refused;
    const QByteArray native = QFile::encodeName(path);
    const TobrinCore::HandleHolder file{
        ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat info
    { };
    // fstat asks the open descriptor, not the path, so the file that was checked is the one read
    // below, even if the path is replaced meanwhile.
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1
        || info.st_size > limit)
        return ReadOutcome::Refused;
    // One byte beyond the limit makes growth after fstat visible: with limit 16384 the buffer
    // holds 16385, and filling it gives total > limit.
    QByteArray buffer(limit + 1, Qt::Uninitialized);
    qint64 total = 0;
    while (total < buffer.size()) {
        const ssize_t got = ::read(file.get(), buffer.data() + total, size_t(buffer.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            qCWarning(lcBackup, "could not read %s: %s", qUtf8Printable(path), strerror(error));
            return ReadOutcome::Failed;
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > limit)
        return ReadOutcome::Failed;
    buffer.truncate(total);
    *bytes = buffer;
    return ReadOutcome::Read;
}

} // namespace TobrinBackup::Import
