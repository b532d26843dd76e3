#pragma once

#include "bench/stats.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The benchmark's figures: collected per run, summarised over the repeats,
// judged against their goals and written as a table and as JSON.
namespace TobrinBench {

struct Goal
{
    enum Kind {
        None,
        AtMost,
        RatioAtMost
    };
    Kind kind = None;
    double limit = 0;

    QString text() const;
    std::optional<bool> met(const QList<double> &ours, const std::optional<Spread> &reference) const;
};

struct Figure
{
    QString key; // "idle.cpu"
    QString scenario;
    QString label;
    QString unit;
    Goal goal;
    QList<double> ours;
    QList<double> reference; // empty when the reference has no such figure
    QString unmeasured;      // why this run could not measure it at all
};

class Report
{
public:
    // Declares a figure; its samples come through add().
    void declare(const QString &key, const QString &scenario, const QString &label, const QString &unit,
                 Goal goal = {}, bool withReference = false);
    void add(const QString &key, double ours);
    void addReference(const QString &key, double reference);
    // This run cannot measure the figure, and says why; it does not count as missing.
    void setUnmeasured(const QString &key, const QString &why);

    QString table() const; // Markdown
    QJsonObject toJson(const QJsonObject &machine, const QJsonObject &settings) const;
    // Figures that were declared but got no samples.
    QStringList missing() const;
    // The declared figures that the written results lack (or hold as no
    // number), but for those the run could not measure.
    QStringList missingIn(const QJsonObject &results) const;

private:
    Figure *find(const QString &key);
    QList<Figure> m_figures;
    QList<bool> m_withReference;
};

} // namespace TobrinBench
