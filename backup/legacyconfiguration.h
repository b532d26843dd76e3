#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <functional>

// Reading the files an older edition of the program exported: its local
// configuration, personal backups and share packages. Everything here is a
// pure function over bytes or JSON values and never throws.
namespace TobrinBackup {

// What the shortcut migration gets out of an old file.
struct LegacyShortcutImport
{
    QJsonObject shortcuts; // the portable payload on success, else empty
    QString format;        // label of the recognised kind of file
    QString error;         // empty on success, else one user text
    bool ok() const { return !shortcuts.isEmpty(); }
};

LegacyShortcutImport parseLegacyConfiguration(const QByteArray &bytes);

// Converts the old shortcut and group records into the portable payload;
// on the first refused record the payload is empty and *error set.
QJsonObject convertLegacyShortcuts(const QJsonArray &items, const QJsonArray &groups, bool share,
                                   QString *error);

// Runs a reading that stops with core's fail and a user text: what it
// returns, or on a refusal an empty object and the text in *error (when
// given). Only std::runtime_error is a refusal.
QJsonObject readOrRefuse(QString *error, const std::function<QJsonObject()> &read);

// Section checks of the old configuration; nothing of them is adopted.
bool checkLegacyPreferences(const QJsonValue &value);
bool checkLegacyDevice(const QJsonValue &value);
bool checkLegacySchedule(const QJsonValue &value);

// Value rules of the old files.
namespace Legacy {
// 8-4-4-4-12 hexadecimal digits in either case, not nil: the lower-case
// text; anything else gives the empty text.
QString canonicalUuid(const QJsonValue &value);
bool isFiniteNumberWithin(const QJsonValue &value, double low, double high);
bool isWholeNumberWithin(const QJsonValue &value, double low, double high);
bool isPlainName(const QJsonValue &value, qsizetype maximum);
bool isPresent(const QJsonValue &value);
// The "createdAt" of an old package: seconds since the epoch, fractions
// allowed, up to the end of year 9999.
bool isPackageTime(const QJsonValue &value);
// The old-edition limit on every configuration file.
inline constexpr qsizetype maxConfigurationBytes = 8 * 1024 * 1024;
} // namespace Legacy

// Measures nesting and finds repeated keys (compared after decoding) over
// bytes the JSON parser has already accepted.
class JsonStructureScan
{
public:
    static constexpr int maxDepth = 64;
    explicit JsonStructureScan(const QByteArray &bytes)
        : m_bytes(bytes)
    { }
    // Whole-document check: a top-level object within the limits.
    bool scanDocument();
    void skipWhitespace();
    bool readKeyString(QString *key);
    bool scanValue(int depth);

private:
    bool scanObject(int depth);
    bool scanArray(int depth);
    // Past the comma or the closing byte after a member or element.
    bool stepPastSeparator(char close, bool *closed);
    bool atEnd() const { return m_pos >= m_bytes.size(); }
    char peek() const { return m_bytes.at(m_pos); }

    const QByteArray &m_bytes;
    qsizetype m_pos = 0;
};

} // namespace TobrinBackup
