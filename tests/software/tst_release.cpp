/*
 * Checks which signed release documents, install records and update steps are accepted and which
 * are refused. Most tests take a valid input from a builder or fixture, change one thing and hand
 * the result to the real function through passes(), which gives true for a normal return and false
 * for the expected refusal. A release runs from payload fields through signing and the envelope to
 * verifyReleaseMetadata, with the builder's own public key and a fixed clock, so the outcome does
 * not depend on the day of the run. Qt Test calls the function with the suffix _data first, and
 * its rows pair an input with the expected verdict.
 */
#include "installfixture.h"
#include "refusal.h"
#include "softwarereleasebuilder.h"
#include "software/softwareerrors.h"
#include "software/installstate.h"
#include "software/releasemetadata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace TobrinSoftware;
using TobrinTest::flipped;
using TobrinTest::InstallFixture;
using TobrinTest::SoftwareReleaseBuilder;

namespace {

// All issue and expiry times in the rows are given relative to this moment, and the same value is
// passed as the clock.
constexpr qint64 kNow = SoftwareReleaseBuilder::kNow;
// This comes to 17: the default document, with a minimum client build of 17, is accepted, and the
// row that raises the minimum to 18 is refused.
constexpr int kClientBuild = SoftwareReleaseBuilder::kClientBuild;

// True when the call returns; a refusal must carry the one refusal text.
bool passes(const std::function<void()> &call)
{
    // Every rule tested here refuses with the same text, so a failing call does not tell which
    // rule stopped it. A new row should therefore break one rule and keep all others, or it may
    // pass for the wrong reason.
    return TobrinTest::passesOrRefuses(kMetadataRejected, call);
}

bool verifies(const QByteArray &document, const QByteArray &key, qint64 now = kNow)
{
    return passes([&] { verifyReleaseMetadata(document, key, kClientBuild, now); });
}

} // namespace

// No test leaves anything behind for another: each makes its own builder, records or bytes, so
// they can be run singly and in any order.
class ReleaseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verifiedRecordHoldsThePayload();
    void strictBase64_data();
    void strictBase64();
    void canonicalJson_data();
    void canonicalJson();
    void documentForm_data();
    void documentForm();
    void installWindow_data();
    void installWindow();
    void payloadFields_data();
    void payloadFields();
    void installState_data();
    void installState();
    void installStateFields();
    void compatibility_data();
    void compatibility();
};

void ReleaseTest::verifiedRecordHoldsThePayload()
{
    SoftwareReleaseBuilder builder;
    // Set before the document is made, since size and digests in the payload describe these bytes;
    // the 4096 is checked again below.
    builder.setInstaller(QByteArray(4096, 'x'));
    const ReleaseMetadata release = verifyReleaseMetadata(builder.document(), builder.publicKey(),
                                                          kClientBuild, kNow);
    const QJsonObject payload = builder.payload();
    QCOMPARE(release.sequence, 2);
    QCOMPARE(release.bytes, 4096);
    // The defaults place the clock inside the install window: issued an hour earlier and valid for
    // 30 more days, or 2592000 seconds.
    QCOMPARE(release.issuedAt, kNow - 3600);
    QCOMPARE(release.expiresAt, kNow + 30 * 86400);
    QCOMPARE(release.build, 18);
    QCOMPARE(release.minClientBuild, 17);
    QCOMPARE(release.version, QStringLiteral("0.2.2"));
    QCOMPARE(release.file, QStringLiteral("TobrinQt-setup-2.exe"));
    // The digests are compared with the payload that was signed and not with fixed text, so they
    // may change along with the builder's contents.
    QCOMPARE(release.sha256, payload.value(u"sha256").toString());
    QCOMPARE(release.payloadSHA256, payload.value(u"payloadSHA256").toString());
    QCOMPARE(release.executableSHA256, payload.value(u"executableSHA256").toString());
}

