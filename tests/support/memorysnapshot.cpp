/*
 * Serves resource reads from one hash keyed by module and name, and refuses them once the snapshot
 * is revoked. Readers share the files and the flag through pointers, so revoke() also stops
 * readers handed out earlier, and a reader may outlive the snapshot.
 */
#include "memorysnapshot.h"

namespace TobrinTest {

namespace {
const QString kRevoked = QStringLiteral("resource authorization expired");
}

// One flag serves both states: a snapshot built as not available starts out revoked.
MemorySnapshot::MemorySnapshot(QString identity, QHash<QString, QByteArray> files, bool available)
    : m_identity(std::move(identity))
    , m_files(std::make_shared<QHash<QString, QByteArray>>(std::move(files)))
    , m_revoked(std::make_shared<std::atomic<bool>>(!available))
{ }

bool MemorySnapshot::available() const
{
    return !m_revoked->load();
}

QString MemorySnapshot::error() const
{
    return available() ? QString() : kRevoked;
}

QStringList MemorySnapshot::modules() const
{
    return available() ? TobrinResources::resourceModuleNames() : QStringList();
}

PetPlayback::ReadResult MemorySnapshot::read(const QString &module, const QString &name,
                                             qint64 maxBytes) const
{
    // The result is settled before the hook runs, so revoking inside the hook leaves this read
    // intact and fails the next one.
    const PetPlayback::ReadResult result = reader(module)(name, maxBytes);
    if (m_readHook)
        m_readHook(module, name);
    return result;
}

PetPlayback::ResourceReader MemorySnapshot::reader(const QString &module) const
{
    auto files = m_files;
    auto revoked = m_revoked;
    return [files, revoked, module](const QString &name, qint64 maxBytes) {
        PetPlayback::ReadResult result;
        // An unknown key gives an empty array, so a file stored empty is refused just like a
        // missing one.
        const QByteArray bytes = files->value(module + QLatin1Char('/') + name);
        if (revoked->load())
            result.error = kRevoked;
        else if (bytes.isEmpty() || bytes.size() > maxBytes)
            result.error = QStringLiteral("resource not listed or exceeds budget");
        else
            result.bytes = bytes;
        return result;
    };
}

QHash<QString, QByteArray> snapshotFiles(const QMap<QString, QMap<QString, QByteArray>> &modules)
{
    QHash<QString, QByteArray> files;
    for (auto module = modules.constBegin(); module != modules.constEnd(); ++module) {
        for (auto file = module->constBegin(); file != module->constEnd(); ++file)
            files.insert(module.key() + QLatin1Char('/') + file.key(), file.value());
    }
    return files;
}

} // namespace TobrinTest
