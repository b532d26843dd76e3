#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Small helpers the three migrations of old-edition files share.
namespace TobrinBackup::Import {

// The steady clock in milliseconds: what an empty clock function means.
qint64 steadyMillis();
std::function<qint64()> clockOrSteady(std::function<qint64()> clock);

// A random UUID in lower case without braces, naming one preview.
QString newPreviewId();

// Qt's modal open-file dialog for "JSON (*.json)"; empty when none was chosen.
QString chooseJsonFile(const QString &title);

// The first units of a text, never splitting a surrogate pair.
QString cutText(const QString &text, qsizetype units);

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
