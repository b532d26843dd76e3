/*
 * Gives playback code read access to the files of one verified release. ContentSnapshot::reader
 * checks the session, finds the module and wraps a moduleReader so that the snapshot's data stays
 * alive with it. Each read then looks the name up in the signed listing, verifies the file on disk
 * again and returns its bytes with their digest, or an error text.
 */
#include "content/contentsnapshot.h"
#include "core/fail.h"
#include "content/contentcache.h"

namespace TobrinUpdates {

namespace {

// The release listing's entry for one file of the module.
const ContentFile &listedFile(const ContentModule &module, const QString &name)
{
    // The result refers into the module passed in, so it is valid only as long as that module is.
    for (const ContentFile &file : module.files) {
        if (file.name == name)
            return file;
    }
    TobrinCore::fail("Resource is not signed-listed");
}

PetPlayback::ReadResult readListed(const QString &moduleDir, const ContentModule &module, const QString &name,
                                   qint64 maxBytes)
{
    if (maxBytes < 1 || maxBytes > kModuleReadLimit)
        TobrinCore::fail("Resource session changed or invalid bound");
    // The lookup comes before any disk access, so a name that is not listed, such as a path, never
    // reaches the file system.
    const ContentFile &file = listedFile(module, name);
    PetPlayback::ReadResult result{verifyStoredFile(moduleDir, file), QString(), file.sha256};
    // A file over the caller's bound fails rather than being cut short: 10 bytes pass with
    // maxBytes 10 and fail with 9.
    if (result.bytes.size() > maxBytes)
        TobrinCore::fail("Resource session changed");
    return result;
}

} // namespace

PetPlayback::ResourceReader moduleReader(const QString &moduleDir, const ContentModule &module,
                                         std::shared_ptr<const ResourceSession> session,
                                         const QString &sessionIdentity)
{
    // The session and identity travel with the reader so it cannot outlive
    // the session it was made for unnoticed.
    return [moduleDir, module, session, sessionIdentity](const QString &name, qint64 maxBytes) {
        PetPlayback::ReadResult result;
        // The result is assigned only when readListed returns, so a failed read has no digest
        // either, just the error text.
        try {
            result = readListed(moduleDir, module, name, maxBytes);
        } catch (const std::exception &e) {
            result.bytes.clear();
            result.error = QString::fromUtf8(e.what());
        } catch (...) {
            result.bytes.clear();
            result.error = QStringLiteral("Resource read failed");
        }
        return result;
    };
}

PetPlayback::ResourceReader
ContentSnapshot::reader(const QString &moduleId, const std::shared_ptr<const ResourceSession> &session) const
{
    if (!m_data || !session || session->identity() != m_data->sessionIdentity)
        TobrinCore::fail("Snapshot session mismatch");
    for (const ContentModule &module : m_data->release.modules) {
        if (module.id != moduleId)
            continue;
        // This inner reader copies the module and its path but not the lease, so it must not be
        // handed out by itself.
        const PetPlayback::ResourceReader inner = moduleReader(
            m_data->releaseDir + QLatin1Char('/') + module.id, module, session, m_data->sessionIdentity);
        std::shared_ptr<const Data> data = m_data; // keeps the lease for the reader's life
        return [inner, data](const QString &name, qint64 maxBytes) { return inner(name, maxBytes); };
    }
    TobrinCore::fail("Module not present");
}

QString ContentSnapshot::releaseId() const
{
    return m_data ? m_data->releaseId : QString();
}

// The reference does not keep the data alive; the caller must hold the snapshot or its data while
// using it.
const ContentSnapshot::Data &requireSnapshot(const std::shared_ptr<ContentSnapshot> &snapshot)
{
    if (!snapshot || !snapshot->data())
        TobrinCore::fail("Empty snapshot");
    return *snapshot->data();
}

} // namespace TobrinUpdates
