/*
 * Parses a metadata document into a JSON object and throws std::runtime_error on input that breaks
 * its stricter rules. The bytes are bounded in size, checked as UTF-8 and parsed by Qt, then the
 * decoded text is walked once more by a scanner that refuses repeated keys and deep nesting. The
 * field checks work on the returned object and its values and throw the same way, so a caller
 * needs one handler for all of them.
 */
#include "strictjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QStringDecoder>

#include <cmath>
#include <stdexcept>

namespace TobrinResources {

namespace {

// Depth counts from 0 at the root, so a value at depth 64 passes and one at 65 is refused.
constexpr int maxDepth = 64;

[[noreturn]] void refuse(const char *message)
{
    throw std::runtime_error(message);
}

// A second pass over text that Qt's parser already accepted, to catch what
// that parser lets through: duplicate keys and excessive nesting.
class Scanner
{
public:
    // Keeps only a reference, so the text must outlive the scanner.
    explicit Scanner(const QString &text)
        : m_text(text)
    { }

    // Reads one value and moves the cursor past it. In {"a":[1]} the object is at depth 0, the
    // array at 1 and the number at 2; the check on entry bounds the recursion.
    void scanValue(int depth)
    {
        if (depth > maxDepth)
            refuse("JSON nesting exceeds bound");
        skipSpace();
        if (atEnd())
            refuse("Missing JSON value");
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
        QSet<QString> keys;
        for (;;) {
            const QString key = scanString();
            if (keys.contains(key))
                refuse("Duplicate JSON key");
            keys.insert(key);
            skipSpace();
            if (atEnd() || m_text.at(m_pos) != u':')
                refuse("Missing colon");
            ++m_pos;
            scanValue(depth + 1);
            skipSpace();
            if (atEnd())
                refuse("Truncated object");
            const QChar next = m_text.at(m_pos++);
            if (next == u'}')
                return;
            if (next != u',')
                refuse("Invalid object separator");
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
                refuse("Truncated array");
            const QChar next = m_text.at(m_pos++);
            if (next == u']')
                return;
            if (next != u',')
                refuse("Invalid array separator");
        }
    }

    QString scanString()
    {
        skipSpace();
        if (atEnd() || m_text.at(m_pos) != u'"')
            refuse("Expected JSON string");
        const qsizetype start = m_pos++;
        for (;;) {
            if (atEnd())
                refuse("Unterminated JSON string");
            const QChar c = m_text.at(m_pos);
            if (c == u'\\') {
                if (m_pos + 1 >= m_text.size())
                    refuse("Truncated escape");
                m_pos += 2;
                continue;
            }
            ++m_pos;
            if (c == u'"')
                break;
        }
        const QString token = m_text.mid(start, m_pos - start);
        QJsonParseError error;
        // Qt decodes the token, quotes included, as the one element of an array, which resolves
        // its escapes as in the parsed document.
        const QJsonDocument wrapped = QJsonDocument::fromJson(QString(u'[' + token + u']').toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1
            || !wrapped.array().at(0).isString())
            refuse("Invalid JSON string");
        return wrapped.array().at(0).toString();
    }

    // Numbers, true, false and null need no check of their own here, because Qt has parsed the
    // text before the scan.
    void skipScalar()
    {
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos);
            if (c == u',' || c == u']' || c == u'}')
                return;
            ++m_pos;
        }
    }

    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

QJsonObject readStrictObject(const QByteArray &bytes, qint64 maxBytes)
{
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        refuse("Invalid metadata size");

    // Stateless makes a sequence cut off at the end an error instead of holding it back for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        refuse("Invalid UTF8");

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refuse("Invalid metadata JSON");

    Scanner scanner(text);
    scanner.scanValue(0);
    scanner.skipSpace();
    if (!scanner.atEnd())
        refuse("Trailing JSON data");
    return document.object();
}

// A key with a null value counts as present; an absent optional key is accepted.
void requireExactKeys(const QJsonObject &object, const QStringList &required, const QStringList &optional)
{
    for (const QString &name : required) {
        if (!object.contains(name))
            refuse("Missing metadata field");
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!required.contains(it.key()) && !optional.contains(it.key()))
            refuse("Unknown metadata field");
    }
}

// JSON numbers are read as doubles, so 5 and 5.0 both give 5 while 5.5 is refused. Both bounds are
// inclusive.
qint64 requireIntegerField(const QJsonValue &value, qint64 min, qint64 max)
{
    if (value.type() != QJsonValue::Double)
        refuse("Invalid integer metadata");
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < double(min) || number > double(max)
        || number != std::floor(number))
        refuse("Invalid integer metadata");
    return qint64(number);
}

} // namespace TobrinResources
