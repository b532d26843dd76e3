#pragma once

#include <QJsonObject>
#include <QList>

// Order statistics shared by the frame driver and the benchmark runner.
namespace TobrinBench {

// The value at fraction q (0..1) of the sorted samples, nearest rank; 0 when empty.
double percentile(QList<double> samples, double q);

// The median of repeated runs with their spread.
struct Spread
{
    double median = 0;
    double min = 0;
    double max = 0;

    static Spread of(const QList<double> &samples);
    QJsonObject toJson() const;
};

} // namespace TobrinBench