void ReleaseTest::strictBase64_data()
{
    QTest::addColumn<QJsonValue>("value");
    // An empty value here means that the input must be refused. Valid text that decodes to nothing
    // cannot be expressed in this table.
    QTest::addColumn<QByteArray>("decoded");
    // These 24 bits split into the values 62, 63, 62 and 62, which are + / + + in the standard
    // alphabet. The row therefore uses both characters in which the URL-safe alphabet differs.
    const QByteArray bytes("\xfb\xff\xbe", 3);
    QTest::addRow("standard alphabet") << QJsonValue(u"+/++"_qs) << bytes;
    QTest::addRow("padded") << QJsonValue(u"+/8="_qs) << QByteArray("\xfb\xff", 2);
    QTest::addRow("url-safe alphabet") << QJsonValue(u"-_--"_qs) << QByteArray();
    QTest::addRow("missing padding") << QJsonValue(u"+/8"_qs) << QByteArray();
    // Two bytes fill 16 of the 18 bits in three characters. The character 8 is 60 and leaves the
    // last two bits zero; 9 is 61 and sets one of them. A lenient decoder would give the same two
    // bytes for both, so one value would have two spellings.
    QTest::addRow("unused bits set") << QJsonValue(u"+/9="_qs) << QByteArray();
    QTest::addRow("line break") << QJsonValue(u"+/8=\n"_qs) << QByteArray();
    QTest::addRow("inner space") << QJsonValue(u"+/ 8="_qs) << QByteArray();
    QTest::addRow("padding inside") << QJsonValue(u"+/8=+/8="_qs) << QByteArray();
    QTest::addRow("not Latin-1") << QJsonValue(u"+/8\u4e00"_qs) << QByteArray();
    QTest::addRow("number") << QJsonValue(12) << QByteArray();
}

void ReleaseTest::strictBase64()
{
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, decoded);
    QByteArray result;
    // The verdict and the bytes are checked separately: a refusal must also leave the result
    // empty, and an accepted value must decode exactly.
    QCOMPARE(passes([&] { result = requireStrictBase64(value); }), !decoded.isEmpty());
    QCOMPARE(result, decoded);
}

void ReleaseTest::canonicalJson_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("compact") << QByteArray(R"({"a":1,"b":"x"})") << true;
    // From here to the escaped slash the rows are JSON that an ordinary parser can read. They are
    // refused for their spelling alone: no spaces, sorted keys, whole numbers without a fraction,
    // no repeated key, no needless escape and nothing after the closing brace.
    QTest::addRow("space after colon") << QByteArray(R"({"a": 1,"b":"x"})") << false;
    QTest::addRow("keys out of order") << QByteArray(R"({"b":"x","a":1})") << false;
    QTest::addRow("trailing LF") << QByteArray("{\"a\":1,\"b\":\"x\"}\n") << false;
    QTest::addRow("1.0 for 1") << QByteArray(R"({"a":1.0,"b":"x"})") << false;
    QTest::addRow("duplicate key") << QByteArray(R"({"a":1,"a":1,"b":"x"})") << false;
    QTest::addRow("escaped slash") << QByteArray(R"({"a":1,"b":"\/"})") << false;
    // Its bytes are compact, yet the outermost value has to be an object.
    QTest::addRow("array") << QByteArray("[1]") << false;
    QTest::addRow("empty") << QByteArray() << false;
    // The text around the filler takes 8 bytes, six before and two after, so the first row is
    // exactly 32768 bytes long and the next one byte longer. That makes the limit inclusive.
    const QByteArray filler(32768 - 8, 'x');
    QTest::addRow("32768 bytes") << QByteArray("{\"a\":\"" + filler + "\"}") << true;
    QTest::addRow("32769 bytes") << QByteArray("{\"a\":\"" + filler + "x\"}") << false;
}

void ReleaseTest::canonicalJson()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QCOMPARE(passes([&] { requireCanonicalJson(bytes); }), accepted);
}

