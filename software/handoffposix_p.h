#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <sys/stat.h>

// POSIX details shared by the hand-off routines.
namespace TobrinSoftware::Posix {

Q_DECLARE_LOGGING_CATEGORY(lcSoftware)

QByteArray nativePath(const QString &path);

// The folder that holds the path ("/" for a top-level item).
QString parentFolder(const QString &path);

// The item is not a link, is owned by this user and grants nobody else access.
void requireOwnedStat(const struct stat &info);

// Whole text of a small /proc file; throws kHandoffRejected on failure.
QByteArray readProcFile(const QString &path);

} // namespace TobrinSoftware::Posix
