/*
 * Matches text against regular expressions anchored at both ends, so a valid fragment inside
 * longer text, such as 64 of 65 hex digits, fails.
 */
#include "software/metadatarules_p.h"

#include <QRegularExpression>

namespace TobrinSoftware::Rules {

bool matchesWhole(const QString &text, const QString &pattern)
{
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(text).hasMatch();
}

bool isSha256Hex(const QString &text)
{
    return matchesWhole(text, QStringLiteral("[a-f0-9]{64}"));
}

} // namespace TobrinSoftware::Rules
