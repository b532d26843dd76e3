// social-dev-service: the tests' social reference service on 127.0.0.1 over
// HTTPS, with a certificate made at its first start. Prints the origin, the
// certificate, the build settings that trust it and each sign-in code; never
// a session token.

#include "core/filesafety.h"
#include "testing/socialreferenceservice.h"
#include "testing/testcertificate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

namespace {

// One shared stream, so that all output passes through the same buffer in order.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// An empty result from the atomic write counts as success. Permissions are changed only after
// that, and a failure there still returns false although the file is already in place.
bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    // Owner-only until in place, then as open as asked.
    return TobrinCore::writeFileAtomically(path, bytes, TobrinCore::WrittenMode::OwnerOnly).isEmpty()
        && QFile::setPermissions(path, permissions);
}

// The certificate and key of earlier runs, or new ones.
bool loadOrMake(const QString &folder, TobrinTest::TestCertificate &certificate)
{
    const QString certificatePath = folder + QStringLiteral("/service-cert.pem");
    const QString keyPath = folder + QStringLiteral("/service-key.pem");
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    // Both files are needed. If either is missing, a new pair is made and replaces the one left
    // over.
    if (certificateFile.exists() && keyFile.exists()) {
        // Files that exist but cannot be opened or parsed stop the start instead of being
        // replaced, so a certificate that a build already trusts does not change unnoticed.
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        certificate = {certificateFile.readAll(), keyFile.readAll()};
        return !certificate.certificate().isNull() && !certificate.privateKey().isNull();
    }
    certificate = TobrinTest::TestCertificate::make(QStringLiteral("Tobrin social dev service"), 3650);
    // The key goes first: if the second write fails on a first run, the lone key makes the next
    // start create a fresh pair. The key stays with its owner, while the certificate may be read
    // by others.
    return !certificate.isNull()
        && writeFile(keyPath, certificate.privateKeyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && writeFile(certificatePath, certificate.certificatePem,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                         | QFileDevice::ReadOther);
}

} // namespace

// Exits with 2 for a bad port, 3 for the state folder or certificate and 4 when it cannot listen.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The default state folder is derived from this name, so a new name means a new folder and a
    // new certificate.
    QCoreApplication::setApplicationName(QStringLiteral("social-dev-service"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local social service for trying the account by hand"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("47443"));
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
                                         QStringLiteral("Folder of the certificate and key."),
                                         QStringLiteral("folder"));
    const QCommandLineOption inviteOption(
        QStringLiteral("invite"), QStringLiteral("Close registration; new addresses need this invitation."),
        QStringLiteral("code"));
    parser.addOptions({portOption, stateOption, inviteOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // The range check protects the later cast to quint16, where 65536 would turn into 0 and pick
    // any free port.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "social-dev-service: invalid port\n");
        return 2;
    }
    // Made absolute because the path is printed for a build that may run in another directory.
    const QString folder = parser.isSet(stateOption)
        ? QDir(parser.value(stateOption)).absolutePath()
        : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Asked before mkpath, after which the folder would exist either way. Only a folder made here
    // is narrowed to its owner; one that was already there keeps its permissions.
    const bool made = !QFileInfo::exists(folder);
    if (!QDir().mkpath(folder)
        || (made
            && !QFile::setPermissions(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))) {
        std::fprintf(stderr, "social-dev-service: cannot use the state folder\n");
        return 3;
    }
    TobrinTest::TestCertificate certificate;
    if (!loadOrMake(folder, certificate)) {
        std::fprintf(stderr, "social-dev-service: cannot read or make the certificate\n");
        return 3;
    }

    TobrinTest::SocialReferenceService service;
    // Done before listening, so that no request can find registration still open.
    if (parser.isSet(inviteOption)) {
        service.setRegistrationOpen(false);
        service.addInvite(parser.value(inviteOption));
    }
    if (!service.listenTls(certificate, quint16(port))) {
        std::fprintf(stderr, "social-dev-service: cannot listen on 127.0.0.1:%u\n", port);
        return 4;
    }
    QObject::connect(&service, &TobrinTest::SocialReferenceService::codeIssued, &service,
                     [](const QString &email, const QString &code) {
                         // Qt::endl flushes, so a code shows at once even when the output goes to
                         // a pipe.
                         out() << "code for " << email << ": " << code << Qt::endl;
                     });

    // Read only after listening: with port 0 the real port is not known earlier.
    const QUrl origin = service.origin();
    const QString certificatePath = folder + QStringLiteral("/service-cert.pem");
    // The preview origin uses the same port under the name localhost.
    out() << "origin: " << origin.toString() << Qt::endl
          << "certificate: " << certificatePath << Qt::endl
          << "cmake settings: -DTOBRIN_SOCIAL_ORIGIN=" << origin.toString()
          << " -DTOBRIN_SOCIAL_PREVIEW_ORIGIN=https://localhost:" << origin.port()
          << " -DTOBRIN_SOCIAL_DEV_CERTIFICATE=" << certificatePath << Qt::endl;
    return app.exec();
}
