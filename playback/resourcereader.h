#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace PetPlayback {

// The outcome of reading one file of a resource module. On failure `error`
// holds a short English text and `bytes` must be ignored.
struct ReadResult
{
    QByteArray bytes;
    QString error;
    // The lower-case SHA-256 of `bytes` when the reader checked it while
    // reading, so that nobody hashes the same page twice; empty otherwise.
    QString sha256;
};

// Reads one plain file name of one resource module, refusing content larger
// than maxBytes. Producers make it safe to call from a worker thread, and a
// copy stays usable after its holder has dropped its own. It may throw;
// callers turn a throw into an error text.
using ResourceReader = std::function<ReadResult(const QString &name, qint64 maxBytes)>;

} // namespace PetPlayback
