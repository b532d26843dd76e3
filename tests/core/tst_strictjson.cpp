/*
 * Checks the strict reading of metadata JSON in three steps: readStrictObject parses bytes under a
 * size and depth bound, requireExactKeys compares the object's keys with the permitted ones, and
 * requireIntegerField takes a whole number within a range. Failures are caught by failureOf and
 * compared as text, with an empty string for success. The messages are therefore part of what is
 * tested, and rewording one breaks its rows.
 */
#include "failureof.h"
#include "core/strictjson.h"

#include <QJsonArray>
#include <QTest>

#include <stdexcept>

using namespace TobrinCore;
using TobrinTest::failureOf;

namespace {

// Depth 3 gives {"a":[[1]]}: the arrays sit at depths 1 and 2 and the 1 at depth 3. Depth 1 gives
// no array at all, and smaller values make no sense here.
QByteArray nestedArrays(int depth)
{
    // The innermost scalar sits at `depth`; the outer object is depth 0.
    return "{\"a\":" + QByteArray(depth - 1, '[') + '1' + QByteArray(depth - 1, ']') + '}';
}

} // namespace

class StrictJsonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reading_data();
    void reading();
    void sizeBound();
    void exactKeys_data();
    void exactKeys();
    void integerField_data();
    void integerField();
};

void StrictJsonTest::reading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // empty: accepted

    QTest::addRow("plain object") << QByteArray(R"({"a":1,"b":[true,null,"x"]})") << "";
    QTest::addRow("empty object") << QByteArray("{}") << "";
    QTest::addRow("white space after") << QByteArray("{\"a\":1} \t\r\n") << "";
    // A key may come back in another object; only a repeat within the same object is refused.
    QTest::addRow("same key in sibling objects") << QByteArray(R"({"x":{"a":1},"y":{"a":2}})") << "";
    // 63 arrays around the scalar are still accepted; the 64th, in the next row, puts the scalar
    // at depth 65 and is refused.
    QTest::addRow("depth 64") << nestedArrays(64) << "";
    QTest::addRow("depth 65") << nestedArrays(65) << "JSON nesting exceeds bound";
    QTest::addRow("duplicate key") << QByteArray(R"({"a":1,"a":2})") << "Duplicate JSON key";
    QTest::addRow("duplicate key by escape") << QByteArray(R"({"a":1,"\u0061":2})") << "Duplicate JSON key";
    QTest::addRow("duplicate nested key") << QByteArray(R"({"o":{"k":1,"k":1}})") << "Duplicate JSON key";
    // The byte 0xff occurs nowhere in valid UTF-8.
    QTest::addRow("invalid UTF-8 in a value") << QByteArray("{\"a\":\"\xff\"}") << "Invalid UTF8";
    QTest::addRow("top-level array") << QByteArray("[1]") << "Invalid metadata JSON";
    QTest::addRow("top-level string") << QByteArray("\"a\"") << "Invalid metadata JSON";
    QTest::addRow("top-level number") << QByteArray("1") << "Invalid metadata JSON";
    QTest::addRow("not JSON") << QByteArray("{a:1}") << "Invalid metadata JSON";
    QTest::addRow("trailing garbage") << QByteArray("{} x") << "Invalid metadata JSON";
}

void StrictJsonTest::reading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QJsonObject object;
    QCOMPARE(failureOf([&] { object = TobrinCore::readStrictObject(bytes, 4096); }), error);
    // Among the accepted rows only "white space after" starts with these bytes, so it alone has
    // its value checked as well.
    if (error.isEmpty())
        QVERIFY(!bytes.startsWith("{\"a\":1}") || object.value(QStringLiteral("a")).toInt() == 1);
}

void StrictJsonTest::sizeBound()
{
    // These are 12 bytes: a bound of 12 accepts them and a bound of 11 does not, so the bound is
    // inclusive.
    const QByteArray exact = R"({"a":"xxxx"})";
    QCOMPARE(failureOf([&] { readStrictObject(exact, exact.size()); }), QString());
    QCOMPARE(failureOf([&] { readStrictObject(exact, exact.size() - 1); }),
             QStringLiteral("Invalid metadata size"));
    // Empty input is well under the bound but is refused for its size too, before it can count as
    // bad JSON.
    QCOMPARE(failureOf([&] { readStrictObject(QByteArray(), 10); }), QStringLiteral("Invalid metadata size"));
}

void StrictJsonTest::exactKeys_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("optional");
    QTest::addColumn<QString>("error");
    const QStringList none;
    QTest::addRow("exact") << QByteArray(R"({"a":1,"b":2})") << none << "";
    QTest::addRow("optional present") << QByteArray(R"({"a":1,"b":2,"c":3})") << QStringList{"c"} << "";
    QTest::addRow("missing") << QByteArray(R"({"a":1})") << none << "Missing metadata field";
    QTest::addRow("unknown") << QByteArray(R"({"a":1,"b":2,"c":3})") << none << "Unknown metadata field";
    // "b" is missing and "z" is unknown; only the missing key is reported.
    QTest::addRow("missing reported before unknown")
        << QByteArray(R"({"a":1,"z":2})") << none << "Missing metadata field";
    // "B" does not stand in for "b", so "b" is missing, and that is reported ahead of the unknown
    // "B".
    QTest::addRow("case matters") << QByteArray(R"({"a":1,"B":2})") << none << "Missing metadata field";
}

void StrictJsonTest::exactKeys()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, optional);
    QFETCH(QString, error);
    // Parsed outside failureOf, so a row here needs valid JSON; a parse error would not be
    // compared with the expected text.
    const QJsonObject object = readStrictObject(bytes, 4096);
    QCOMPARE(failureOf([&] { TobrinCore::requireExactKeys(object, {"a", "b"}, optional); }), error);
}

void StrictJsonTest::integerField_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expected"); // -1: refused
    QTest::addRow("one") << QByteArray("1") << qint64(1);
    // JSON has a single number type, so 1.0 is the whole number 1 and is accepted, unlike 1.5
    // below.
    QTest::addRow("one with zero fraction") << QByteArray("1.0") << qint64(1);
    QTest::addRow("upper bound") << QByteArray("10") << qint64(10);
    QTest::addRow("one above") << QByteArray("11") << qint64(-1);
    QTest::addRow("below") << QByteArray("-2") << qint64(-1);
    QTest::addRow("fraction") << QByteArray("1.5") << qint64(-1);
    QTest::addRow("string") << QByteArray("\"1\"") << qint64(-1);
    // No conversion takes place: true does not count as 1, just as the string "1" does not.
    QTest::addRow("true") << QByteArray("true") << qint64(-1);
    QTest::addRow("null") << QByteArray("null") << qint64(-1);
}

void StrictJsonTest::integerField()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, expected);
    const QJsonObject object = readStrictObject("{\"v\":" + json + "}", 4096);
    // If the call throws, the assignment never happens and -1 stays, which is what refused rows
    // expect. A row that wants success therefore can't use a negative number.
    qint64 value = -1;
    // Both ends of the range 0 to 10 are passed here; the rows show that 10 is accepted while 11
    // and -2 are refused.
    const QString error = failureOf(
        [&] { value = TobrinCore::requireIntegerField(object.value(QStringLiteral("v")), 0, 10); });
    QCOMPARE(error, expected < 0 ? QStringLiteral("Invalid integer metadata") : QString());
    QCOMPARE(value, expected);
}

QTEST_GUILESS_MAIN(StrictJsonTest)
#include "tst_strictjson.moc"
