/*
 * Restores, saves and retires the stored login record, which holds one active session and a queue
 * of up to eight sessions still to be logged out at the service. A worker thread does no more than
 * read the bytes; they are judged on the client's thread, where the shared state is used. An
 * accepted record sets credentialsReady, and without that flag nothing is written, so a record
 * that could not be read or understood is not overwritten. The live session belongs to the hub and
 * is merged into the record on saving. A failed write clears the flag, and a new restore has to
 * succeed before the next save.
 */
#include "social/socialcredentials.h"

#include "social/socialclient_p.h"

#include <QJsonDocument>
#include <QThread>

namespace PetSocial {

namespace {

// A kind not listed becomes "unavailable", the code that exceptions of other types get too.
QString kindText(int kind)
{
    switch (kind) {
    case CredentialError::InteractionRequired:
        return QStringLiteral("interaction-required");
    case CredentialError::AccessDenied:
        return QStringLiteral("access-denied");
    case CredentialError::Corrupt:
        return QStringLiteral("corrupt");
    default:
        return QStringLiteral("unavailable");
    }
}

// Starts with a separator because it is appended to a finished status sentence. It says that the
// logout is not complete and the old credential is still stored.
const QString unfinishedLogout = QStringLiteral("；退出尚未完成，原登录凭据仍保留");

// On false, record may already hold the refused content, so the caller must not use it.
bool validRecord(const QByteArray &bytes, QJsonObject &record)
{
    // Empty bytes mean nobody is signed in and nothing is queued. persistCredentials writes
    // exactly this for that state, so it has to read back as a valid record.
    if (bytes.isEmpty()) {
        record = {{QStringLiteral("version"), 1},
                  {QStringLiteral("active"), QJsonValue::Null},
                  {QStringLiteral("revocations"), QJsonArray()}};
        return true;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (bytes.size() > 65536 || error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    record = document.object();
    const QJsonValue active = record.value(QLatin1String("active"));
    const QJsonValue revocations = record.value(QLatin1String("revocations"));
    // Eight queued sessions still pass and nine do not; completeRestore keeps to the same limit
    // when it adds one.
    if (record.value(QLatin1String("version")) != QJsonValue(1) || !revocations.isArray()
        || revocations.toArray().size() > 8)
        return false;
    // A missing "active" is undefined, not null, and is refused: being signed out has to be
    // written down explicitly.
    if (!active.isNull() && !(active.isObject() && validateStoredSession(active.toObject())))
        return false;
    // One bad entry refuses the whole record, so a session still to be revoked is not silently
    // lost.
    for (const QJsonValue &queued : revocations.toArray()) {
        if (!queued.isObject() || !validateStoredSession(queued.toObject()))
            return false;
    }
    return true;
}

} // namespace

// Returns a copy, empty before the first restore. A changed queue has to be inserted into
// credentialDocument again.
QJsonArray SocialCredentials::revocations() const
{
    return credentialDocument.value(QLatin1String("revocations")).toArray();
}

// Returns at once; completeRestore receives the outcome. The generation and token captured here
// show it whether the account changed during the read.
void SocialCredentials::restoreCredentials()
{
    if (hub.transport.shuttingDown || !hub.transport.configured || !store || restoringCredentials)
        return;
    restoringCredentials = true;
    credentialError.clear();
    hub.status = QStringLiteral("正在后台恢复本机登录，离线桌宠可正常使用");
    hub.emitChanged();

    const QString capturedGeneration = hub.transport.generation;
    const QString capturedToken = hub.token();
    auto result = std::make_shared<CredentialReadResult>();
    // The worker's own reference keeps the store alive if the client goes away during the read.
    std::shared_ptr<CredentialStore> reader = store;
    QThread *worker = QThread::create([reader, result] {
        // An exception that left the thread function would end the program, so each one is turned
        // into an error code.
        try {
            result->bytes = reader->read();
        } catch (const CredentialError &error) {
            result->error = kindText(error.kind);
        } catch (...) {
            result->error = QStringLiteral("unavailable");
        }
    });
    // Queued to the client's thread; dropped when the client is gone.
    QObject::connect(
        worker, &QThread::finished, hub.q,
        [this, result, capturedGeneration, capturedToken] {
            completeRestore(result, capturedGeneration, capturedToken);
        },
        Qt::QueuedConnection);
    // The thread object deletes itself, and restoreThread, being a QPointer, then turns null
    // instead of dangling.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    restoreThread = worker;
    // Started after both connections are made, or a quick read could finish unheard.
    worker->start();
}

void SocialCredentials::completeRestore(const std::shared_ptr<CredentialReadResult> &result,
                                        const QString &capturedGeneration, const QString &capturedToken)
{
    if (hub.transport.shuttingDown)
        return;
    restoringCredentials = false;
    // pendingLogout is left as it is, so a later restore that succeeds can still finish the
    // logout.
    if (!result->error.isEmpty()) {
        qCWarning(lcSocial) << "credential record not read:" << result->error;
        credentialError = result->error;
        hub.status = credentialStatusText(credentialError) + (pendingLogout ? unfinishedLogout : QString());
        hub.emitChanged();
        return;
    }
    QJsonObject record;
    if (!validRecord(result->bytes, record)) {
        credentialError = QStringLiteral("corrupt");
        hub.status = credentialStatusText(credentialError);
        hub.emitChanged();
        return;
    }
    const bool generationChanged = hub.transport.generation != capturedGeneration;
    const QJsonValue active = record.value(QLatin1String("active"));
    // The account moved on during the read, so the stored session is not signed in. A pending
    // logout goes past this check because it has to retire that session.
    if (generationChanged && !pendingLogout) {
        credentialError = QStringLiteral("cancelled");
        hub.status = QStringLiteral("登录恢复已取消，原凭据已保留；离线桌宠可正常使用");
        hub.emitChanged();
        return;
    }
    // With a session already in memory, the stored token must be the same one. A null "active"
    // gives an empty token and counts as changed too. Returning before credentialsReady is set
    // keeps the other record from being overwritten.
    if (!capturedToken.isEmpty()
        && (generationChanged
            || active.toObject().value(QLatin1String("token")).toString() != capturedToken)) {
        credentialError = QStringLiteral("changed");
        hub.status = QStringLiteral("本机登录记录已变化，已暂停覆盖；请退出并重新打开应用");
        hub.emitChanged();
        return;
    }
    credentialDocument = record;
    credentialsReady = true;

    if (pendingLogout) {
        if (!active.isNull()) {
            QJsonArray queue = revocations();
            // A ninth entry would make validRecord refuse the whole record at the next read.
            if (queue.size() >= 8) {
                credentialsReady = false;
                credentialError = QStringLiteral("revocations-full");
                hub.status = QStringLiteral("退出尚未完成，原凭据已保留；待撤销会话已满，请联系支持");
                hub.emitChanged();
                return;
            }
            queue.append(active);
            credentialDocument.insert(QStringLiteral("revocations"), queue);
            if (!persistCredentials()) {
                hub.status += unfinishedLogout;
                hub.emitChanged();
                return;
            }
        }
        // Cleared only after the write has succeeded; on the failure paths above, the logout stays
        // pending.
        pendingLogout = false;
        hub.status = QStringLiteral("已退出本机，联网后同步撤销此设备会话");
        hub.emitChanged();
        flushRevocations();
        return;
    }
    // The one branch that signs in: no session when the read began, the same generation, and a
    // stored session.
    if (capturedToken.isEmpty() && !generationChanged && !active.isNull()) {
        hub.setOwner(active.toObject());
        hub.emitChanged();
    } else if (capturedToken.isEmpty()) {
        hub.status = QStringLiteral("未登录，离线桌宠可正常使用");
        hub.emitChanged();
    } else {
        hub.status = QStringLiteral("已恢复访问本机登录凭据");
        hub.emitChanged();
    }
    // Also sends logouts left in the queue by an earlier run.
    flushRevocations();
}

bool SocialCredentials::persistCredentials()
{
    if (!credentialsReady || restoringCredentials || !store) {
        hub.status = credentialStatusText(credentialError);
        hub.emitChanged();
        return false;
    }
    QJsonObject record = credentialDocument;
    record.insert(QStringLiteral("active"),
                  hub.session.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(hub.session));
    try {
        if (hub.session.isEmpty() && revocations().isEmpty())
            store->write({});
        else
            store->write(QJsonDocument(record).toJson(QJsonDocument::Compact));
        // Taken over after the write, so a failed write leaves the previous "active" in memory.
        credentialDocument = record;
        return true;
    } catch (const CredentialError &error) {
        credentialError = kindText(error.kind);
    } catch (...) {
        credentialError = QStringLiteral("unavailable");
    }
    qCWarning(lcSocial) << "credential record not written:" << credentialError;
    credentialsReady = false;
    hub.status = credentialStatusText(credentialError);
    hub.emitChanged();
    return false;
}

// Bypasses the queue and ignores the answer, so a failed logout is not repeated from here.
void SocialCredentials::revokeAtOnce(const QString &token, bool survive)
{
    hub.transport.request(
        QStringLiteral("/v1/logout"), {}, true, token, [](const Result &) {}, hub.transport.timeout(15000),
        survive);
}

// Sends one logout at a time and calls itself after each success. With A and B queued, A is sent,
// the queue [B] is saved, B is sent, and the empty queue ends the chain.
void SocialCredentials::flushRevocations()
{
    const QJsonArray queue = revocations();
    if (revocationBusy || !hub.transport.configured || !credentialsReady || restoringCredentials
        || queue.isEmpty())
        return;
    revocationBusy = true;
    const QString token = tokenOf(queue.first().toObject());
    hub.transport.request(
        QStringLiteral("/v1/logout"), {}, true, token,
        [this, token](const Result &result) {
            revocationBusy = false;
            // A 401 means the service no longer accepts the token, so the entry counts as done.
            // Other errors keep it for a later flush.
            if (!result.error.isEmpty() && result.httpStatus != 401)
                return;
            QJsonArray remaining;
            // The queue is read again because it may have grown during the request; entries are
            // matched by token, not by position.
            for (const QJsonValue &queued : revocations()) {
                if (tokenOf(queued.toObject()) != token)
                    remaining.append(queued);
            }
            credentialDocument.insert(QStringLiteral("revocations"), remaining);
            if (persistCredentials())
                flushRevocations();
        },
        hub.transport.timeout(15000), true);
}

} // namespace PetSocial
