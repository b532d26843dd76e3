/*
 * Feeds signed release documents to Internal::parseRelease and compares the text of the failure,
 * or its absence, with what the row expects. The helpers start from a tiny payload and change part
 * of it, then either sign it again, so that the payload itself is judged, or keep the old
 * signature, so that the envelope is. Qt Test calls document() once for each row of
 * document_data(), while parsedForm() checks the values read from an accepted document.
 */
#include "content/contentcache.h"
#include "contentfixture.h"
#include "content/contentrelease.h"
#include "failureof.h"
#include "jsonfiles.h"
#include "releasebuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace TobrinUpdates;
using TobrinTest::ReleaseBuilder;
namespace Content = TobrinTest::Content;
using TobrinTest::failureOf;

namespace {

using TobrinTest::compactJson;

const TobrinTest::TestSigner &signer()
{
    // One key pair serves the whole run: rows are signed in document_data() and verified later in
    // document(), so a new signer for each call would make the valid rows fail.
    static const TobrinTest::TestSigner instance;
    return instance;
}

QJsonObject tinyPayload()
{
    return ReleaseBuilder::tiny(signer(), 3).payload();
}

QByteArray signedPayload(const QJsonObject &payload)
{
    // Signing comes after the change, so the signature holds and a row reaches the check of the
    // field it changed.
    return ReleaseBuilder(signer()).sign(compactJson(payload));
}

QJsonObject withModuleKey(int index, const char *key, const QJsonValue &value)
{
    // QJsonObject and QJsonArray hand out copies, so the changed module is put back into the array
    // and the array into the payload; without either step the change is lost. Index 0 is "H3" and
    // 2 is "Rooms".
    QJsonObject payload = tinyPayload();
    QJsonArray modules = payload.value(QLatin1String("modules")).toArray();
    QJsonObject module = modules.at(index).toObject();
    module.insert(QLatin1String(key), value);
    modules.replace(index, module);
    payload.insert(QStringLiteral("modules"), modules);
    return payload;
}

QJsonObject file(const QString &name, qint64 bytes, int n = 0)
{
    // The digest is n in hexadecimal, padded to 64 digits: 10 gives 63 zeros and an "a". Different
    // n keep the digests apart without any file content.
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("sha256"), QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'))},
                       {QStringLiteral("bytes"), bytes}};
}

// Files are only listed here: the document is checked without reading them.
QJsonArray files(int count, qint64 bytes, const QString &stem = QStringLiteral("f"))
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(file(QStringLiteral("%1%2.png").arg(stem).arg(i), bytes, i + 1));
    return list;
}

// Files of 32 MiB: h3Count in "H3" and one in each other module.
QJsonObject fullBudget(int h3Count)
{
    // Four in "H3" make 4 + 1 + 1 = 6 files, or 192 MiB; five make 7 files and 224 MiB. Each file
    // alone is within the limit for one file, so only the sum can be refused.
    QJsonObject payload = tinyPayload();
    QJsonArray modules = payload.value(QLatin1String("modules")).toArray();
    for (int i = 0; i < 3; ++i) {
        QJsonObject module = modules.at(i).toObject();
        module.insert(QStringLiteral("files"), files(i == 0 ? h3Count : 1, 33'554'432));
        modules.replace(i, module);
    }
    payload.insert(QStringLiteral("modules"), modules);
    return payload;
}

QByteArray documentWith(const char *key, const QJsonValue &value)
{
    // The key is set beside a signature already made, which is not renewed; rows built here expect
    // the envelope's own checks to fail before the signature is verified.
    QJsonObject document = QJsonDocument::fromJson(signedPayload(tinyPayload())).object();
    document.insert(QLatin1String(key), value);
    return compactJson(document);
}

QString payloadBase64()
{
    return QString::fromLatin1(compactJson(tinyPayload()).toBase64());
}

} // namespace

class TestContentRelease : public QObject
{
    Q_OBJECT

private slots:
    void document_data();
    void document();
    void parsedForm();
};

