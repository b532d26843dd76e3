/*
 * Collects benchmark samples under declared keys and turns them into a Markdown table, a JSON
 * document and lists of gaps. declare() must come first, since add(), addReference() and
 * setUnmeasured() look their key up through find(), which ends the program on an unknown one.
 * Samples stay raw until output, when table() and toJson() each summarise them, form the ratio of
 * medians and ask the goal for a verdict. An absent value travels as an empty optional and ends as
 * a blank cell or a JSON null, so it cannot be taken for zero.
 */
#include "bench/report.h"

#include <QJsonArray>

#include <algorithm>

namespace TobrinBench {

namespace {

// Four significant digits without trailing zeros: 0.8 stays "0.8" and 120 stays "120".
QString limitText(double value)
{
    return QString::number(value, 'g', 4);
}

QString number(double value)
{
    const double magnitude = std::abs(value);
    // Fewer decimals as the value grows: 3.14159 gives 3.14, 42.27 gives 42.3 and 137.6 gives 138.
    // The choice uses the size before rounding, so 99.96 prints as 100.0.
    return QString::number(value, 'f', magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2);
}

QString spreadText(const Spread &spread)
{
    return QStringLiteral("%1 (%2–%3)").arg(number(spread.median), number(spread.min), number(spread.max));
}

std::optional<Spread> referenceOf(const Figure &figure)
{
    if (figure.reference.isEmpty())
        return std::nullopt;
    return Spread::of(figure.reference);
}

std::optional<double> ratioOf(const Spread &ours, const std::optional<Spread> &reference)
{
    // A reference median of zero has no ratio, which leaves a relative goal unjudged.
    if (!reference || reference->median == 0)
        return std::nullopt;
    return ours.median / reference->median;
}

} // namespace

QString Goal::text() const
{
    switch (kind) {
    case AtMost:
        return QStringLiteral("≤ %1").arg(limitText(limit));
    case RatioAtMost:
        return QStringLiteral("≤ %1 × ref").arg(limitText(limit));
    case None:
        break;
    }
    return {};
}

// Judges the median, so a single slow run need not miss the goal. An empty result means there was
// nothing to judge: no samples, no usable reference or no goal. It is not a miss.
std::optional<bool> Goal::met(const QList<double> &samples, const std::optional<Spread> &reference) const
{
    if (samples.isEmpty())
        return std::nullopt;
    const Spread ours = Spread::of(samples);
    switch (kind) {
    case AtMost:
        return ours.median <= limit;
    case RatioAtMost:
        if (const std::optional<double> ratio = ratioOf(ours, reference))
            return *ratio <= limit;
        return std::nullopt;
    case None:
        break;
    }
    return std::nullopt;
}

void Report::declare(const QString &key, const QString &scenario, const QString &label, const QString &unit,
                     Goal goal, bool withReference)
{
    m_figures.append(Figure{key, scenario, label, unit, goal, {}, {}, {}});
    // Runs parallel to m_figures: both lists grow here together, and missing(), toJson() and
    // missingIn() read them by the same index.
    m_withReference.append(withReference);
}

// The pointer leads into m_figures, so it must not be kept across a declare(), which may move the
// figures. It is not null, because an unknown key ends the program; callers use it unchecked.
Figure *Report::find(const QString &key)
{
    for (Figure &figure : m_figures) {
        if (figure.key == key)
            return &figure;
    }
    qFatal("Undeclared benchmark figure %s", qPrintable(key));
}

void Report::add(const QString &key, double ours)
{
    find(key)->ours.append(ours);
}

void Report::addReference(const QString &key, double reference)
{
    find(key)->reference.append(reference);
}

void Report::setUnmeasured(const QString &key, const QString &why)
{
    find(key)->unmeasured = why;
}

QStringList Report::missing() const
{
    QStringList missing;
    for (qsizetype i = 0; i < m_figures.size(); ++i) {
        const Figure &figure = m_figures.at(i);
        // A figure declared with a reference is missing when either side has no samples; one with
        // a stated reason is left out even if it has none.
        if (figure.unmeasured.isEmpty()
            && (figure.ours.isEmpty() || (m_withReference.at(i) && figure.reference.isEmpty())))
            missing.append(figure.key);
    }
    return missing;
}

QString Report::table() const
{
    QList<QStringList> rows{{QStringLiteral("scenario"), QStringLiteral("figure"),
                             QStringLiteral("ours: median (min–max)"), QStringLiteral("reference"),
                             QStringLiteral("ratio"), QStringLiteral("goal")}};
    for (const Figure &figure : m_figures) {
        const Spread ours = Spread::of(figure.ours);
        const std::optional<Spread> reference = referenceOf(figure);
        // The emptiness test keeps the spread of an empty list out of the ratio; the cell below
        // tests again and prints a dash.
        const std::optional<double> ratio = figure.ours.isEmpty() ? std::nullopt : ratioOf(ours, reference);
        const std::optional<bool> met = figure.goal.met(figure.ours, reference);
        QString goal = figure.goal.text();
        if (met)
            goal += *met ? QStringLiteral(" ✓") : QStringLiteral(" ✗ missed");
        const QString label = figure.unit.isEmpty()
            ? figure.label
            : QStringLiteral("%1 (%2)").arg(figure.label, figure.unit);
        rows.append({figure.scenario, label, figure.ours.isEmpty() ? QStringLiteral("–") : spreadText(ours),
                     reference ? spreadText(*reference) : QString(),
                     ratio ? QStringLiteral("%1×").arg(number(*ratio)) : QString(), goal});
    }
    // The header row sets the number of columns, so a row must not have more cells than it. Widths
    // count UTF-16 units, not the width on screen.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row.at(c).size());
    }
    QString out;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QStringList cells;
        for (qsizetype c = 0; c < rows.at(r).size(); ++c)
            cells.append(rows.at(r).at(c).leftJustified(widths.at(c)));
        out += QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
        if (r == 0) {
            QStringList rule;
            for (const qsizetype width : widths)
                rule.append(QString(width, u'-'));
            // The rule replaces each space of a normal row with a dash, so its bars stand under
            // those of the header.
            out += QStringLiteral("|-") + rule.join(QStringLiteral("-|-")) + QStringLiteral("-|\n");
        }
    }
    for (const Figure &figure : m_figures) {
        if (!figure.unmeasured.isEmpty())
            out += QStringLiteral("\nNot measured: %1, %2: %3")
                       .arg(figure.scenario, figure.label, figure.unmeasured);
    }
    return out;
}

