#pragma once

#include "resources/resourcesnapshot.h"

#include <memory>

namespace TobrinResources {

// The built-in bundle beside the program: verified as a whole when loaded,
// then every read checks its one file again by exact size and SHA-256.
class ProtectedSnapshot final : public ResourceSnapshot
{
public:
    struct State;

    // Never null, never throws. A bundle that fails a check gives an
    // unavailable snapshot whose error is the failed check's text.
    static std::shared_ptr<ProtectedSnapshot> load(const QString &root);

    bool available() const override;
    QString error() const override;
    QString identity() const override;
    QStringList modules() const override;
    PetPlayback::ReadResult read(const QString &module, const QString &name, qint64 maxBytes) const override;
    PetPlayback::ResourceReader reader(const QString &module) const override;
    bool revoke() override;

    explicit ProtectedSnapshot(std::shared_ptr<State> state);
    ~ProtectedSnapshot() override;

private:
    std::shared_ptr<State> m_state;
};

} // namespace TobrinResources