void ReleaseTest::documentForm_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("accepted");

    const SoftwareReleaseBuilder builder;
    // A second key pair, for a document that is sound in every way except for who signed it.
    const TobrinTest::TestSigner stranger;
    const QByteArray key = builder.publicKey();
    const QByteArray document = builder.document();
    const QByteArray payload = builder.payloadBytes();
    const QString payloadText = QString::fromLatin1(payload.toBase64());
    // Made over the payload bytes themselves, not over their Base64 text. The rows below combine
    // the two parts by hand.
    const QByteArray signature = builder.signatureFor(payload);
    const QJsonObject envelope = QJsonDocument::fromJson(document).object();

    QTest::addRow("signed defaults") << document << key << true;
    // The sequence of quote, colon and quote stands between each key and its text value, so both
    // places get a space while payload and signature keep their contents.
    QTest::addRow("space after colon") << QByteArray(document).replace("\":\"", "\": \"") << key << false;
    // Canonical order puts payload before signature, so this text is written by hand; a
    // QJsonObject would sort the keys again.
    QTest::addRow("keys reordered") << QByteArray("{\"signature\":\"" + signature.toBase64()
                                                  + "\",\"payload\":\"" + payload.toBase64() + "\"}")
                                    << key << false;
    QTest::addRow("trailing LF") << document + '\n' << key << false;
    QJsonObject extended = envelope;
    extended.insert(u"note"_qs, u"x"_qs);
    // QJsonObject sorts the new key in and the compact form stays canonical, so the unknown key is
    // the one thing wrong.
    QTest::addRow("extra key") << QJsonDocument(extended).toJson(QJsonDocument::Compact) << key << false;
    // The payload has to be canonical on its own. A correct envelope does not excuse 2.0 in place
    // of 2, or the line feed in the next row.
    QTest::addRow("payload sequence 1.0")
        << builder.documentFor(QByteArray(payload).replace("\"sequence\":2", "\"sequence\":2.0")) << key
        << false;
    QTest::addRow("payload with a trailing LF") << builder.documentFor(payload + '\n') << key << false;
    // The key must have exactly 32 bytes, so one byte less and one byte more are tried.
    QTest::addRow("key of 31 bytes") << document << key.left(31) << false;
    QTest::addRow("key of 33 bytes") << document << key + 'k' << false;
    // 63 bytes become 84 Base64 characters without padding. The encoding is valid, and the length
    // of the signature is what must be noticed.
    QTest::addRow("signature of 63 bytes")
        << SoftwareReleaseBuilder::envelope(payloadText, QString::fromLatin1(signature.left(63).toBase64()))
        << key << false;
    // The byte is flipped before the encoding, here and in the next row, so the Base64 stays well
    // formed and the fault lies in the signed data.
    QTest::addRow("signature byte flipped") << SoftwareReleaseBuilder::envelope(
        payloadText, QString::fromLatin1(flipped(signature, 10).toBase64()))
                                            << key << false;
    QTest::addRow("payload byte flipped") << SoftwareReleaseBuilder::envelope(
        QString::fromLatin1(flipped(payload, 20).toBase64()), QString::fromLatin1(signature.toBase64()))
                                          << key << false;
    QTest::addRow("signed by another key") << builder.documentSignedBy(stranger) << key << false;
}

void ReleaseTest::documentForm()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, key);
    QFETCH(bool, accepted);
    QCOMPARE(verifies(document, key), accepted);
}

void ReleaseTest::installWindow_data()
{
    QTest::addColumn<qint64>("issuedAt");
    QTest::addColumn<qint64>("expiresAt");
    QTest::addColumn<bool>("accepted");
    // The longest window allowed, 366 days or 31622400 seconds between issue and expiry, whatever
    // the clock says.
    const qint64 window = 366 * 86400;
    // A document may be issued up to 60 seconds ahead of the clock, which leaves room for clocks
    // that differ a little; 61 is too many.
    QTest::addRow("issued 60 s ahead of the clock") << kNow + 60 << kNow + 86400 << true;
    QTest::addRow("issued 61 s ahead of the clock") << kNow + 61 << kNow + 86400 << false;
    // The expiry itself no longer counts as valid: the clock must be below it by at least one
    // second.
    QTest::addRow("clock at the expiry") << kNow - 100 << kNow << false;
    QTest::addRow("clock one second before expiry") << kNow - 100 << kNow + 1 << true;
    QTest::addRow("window of 366 days") << kNow - 10 << kNow - 10 + window << true;
    // From kNow - 10 to kNow - 9 + window is one second more than the limit, while the clock still
    // lies inside the window.
    QTest::addRow("window one second longer") << kNow - 10 << kNow - 9 + window << false;
    // An issue 30 seconds ahead is within the allowance and the expiry is still to come, so the
    // order of the two times is the one thing wrong.
    QTest::addRow("expiry before issue") << kNow + 30 << kNow + 10 << false;
}

void ReleaseTest::installWindow()
{
    QFETCH(qint64, issuedAt);
    QFETCH(qint64, expiresAt);
    QFETCH(bool, accepted);
    SoftwareReleaseBuilder builder;
    builder.set(u"issuedAt"_qs, issuedAt).set(u"expiresAt"_qs, expiresAt);
    QCOMPARE(verifies(builder.document(), builder.publicKey()), accepted);
}

