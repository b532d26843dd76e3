/*
 * Builds social clients wired to a local service, manual clocks and temporary folders, and signs
 * them in. seam() gathers the fixture's current settings, client() constructs from them, and
 * readyClient() also waits until the stored credentials have been read. signIn() then walks
 * through the code request and verification, taking the code from the service. storageDir() finds
 * the folder a client created, which storeRecord() needs before it can write.
 */
#include "socialfixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>

namespace TobrinTest {

// wall is declared before service, so the clock is ready when the service takes it and outlives
// the service.
SocialFixture::SocialFixture()
    : service(wall.wallMs())
{ }

PetSocial::SocialClientSeam SocialFixture::seam() const
{
    // The settings are read at the time of the call, so changes to timeoutMs or trusted must be
    // made before the client is built.
    PetSocial::SocialClientSeam seam;
    seam.productionOrigin = service.origin();
    seam.previewOrigin = QUrl(QStringLiteral("https://preview.invalid"));
    seam.wallClock = wall.wallMs();
    seam.tickClock = tick.monotonicMs();
    seam.keyFolder = keyFolder();
    seam.extraCertificates = trusted;
    seam.timeoutMs = timeoutMs;
    return seam;
}

std::unique_ptr<PetSocial::SocialClient>
SocialFixture::client(std::shared_ptr<PetSocial::CredentialStore> store,
                      const PetSocial::SocialClientSeam *seamOverride) const
{
    // A seamOverride replaces the whole seam; nothing from the fixture's own seam() is merged into
    // it.
    return std::make_unique<PetSocial::SocialClient>(
        seamOverride ? *seamOverride : seam(), dataDir(), QString::fromLatin1(profileId),
        QString::fromLatin1(petId), QUrl(), nullptr, std::move(store));
}

std::unique_ptr<PetSocial::SocialClient>
SocialFixture::readyClient(std::shared_ptr<PetSocial::CredentialStore> store) const
{
    auto made = client(std::move(store));
    PetSocial::SocialClient *raw = made.get();
    if (!QTest::qWaitFor([raw] { return !raw->restoringCredentials(); }, 10000))
        return {};
    return made;
}

QString SocialFixture::storageDir() const
{
    const QStringList found = QDir(dataDir()).entryList({QStringLiteral("social-v1-*")}, QDir::Dirs);
    return found.isEmpty() ? QString() : dataDir() + QLatin1Char('/') + found.first();
}

bool SocialFixture::signIn(PetSocial::SocialClient &client, const QString &email)
{
    client.requestCode(email);
    // Waiting also for busy to clear ends the wait early when the request fails; the second check
    // then tells that case from an issued challenge.
    if (!QTest::qWaitFor([&] { return !client.emailChallenge().isEmpty() || !client.busy(); }, 10000)
        || client.emailChallenge().isEmpty())
        return false;
    client.verifyCode(service.lastCode(email));
    // Being idle is not enough, since a refused code also ends the work; a profile id shows that
    // the sign-in succeeded.
    return QTest::qWaitFor([&] { return !client.busy(); }, 10000)
        && !client.profile().value(QStringLiteral("id")).toString().isEmpty();
}

QList<HttpRequest> SocialFixture::requests(const QList<QByteArray> &paths) const
{
    QList<HttpRequest> found;
    for (const HttpRequest &request : service.http().requests()) {
        if (paths.isEmpty() || paths.contains(request.path))
            found.append(request);
    }
    return found;
}

QJsonObject SocialFixture::bodyOf(const HttpRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QJsonObject SocialFixture::session(const QString &token) const
{
    const QJsonObject profile{
        {QStringLiteral("id"), QStringLiteral("3a1f0c2d-4b5e-4f60-8a71-9b8c7d6e5f40")},
        {QStringLiteral("petID"), QStringLiteral("5c6d7e8f-9a0b-4c1d-8e2f-3a4b5c6d7e8f")},
        {QStringLiteral("name"), QStringLiteral("小白")},
        {QStringLiteral("friendCode"), QStringLiteral("0123456789ABCDEF")},
        {QStringLiteral("characterID"), QStringLiteral("pemo")},
        {QStringLiteral("appearance"), QStringLiteral("classic")},
        {QStringLiteral("email"), QStringLiteral("owner@example.com")}};
    // The session expires one day after the manual clock: 86400000 ms is 24 hours. Moving wall
    // further than that makes the record outdated.
    return {{QStringLiteral("version"), 1},
            {QStringLiteral("token"), token},
            {QStringLiteral("expiresAt"), double(wall.ms() + 86400000)},
            {QStringLiteral("profile"), profile}};
}

bool SocialFixture::storeRecord(const QJsonObject &record) const
{
    if (storageDir().isEmpty())
        return false;
    try {
        // The vault reports failure by throwing, which is turned into false here so that tests can
        // check the result directly.
        PetSocial::CredentialVault(storageDir(), keyFolder())
            .write(QJsonDocument(record).toJson(QJsonDocument::Compact));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

PetSocial::SocialClient::State &stateOf(PetSocial::SocialClient &client)
{
    return PetSocial::SocialClientTestAccess::state(client);
}

} // namespace TobrinTest
