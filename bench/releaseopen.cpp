// tobrin-bench-release: the processor time of opening a cached content
// release of the full built-in content, as the program does at every start:
// the store over its cache partition, the current release read, verified and
// validated, and the snapshot the pet plays from. The cache is written once
// beforehand, untimed, in a temporary folder, signed with a key made for the
// run. Beside it, the floor: the least the same work can cost, every file of
// the release read and hashed once with OpenSSL's SHA-256, without the
// program's code around it (the pictures are decoded when they are shown,
// not when the release opens). Prints one JSON object.

#include "bench/bundleoption.h"
#include "core/fail.h"
#include "bench/cachedrelease.h"
#include "content/contentupdatestore.h"
#include "content/resourcegateway.h"
#include "content/updatedsnapshot.h"
#include "core/filesafety.h"
#include "petcore/resourceupdatecontroller.h"
#include "testing/releasebuilder.h"
#include "testing/temproot.h"
#include "testing/testsigner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

using TobrinUpdates::ContentUpdateStore;

// User and system time of every thread of the process so far.
double processCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Opening
{
    double cpuMs = 0;
    quint64 digests = 0; // SHA-256 digests made on the way
};

// What the program pays for its current release: the store, the opening and
// the snapshot over it.
Opening openCurrent(const ContentUpdateStore::Options &options, const QByteArray &trustKey,
                    const std::shared_ptr<const TobrinUpdates::ResourceSession> &session)
{
    const TobrinCore::Sha256Tally hashed = TobrinCore::sha256Tally();
    const double from = processCpuMs();
    ContentUpdateStore store(options, trustKey);
    const auto content = store.openCurrent(session);
    if (!content)
        TobrinCore::fail("the cached release did not open");
    const TobrinUpdates::UpdatedSnapshot snapshot(content, session);
    return {processCpuMs() - from, TobrinCore::sha256Tally().digests - hashed.digests};
}

// The same files read and hashed by the libraries alone.
double floorCpuMs(const QString &releaseDir)
{
    const double from = processCpuMs();
    QDirIterator files(releaseDir, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            TobrinCore::fail("cannot read the release");
        const QByteArray bytes = file.readAll();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
            TobrinCore::fail("SHA-256 failed");
    }
    return processCpuMs() - from;
}

// The files a release lists, its document aside.
qint64 releaseFiles(const QString &releaseDir)
{
    qint64 files = 0;
    QDirIterator it(releaseDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files += it.next().endsWith(QLatin1String("/release.json")) ? 0 : 1;
    return files;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption bundle = bundleOption();
    parser.addOption(bundle);
    parser.addHelpOption();
    parser.process(app);
    const QString bundleDir = bundleFolder(parser, bundle);

    try {
        const TobrinTest::TempRoot root;
        if (!root.isValid())
            TobrinCore::fail("no temporary folder");
        const TobrinTest::TestSigner signer;
        const TobrinUpdates::ResourceGateway gateway;
        const auto session = gateway.openSession();
        const auto options = TobrinPetCore::contentStoreOptions(root.filePath(QStringLiteral("content-v1")),
                                                                session->scope());
        const auto release = TobrinTest::ReleaseBuilder::fromBundle(signer, bundleDir);
        TobrinBench::writeCurrentRelease(release, options, signer.publicKey(), session);
        // The floor is taken before and after the opening, and the lesser
        // counts, so neither pays alone for caches the other warmed.
        const QString releaseDir = options.cacheRoot + QStringLiteral("/releases/") + release.releaseId();
        const double floorBefore = floorCpuMs(releaseDir);
        const Opening open = openCurrent(options, signer.publicKey(), session);
        const double floor = std::min(floorBefore, floorCpuMs(releaseDir));
        const QJsonObject result{{QStringLiteral("releaseOpenCpuMs"), open.cpuMs},
                                 {QStringLiteral("releaseOpenDigests"), qint64(open.digests)},
                                 {QStringLiteral("releaseFiles"), releaseFiles(releaseDir)},
                                 {QStringLiteral("releaseFloorCpuMs"), floor}};
        std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputs("\n", stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "release open failed: %s\n", e.what());
        return 2;
    }
    return 0;
}
