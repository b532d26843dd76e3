#pragma once

#include "resources/resourcesnapshot.h"

#include <QHash>
#include <QMap>

#include <atomic>
#include <functional>
#include <memory>

namespace TobrinTest {

// A resource snapshot over files held in memory ("<module>/<name>"). Its
// readers share the revoked flag, so they fail once anyone revokes it.
class MemorySnapshot final : public TobrinResources::ResourceSnapshot
{
public:
    // Runs inside read(), after the bytes were taken and before they are returned.
    using ReadHook = std::function<void(const QString &module, const QString &name)>;

    MemorySnapshot(QString identity, QHash<QString, QByteArray> files, bool available = true);

    bool available() const override;
    QString error() const override;
    QString identity() const override { return m_identity; }
    QStringList modules() const override;
    PetPlayback::ReadResult read(const QString &module, const QString &name, qint64 maxBytes) const override;
    PetPlayback::ResourceReader reader(const QString &module) const override;
    bool revoke() override { return m_revoked->exchange(true); }

    bool revoked() const { return m_revoked->load(); }
    void setReadHook(ReadHook hook) { m_readHook = std::move(hook); }

private:
    QString m_identity;
    std::shared_ptr<QHash<QString, QByteArray>> m_files;
    std::shared_ptr<std::atomic<bool>> m_revoked;
    ReadHook m_readHook;
};

// The files of packs as a snapshot holds them: every "<name>" of a pack
// becomes "<module>/<name>".
QHash<QString, QByteArray> snapshotFiles(const QMap<QString, QMap<QString, QByteArray>> &modules);

} // namespace TobrinTest
