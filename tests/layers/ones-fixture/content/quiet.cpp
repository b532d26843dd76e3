// Examples for layers.ones.examples: names in comments, strings and
// characters are not code, so nothing here may be reported.
#include <QString>

/* An old note: this once wrote through QSaveFile and did
   throw std::runtime_error("x"); like
   bool isCanonicalUuid(const QString &text) { return true; }
*/
const char *const kNote = "use QSaveFile? no: throw std::runtime_error(\"x\") is core's";
const char *const kRaw = R"(bool hasExactKeysOf(const QJsonObject &object) { ")"
                         "QSaveFile";
const char kQuote = '"';
constexpr int kBig = 65'536; /* QSaveFile */
const char kSlash = '/';

QString quietNote()
{
    return QString::fromLatin1(kNote) + QString::fromLatin1(kRaw) + QChar::fromLatin1(kQuote)
        + QString::number(kBig) + QChar::fromLatin1(kSlash);
}
