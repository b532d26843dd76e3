/*
 * Reads a metadata object from raw bytes and checks its keys and integers, throwing on the first
 * fault. readStrictObject() applies its checks in a fixed order: size, UTF-8, Qt's parser, then a
 * Scanner pass over the decoded text. The Scanner leans on that order, as it follows only the
 * structure and the strings and leaves numbers and literals to the parser. It can only refuse; the
 * object returned is the one Qt built. requireExactKeys() and requireIntegerField() can then
 * narrow that object field by field.
 */
#include "core/strictjson.h"

#include "core/fail.h"
#include "core/filesafety.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QStringDecoder>

#include <cmath>

namespace TobrinCore {

namespace {

// The top object is depth 0 and scalars count too: a value at depth 64 passes, one at 65 fails.
// The bound also limits the scanner's recursion.
constexpr int maxDepth = 64;

// A second pass over text that Qt's parser already accepted, to catch what
// that parser lets through: duplicate keys and excessive nesting.
class Scanner
{
public:
    explicit Scanner(const QString &text)
        : m_text(text)
    { }

    void scanValue(int depth)
    {
        if (depth > maxDepth)
            fail("JSON nesting exceeds bound");
        skipSpace();
        if (atEnd())
            fail("Missing JSON value");
        const QChar c = m_text.at(m_pos);
        if (c == u'{')
            scanObject(depth);
        else if (c == u'[')
            scanArray(depth);
        else if (c == u'"')
            scanString();
        else
            skipScalar();
    }

    void skipSpace()
    {
        while (!atEnd() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }

private:
    void scanObject(int depth)
    {
        ++m_pos;
        skipSpace();
        if (!atEnd() && m_text.at(m_pos) == u'}') {
            ++m_pos;
            return;
        }
        // One set per object, so a nested object may reuse an outer key.
        QSet<QString> keys;
        for (;;) {
            const QString key = scanString();
            if (keys.contains(key))
                fail("Duplicate JSON key");
            keys.insert(key);
            skipSpace();
            if (atEnd() || m_text.at(m_pos) != u':')
                fail("Missing colon");
            ++m_pos;
            scanValue(depth + 1);
            skipSpace();
            if (atEnd())
                fail("Truncated object");
            const QChar next = m_text.at(m_pos++);
            if (next == u'}')
                return;
            if (next != u',')
                fail("Invalid object separator");
        }
    }

    void scanArray(int depth)
    {
        ++m_pos;
        skipSpace();
        if (!atEnd() && m_text.at(m_pos) == u']') {
            ++m_pos;
            return;
        }
        for (;;) {
            scanValue(depth + 1);
            skipSpace();
            if (atEnd())
                fail("Truncated array");
            const QChar next = m_text.at(m_pos++);
            if (next == u']')
                return;
            if (next != u',')
                fail("Invalid array separator");
        }
    }

    QString scanString()
    {
        skipSpace();
        if (atEnd() || m_text.at(m_pos) != u'"')
            fail("Expected JSON string");
        const qsizetype start = m_pos++;
        for (;;) {
            if (atEnd())
                fail("Unterminated JSON string");
            const QChar c = m_text.at(m_pos);
            if (c == u'\\') {
                if (m_pos + 1 >= m_text.size())
                    fail("Truncated escape");
                // Steps over the escaped character too, so an escaped quote does not end the
                // string; the hex digits of a Unicode escape then pass as plain characters.
                m_pos += 2;
                continue;
            }
            ++m_pos;
            if (c == u'"')
                break;
        }
        const QString token = m_text.mid(start, m_pos - start);
        QJsonParseError error;
        // As the only element of an array the token, quotes included, can be decoded by Qt's own
        // parser, escapes and all.
        const QJsonDocument wrapped = QJsonDocument::fromJson(QString(u'[' + token + u']').toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1
            || !wrapped.array().at(0).isString())
            fail("Invalid JSON string");
        return wrapped.array().at(0).toString();
    }

    // Stops on the separator without taking it, so that the calling object or array reads it.
    void skipScalar()
    {
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos);
            if (c == u',' || c == u']' || c == u'}')
                return;
            ++m_pos;
        }
    }

    // A reference: the text must outlive the scanner.
    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

QJsonObject readStrictObject(const QByteArray &bytes, qint64 maxBytes)
{
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        fail("Invalid metadata size");

    // Stateless makes a sequence cut off at the end an error instead of a remainder kept for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on this conversion to QString; hasError() means nothing before it.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        fail("Invalid UTF8");

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        fail("Invalid metadata JSON");

    Scanner scanner(text);
    scanner.scanValue(0);
    scanner.skipSpace();
    if (!scanner.atEnd())
        fail("Trailing JSON data");
    return document.object();
}

void requireExactKeys(const QJsonObject &object, const QStringList &required, const QStringList &optional)
{
    switch (checkKeys(object, required, optional)) {
    case KeyCheck::Exact:
        return;
    case KeyCheck::Missing:
        // fail() throws, so this case does not run into the next.
        fail("Missing metadata field");
    case KeyCheck::Unknown:
        fail("Unknown metadata field");
    }
}

qint64 requireIntegerField(const QJsonValue &value, qint64 min, qint64 max)
{
    if (value.type() != QJsonValue::Double)
        fail("Invalid integer metadata");
    const double number = value.toDouble();
    // Checked before the cast, since converting an out-of-range double to an integer is undefined.
    // With bounds 0 and 10, the value 10 passes while 11 and 2.5 fail.
    if (!std::isfinite(number) || number < double(min) || number > double(max)
        || number != std::floor(number))
        fail("Invalid integer metadata");
    return qint64(number);
}

} // namespace TobrinCore
