#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The file side the imports share: picking, reading and naming the source.
namespace TobrinBackup::Import {

// Qt's modal open-file dialog for "JSON (*.json)"; empty when none was chosen.
QString chooseJsonFile(const QString &title);

// The first units of a text, never ending in half a surrogate pair.
QString cutText(const QString &text, qsizetype units);

// How many of the shortcuts' "items" are no website: each needs its target
// chosen again on this machine.
int reselectCount(const QJsonObject &shortcuts);

enum class ReadOutcome {
    Read,
    Refused,
    Failed
};

// Reads a regular file of 1..limit bytes without following a final link and
// without blocking on a FIFO; with checkParents every parent must be
// link-free too. Refused: not such a file; Failed: it changed while read.
ReadOutcome readRegularFile(const QString &path, qint64 limit, bool checkParents, QByteArray *bytes);

} // namespace TobrinBackup::Import
