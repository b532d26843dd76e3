/*
 * Serves the modules of one verified release through readers that can all be cut off at once. The
 * constructor builds a reader for each known module and keeps them in a shared State; direct reads
 * and handed-out readers both go through readState, which looks at the revoked flag before and
 * after the read. Revoking is one-way and also empties the module list.
 */
#include "content/updatedsnapshot.h"

#include "core/fail.h"
#include "resources/releaseconstants.h"

#include <QMap>

#include <atomic>

namespace TobrinUpdates {

// Shared with every handed-out reader. Apart from the atomic flag, nothing here changes after
// construction, so reads need no lock.
struct UpdatedSnapshot::State
{
    std::shared_ptr<ContentSnapshot> content;
    std::shared_ptr<const ResourceSession> session;
    QMap<QString, PetPlayback::ResourceReader> readers;
    QString identity;
    std::atomic<bool> revoked{false};
};

namespace {

PetPlayback::ReadResult failed(const char *message)
{
    PetPlayback::ReadResult result;
    result.error = QString::fromLatin1(message);
    return result;
}

// An unknown module and a revoked snapshot give the same error result; neither throws.
PetPlayback::ReadResult readState(const UpdatedSnapshot::State &state, const QString &module,
                                  const QString &name, qint64 maxBytes)
{
    const auto reader = state.readers.constFind(module);
    if (state.revoked.load() || reader == state.readers.constEnd())
        return failed("Resource snapshot expired or module unavailable");
    PetPlayback::ReadResult result = (*reader)(name, maxBytes);
    // Checked again: a read that raced a revocation must not deliver.
    if (state.revoked.load())
        return failed("Resource snapshot expired during read");
    return result;
}

} // namespace

UpdatedSnapshot::UpdatedSnapshot(std::shared_ptr<ContentSnapshot> content,
                                 std::shared_ptr<const ResourceSession> session)
    : m_state(std::make_shared<State>())
{
    if (!content || !session)
        TobrinCore::fail("Verified update snapshot required");
    m_state->content = std::move(content);
    m_state->session = std::move(session);
    for (const QString &module : TobrinResources::resourceModuleNames())
        m_state->readers.insert(module, m_state->content->reader(module, m_state->session));
    // Five parts joined by colons, ending in the session identity and release id, so the same
    // release under another session identity compares as different.
    const auto &constants = TobrinResources::ReleaseConstants::instance();
    m_state->identity = QStringList{constants.productId(), constants.storageNamespace(),
                                    m_state->session->scope(), m_state->session->identity(),
                                    m_state->content->releaseId()}
                            .join(QLatin1Char(':'));
}

UpdatedSnapshot::~UpdatedSnapshot() = default;

bool UpdatedSnapshot::available() const
{
    return !m_state->revoked.load();
}

QString UpdatedSnapshot::error() const
{
    return available() ? QString() : QStringLiteral("Resource authorization expired");
}

QString UpdatedSnapshot::identity() const
{
    return m_state->identity;
}

QStringList UpdatedSnapshot::modules() const
{
    return available() ? TobrinResources::resourceModuleNames() : QStringList();
}

PetPlayback::ReadResult UpdatedSnapshot::read(const QString &module, const QString &name,
                                              qint64 maxBytes) const
{
    return readState(*m_state, module, name, maxBytes);
}

// The reader captures the state and not this object, so it may outlive the snapshot; destroying
// the snapshot does not revoke it.
PetPlayback::ResourceReader UpdatedSnapshot::reader(const QString &module) const
{
    std::shared_ptr<const State> state = m_state;
    return [state, module](const QString &name, qint64 maxBytes) {
        return readState(*state, module, name, maxBytes);
    };
}

// The exchange returns the earlier value: false for the first call, true for later ones.
bool UpdatedSnapshot::revoke()
{
    return m_state->revoked.exchange(true);
}

} // namespace TobrinUpdates
