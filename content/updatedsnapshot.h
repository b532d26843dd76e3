#pragma once

#include "content/contentsnapshot.h"
#include "content/resourcesession.h"
#include "resources/resourcesnapshot.h"

#include <memory>

namespace TobrinUpdates {

// A verified release of the content cache as a resource snapshot. Its readers
// re-check each file's size and SHA-256 on every read and stop serving once
// the snapshot is revoked; they keep the release's reader lease alive.
class UpdatedSnapshot final : public TobrinResources::ResourceSnapshot
{
public:
    struct State;

    // Throws std::runtime_error.
    UpdatedSnapshot(std::shared_ptr<ContentSnapshot> content, std::shared_ptr<const ResourceSession> session);
    ~UpdatedSnapshot() override;

    bool available() const override;
    QString error() const override;
    QString identity() const override;
    QStringList modules() const override;
    PetPlayback::ReadResult read(const QString &module, const QString &name, qint64 maxBytes) const override;
    PetPlayback::ResourceReader reader(const QString &module) const override;
    bool revoke() override;

private:
    std::shared_ptr<State> m_state;
};

} // namespace TobrinUpdates