// Writes figures in the order of their declaration. The keys stay present even without a value,
// which is then null, so a reader can tell an unmeasured figure from a misspelt key.
QJsonObject Report::toJson(const QJsonObject &machine, const QJsonObject &settings) const
{
    QJsonArray figures;
    for (qsizetype i = 0; i < m_figures.size(); ++i) {
        const Figure &figure = m_figures.at(i);
        const Spread ours = Spread::of(figure.ours);
        const std::optional<Spread> reference = referenceOf(figure);
        const std::optional<double> ratio = figure.ours.isEmpty() ? std::nullopt : ratioOf(ours, reference);
        const std::optional<bool> met = figure.goal.met(figure.ours, reference);
        QJsonArray samples;
        for (const double value : figure.ours)
            samples.append(value);
        figures.append(QJsonObject{
            {QStringLiteral("key"), figure.key},
            {QStringLiteral("scenario"), figure.scenario},
            {QStringLiteral("figure"), figure.label},
            {QStringLiteral("unit"), figure.unit},
            {QStringLiteral("ours"), figure.ours.isEmpty() ? QJsonValue() : QJsonValue(ours.toJson())},
            {QStringLiteral("samples"), samples},
            {QStringLiteral("hasReference"), m_withReference.at(i)},
            {QStringLiteral("reference"), reference ? QJsonValue(reference->toJson()) : QJsonValue()},
            {QStringLiteral("ratio"), ratio ? QJsonValue(*ratio) : QJsonValue()},
            {QStringLiteral("goal"),
             figure.goal.text().isEmpty() ? QJsonValue() : QJsonValue(figure.goal.text())},
            {QStringLiteral("goalMet"), met ? QJsonValue(*met) : QJsonValue()},
            {QStringLiteral("unmeasured"),
             figure.unmeasured.isEmpty() ? QJsonValue() : QJsonValue(figure.unmeasured)},
        });
    }
    return {{QStringLiteral("schema"), QStringLiteral("tobrin-bench/v1")},
            {QStringLiteral("machine"), machine},
            {QStringLiteral("settings"), settings},
            {QStringLiteral("figures"), figures}};
}

QStringList Report::missingIn(const QJsonObject &results) const
{
    // If a key occurs twice in the results, the later entry counts. A key that is not there gives
    // an empty object below, which fails the spread test and is reported.
    QMap<QString, QJsonObject> byKey;
    for (const QJsonValue &value : results.value(QStringLiteral("figures")).toArray())
        byKey.insert(value[QStringLiteral("key")].toString(), value.toObject());
    // The three numbers must be present as numbers; null does not pass. JSON text has no form for
    // infinity or NaN, and Qt writes those as null, so they are caught here too.
    const auto isSpread = [](const QJsonValue &value) {
        return value[QStringLiteral("median")].isDouble() && value[QStringLiteral("min")].isDouble()
            && value[QStringLiteral("max")].isDouble();
    };
    QStringList problems;
    for (qsizetype i = 0; i < m_figures.size(); ++i) {
        const QJsonObject figure = byKey.value(m_figures.at(i).key);
        // toJson() writes a string here when a reason was set and null otherwise, so the type
        // alone tells the two apart.
        if (figure.value(QStringLiteral("unmeasured")).isString())
            continue;
        if (!isSpread(figure.value(QStringLiteral("ours")))
            || (m_withReference.at(i) && !isSpread(figure.value(QStringLiteral("reference")))))
            problems.append(m_figures.at(i).key);
    }
    return problems;
}

} // namespace TobrinBench