void TestContentRelease::document_data()
{
    QTest::addColumn<QByteArray>("releaseJson");
    QTest::addColumn<QString>("error");
    const QJsonObject payload = tinyPayload();
    const auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject changed = payload;
        changed.insert(QLatin1String(key), value);
        return signedPayload(changed);
    };
    const QByteArray malformed = "{\"schemaVersion\":";
    const QByteArray otherSignature = signer().sign("other bytes");
    const QString brokenBase64 = payloadBase64().insert(8, QLatin1Char('\n'));

    QTest::addRow("valid") << signedPayload(payload) << "";
    QTest::addRow("third key") << documentWith("extra", QStringLiteral("x")) << "Unknown metadata field";
    QTest::addRow("payload with line break")
        << documentWith("payload", brokenBase64) << "Invalid canonical base64";
    QTest::addRow("payload URL-safe")
        << documentWith("payload", QStringLiteral("ab-_")) << "Invalid canonical base64";
    // "Q" and "R" are 16 and 17, or 010000 010001: the first eight bits give the byte 0x41 and the
    // last four are 0001. Canonical text leaves those bits zero, which is "QQ==".
    QTest::addRow("stray bits") << documentWith("signature", QStringLiteral("QR=="))
                                << "Invalid canonical base64";
    QTest::addRow("payload a number") << documentWith("payload", 5) << "Expected base64";
    QTest::addRow("63-byte signature") << ReleaseBuilder::document(compactJson(payload), QByteArray(63, 'x'))
                                       << "Invalid release signature size";
    // The payload is not complete JSON, yet the signature failure is the one expected: the
    // signature has to hold before the payload is parsed.
    QTest::addRow("other bytes signed, payload malformed")
        << ReleaseBuilder::document(malformed, otherSignature) << "Release signature invalid";
    QTest::addRow("signed by another key")
        << ReleaseBuilder::document(compactJson(payload), TobrinTest::TestSigner().sign(compactJson(payload)))
        << "Release signature invalid";
    // An empty object is {}, which is "e30=" in base64. Swapping that text keeps the signature
    // made for {}, so it no longer fits the payload.
    QTest::addRow("payload malformed")
        << signedPayload(QJsonObject()).replace("e30=", malformed.toBase64()) << "Release signature invalid";
    QTest::addRow("schema 2") << with("schemaVersion", 2) << "Invalid integer metadata";
    QTest::addRow("sequence 0") << with("sequence", 0) << "Invalid integer metadata";
    QTest::addRow("sequence 1.5") << with("sequence", 1.5) << "Invalid integer metadata";
    QTest::addRow("minClientBuild 18")
        << with("minClientBuild", 18) << "Release floor/client build incompatible";
    QTest::addRow("minClientBuild 9") << with("minClientBuild", 9) << "Module minimum build inconsistent";
    QTest::addRow("modules an object") << with("modules", QJsonObject()) << "Modules required";
    QTest::addRow("two modules") << with("modules",
                                         QJsonArray{payload.value(QLatin1String("modules")).toArray().at(0),
                                                    payload.value(QLatin1String("modules")).toArray().at(1)})
                                 << "Invalid module count";
    QTest::addRow("H3 and h3") << signedPayload(withModuleKey(1, "id", QStringLiteral("h3")))
                               << "Unsupported/duplicate module";
    QTest::addRow("H3 as room scene") << signedPayload(withModuleKey(0, "kind", QStringLiteral("room.scene")))
                                      << "Unsupported Tobrin module";
    // Digests 1 and 2 differ, so the refusal can come only from the names, which are compared
    // without regard to case.
    QTest::addRow("a.png and A.PNG") << signedPayload(
        withModuleKey(0, "files", QJsonArray{file("a.png", 1, 1), file("A.PNG", 1, 2)}))
                                     << "Unsafe/duplicate file or digest";
    // Windows reserves CON even with an extension and drops a trailing dot, so neither this name
    // nor the next would survive there as written.
    QTest::addRow("reserved name") << signedPayload(withModuleKey(0, "files", QJsonArray{file("con.png", 1)}))
                                   << "Unsafe/duplicate file or digest";
    QTest::addRow("name ending in a dot")
        << signedPayload(withModuleKey(0, "files", QJsonArray{file("a.", 1)}))
        << "Unsafe/duplicate file or digest";
    QTest::addRow("file of 33,554,433 bytes")
        << signedPayload(withModuleKey(0, "files", QJsonArray{file("a.png", 33'554'433)}))
        << "Invalid integer metadata";
    QTest::addRow("six files of 32 MiB") << signedPayload(fullBudget(4)) << "";
    QTest::addRow("a seventh file of 32 MiB")
        << signedPayload(fullBudget(5)) << "Release byte budget exceeded";
    // Files of one byte keep the byte budget out of play, so these rows test the count alone:
    // "Rooms" may hold 64 but not 65, while "H3" may hold 1,024.
    QTest::addRow("Rooms with 65 files")
        << signedPayload(withModuleKey(2, "files", files(65, 1))) << "Invalid file count";
    QTest::addRow("Rooms with 64 files") << signedPayload(withModuleKey(2, "files", files(64, 1))) << "";
    QTest::addRow("H3 with 1,024 files") << signedPayload(withModuleKey(0, "files", files(1'024, 1))) << "";
    QTest::addRow("H3 without files")
        << signedPayload(withModuleKey(0, "files", QJsonArray())) << "Invalid file count";
}

void TestContentRelease::document()
{
    QFETCH(QByteArray, releaseJson);
    QFETCH(QString, error);
    QCOMPARE(failureOf([&] {
                 Internal::parseRelease(releaseJson, Content::options(QStringLiteral("/cache")),
                                        signer().publicKey());
             }),
             error);
}

void TestContentRelease::parsedForm()
{
    const ReleaseBuilder builder = ReleaseBuilder::tiny(signer(), 42).setMinClientBuild(17);
    const QByteArray releaseJson = builder.releaseJson();
    const ContentRelease release = Internal::parseRelease(
        releaseJson, Content::options(QStringLiteral("/cache")), signer().publicKey());
    QCOMPARE(release.sequence, 42);
    QCOMPARE(release.minClientBuild, 17);
    QCOMPARE(release.modules.size(), 3);
    QCOMPARE(release.modules.at(2).id, QStringLiteral("Rooms"));
    QCOMPARE(release.modules.at(2).kind, QStringLiteral("room.scene"));
    QCOMPARE(release.modules.at(2).schemaVersion, 1);
    QCOMPARE(release.modules.at(2).files.at(0).bytes, builder.file("Rooms", "a.bin").size());
    // The id computed from the document's bytes and the parsed form must equal the builder's own,
    // as the cache names release folders by it.
    QCOMPARE(releaseIdFor(releaseJson, release), builder.releaseId());
    QVERIFY(isReleaseId(builder.releaseId()));

    // The built-in key did not sign it.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             parseRelease(releaseJson, Content::options(QStringLiteral("/cache"))));
}

QTEST_GUILESS_MAIN(TestContentRelease)
#include "tst_contentrelease.moc"