void ReleaseTest::payloadFields_data()
{
    // Holds the fields to replace; all others keep the builder's defaults, which are accepted as
    // they are.
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<bool>("accepted");
    const auto change = [](const QString &key, const QJsonValue &value) { return QJsonObject{{key, value}}; };
    // The file name must contain the sequence number, so the two are changed together. Changing
    // the sequence alone would be refused for the name and would not test the range.
    const auto sequence = [](qint64 number, const QString &file) {
        return QJsonObject{{u"sequence"_qs, number}, {u"file"_qs, file}};
    };
    QTest::addRow("version with pre-release") << change(u"version"_qs, u"0.2.1-beta.2"_qs) << true;
    QTest::addRow("pre-release in capitals") << change(u"version"_qs, u"0.2.1-Beta"_qs) << false;
    QTest::addRow("version with v") << change(u"version"_qs, u"v0.2.1"_qs) << false;
    // The part before the letters has 6 characters, so 58 more make 64, the longest version
    // allowed, and 59 make 65.
    QTest::addRow("version of 64 characters")
        << change(u"version"_qs, QString(u"0.2.1-"_qs + QString(58, u'a'))) << true;
    QTest::addRow("version of 65 characters")
        << change(u"version"_qs, QString(u"0.2.1-"_qs + QString(59, u'a'))) << false;
    QTest::addRow("version as number") << change(u"version"_qs, 1) << false;
    QTest::addRow("sequence 42") << sequence(42, u"TobrinQt-setup-42.exe"_qs) << true;
    // The number in the name must be written without leading zeros, even where it would read as
    // the same value.
    QTest::addRow("file -0042.exe") << sequence(42, u"TobrinQt-setup-0042.exe"_qs) << false;
    QTest::addRow("file of another sequence") << sequence(42, u"TobrinQt-setup-2.exe"_qs) << false;
    QTest::addRow("sequence 0") << sequence(0, u"TobrinQt-setup-0.exe"_qs) << false;
    QTest::addRow("sequence 2147483647") << sequence(2147483647, u"TobrinQt-setup-2147483647.exe"_qs) << true;
    // One above the largest 32-bit signed number. The file name matches, so the range alone
    // refuses it.
    QTest::addRow("sequence 2147483648")
        << sequence(2147483648, u"TobrinQt-setup-2147483648.exe"_qs) << false;
    QTest::addRow("sequence 2.5") << change(u"sequence"_qs, 2.5) << false;
    QTest::addRow("client build below minimum") << change(u"minClientBuild"_qs, 18) << false;
    // 512 x 1024 x 1024 is 536870912, which is still accepted. The field merely states the size,
    // so no installer that large has to be made.
    QTest::addRow("installer of 512 MiB") << change(u"bytes"_qs, 536870912) << true;
    QTest::addRow("installer over 512 MiB") << change(u"bytes"_qs, 536870913) << false;
    // 64 characters is the right length and A is a hex digit, so the row shows that digests must
    // be in lower case.
    QTest::addRow("digest in capitals") << change(u"sha256"_qs, QString(64, u'A')) << false;
    QTest::addRow("schema version as text") << change(u"schemaVersion"_qs, u"1"_qs) << false;
    QTest::addRow("installer id in lower case")
        << change(u"installerID"_qs, u"c8f0b446-e0b1-4a1b-a45b-73b870fde2a0"_qs) << false;
    QTest::addRow("extra key") << change(u"notes"_qs, u""_qs) << false;
}

void ReleaseTest::payloadFields()
{
    QFETCH(QJsonObject, changes);
    QFETCH(bool, accepted);
    SoftwareReleaseBuilder builder;
    // All changes go in before document() is called, so the signature covers them and a refusal
    // comes from the field rules, not from the signature.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        builder.set(it.key(), it.value());
    QCOMPARE(verifies(builder.document(), builder.publicKey()), accepted);
}

