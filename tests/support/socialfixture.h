#pragma once

#include "manualclock.h"
#include "testing/socialreferenceservice.h"
#include "testing/temproot.h"
#include "testing/testcertificate.h"

#include "social/socialclient_p.h"

#include <memory>

namespace TobrinTest {

// A social client configured against a reference service on 127.0.0.1, with
// manual wall and tick clocks, its key folder and data folder in a temp root.
class SocialFixture
{
public:
    static constexpr const char *profileId = "0f5b7c1e-2a43-4c6d-9e8f-1a2b3c4d5e6f";
    static constexpr const char *petId = "7d9e0a1b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";

    SocialFixture();

    // `ownerId` of a client that nobody signed in to.
    static QString guestOwnerId() { return QStringLiteral("guest:") + QLatin1String(profileId); }

    bool listen() { return service.listen(); }
    bool listenTls(const TestCertificate &certificate) { return service.listenTls(certificate); }

    PetSocial::SocialClientSeam seam() const;
    std::unique_ptr<PetSocial::SocialClient>
    client(std::shared_ptr<PetSocial::CredentialStore> store = {},
           const PetSocial::SocialClientSeam *seamOverride = nullptr) const;
    // A client whose stored record has been read (or failed to be read).
    std::unique_ptr<PetSocial::SocialClient>
    readyClient(std::shared_ptr<PetSocial::CredentialStore> store = {}) const;

    QString dataDir() const { return root.filePath(QStringLiteral("data/social")); }
    QString keyFolder() const { return root.filePath(QStringLiteral("keys")); }
    // The client's storage folder (exists once a client was built).
    QString storageDir() const;

    // requestCode + verifyCode with the code the service issued; true when signed in.
    bool signIn(PetSocial::SocialClient &client, const QString &email = QStringLiteral("owner@example.com"));

    // Requests the service received, in order, to the paths given (all when empty).
    QList<HttpRequest> requests(const QList<QByteArray> &paths = {}) const;
    static QJsonObject bodyOf(const HttpRequest &request);

    // A session as the service hands it out, valid for the stored-record checks.
    QJsonObject session(const QString &token) const;
    // Writes a stored record through a vault on the client's folder and key folder.
    bool storeRecord(const QJsonObject &record) const;

    TempRoot root;
    ManualClock wall;
    ManualClock tick{1000};
    SocialReferenceService service;
    int timeoutMs = 15000;
    QList<QSslCertificate> trusted;
};

PetSocial::SocialClient::State &stateOf(PetSocial::SocialClient &client);

} // namespace TobrinTest