void ReleaseTest::installState_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    const QByteArray valid = InstallFixture::stateText();
    // Puts blank lines in front and turns each line end into two CR LF pairs, so the parser must
    // both drop the CR and skip the empty lines.
    const QByteArray crlf = QByteArray("\r\n\r\n") + QByteArray(valid).replace("\n", "\r\n\r\n");
    QTest::addRow("as written") << valid << true;
    QTest::addRow("CR LF and blank lines") << crlf << true;
    QTest::addRow("last line without LF") << valid.chopped(1) << true;
    // Line feeds add nothing but blank lines, which are accepted, so the size decides: 4095 bytes
    // pass and 4096 do not.
    QTest::addRow("4095 bytes") << valid + QByteArray(4095 - valid.size(), '\n') << true;
    QTest::addRow("4096 bytes") << valid + QByteArray(4096 - valid.size(), '\n') << false;
    QTest::addRow("empty") << QByteArray() << false;
    QTest::addRow("NUL") << valid + QByteArray(1, '\0') << false;
    // Leading zeros, like the space in the next row, would still give a number in a lenient
    // parser. Here a number has one accepted spelling.
    QTest::addRow("Sequence=007") << QByteArray(valid).replace("Sequence=1", "Sequence=001") << false;
    QTest::addRow("Sequence= 7") << QByteArray(valid).replace("Sequence=1", "Sequence= 1") << false;
    QTest::addRow("header in lower case") << QByteArray(valid).replace("[Install]", "[install]") << false;
    QTest::addRow("key before the header") << "Schema=x\n" + valid << false;
    // The repeated line has the same value as the first one, so a second occurrence is refused
    // even without a contradiction.
    QTest::addRow("duplicate key") << valid + "Schema=tobrin-qt-install/v1\n" << false;
    QTest::addRow("unknown key") << valid + "Channel=stable\n" << false;
    QTest::addRow("second section") << valid + "[Install]\n" << false;
    QTest::addRow("line without key") << valid + "=1\n" << false;
    QTest::addRow("value with space")
        << QByteArray(valid).replace("Schema=tobrin-qt-install/v1", "Schema=tobrin-qt-install/v1 ") << false;
    QTest::addRow("build 0") << QByteArray(valid).replace("/build17", "/build0") << false;
    // 11 is the length of "VersionDir=", so dirAt is where the value starts. Five characters on
    // lies inside the digest part, which must agree with the payload digest of the same record.
    const qsizetype dirAt = valid.indexOf("VersionDir=") + 11;
    QTest::addRow("VersionDir one character off") << flipped(valid, dirAt + 5) << false;
    // The last byte is the line feed, so the one before it is the end of the last line, the value
    // of VersionDir. Removing it leaves the digest part one character short.
    QTest::addRow("VersionDir one character short") << QByteArray(valid).remove(valid.size() - 2, 1) << false;
}

void ReleaseTest::installState()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QCOMPARE(passes([&] { parseInstallState(bytes); }), accepted);
}

void ReleaseTest::installStateFields()
{
    const QString payload = InstallFixture::defaultPayloadSHA256();
    // Uses numbers with several digits and a pre-release version, so that a parser that stops too
    // early is noticed. The build is the number behind "/build" and the folder name is the
    // sequence, a hyphen and the first 16 characters of the payload digest.
    const InstallState state = parseInstallState(
        InstallFixture::stateText(42, u"0.3.0-rc.1/build123456789"_qs, payload));
    QCOMPARE(state.sequence, 42);
    QCOMPARE(state.build, 123456789);
    QCOMPARE(state.businessVersion, u"0.3.0-rc.1/build123456789"_qs);
    QCOMPARE(state.payloadSHA256, payload);
    QCOMPARE(state.versionDir, u"42-"_qs + payload.left(16));
}

void ReleaseTest::compatibility_data()
{
    QTest::addColumn<int>("clientBuild");
    QTest::addColumn<int>("installedBuild");
    QTest::addColumn<int>("releaseBuild");
    // QFETCH and the column need exactly the same type, hence the explicit qint64 in the rows; a
    // plain 1 would be an int.
    QTest::addColumn<qint64>("installedSequence");
    QTest::addColumn<bool>("accepted");
    // The accepted case, from which the others depart in one number: the installed build equals
    // the running one, the release build is higher, and release sequence 2 is above the installed
    // 1.
    QTest::addRow("17 over 17 towards 18") << 17 << 17 << 18 << qint64(1) << true;
    QTest::addRow("release of the same build") << 17 << 17 << 17 << qint64(1) << false;
    // The release is newer than both builds, yet it is refused because the running program is not
    // the one the install record describes.
    QTest::addRow("installed 16, running 17") << 17 << 16 << 18 << qint64(1) << false;
    // A higher build is not enough; the sequence has to rise as well, and 2 over 2 does not.
    QTest::addRow("equal sequence") << 17 << 17 << 18 << qint64(2) << false;
}

void ReleaseTest::compatibility()
{
    QFETCH(int, clientBuild);
    QFETCH(int, installedBuild);
    QFETCH(int, releaseBuild);
    QFETCH(qint64, installedSequence);
    QFETCH(bool, accepted);
    // Both records are filled by hand with just the numbers that are compared. No signature or
    // file text is involved, so a refusal comes from the compatibility rules.
    ReleaseMetadata release;
    release.sequence = 2;
    release.build = releaseBuild;
    InstallState state;
    state.sequence = installedSequence;
    state.build = installedBuild;
    QCOMPARE(passes([&] { checkUpdateCompatibility(release, state, clientBuild); }), accepted);
}

// Nothing here draws, so an application without a GUI is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(ReleaseTest)
#include "tst_release.moc"
