/*
 * Picks order statistics by rank from sorted samples, without interpolating, so a percentile or
 * median is a value that was really measured.
 */
#include "bench/stats.h"

#include <algorithm>
#include <cmath>

namespace TobrinBench {

double percentile(QList<double> samples, double q)
{
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // For four samples and q 0.5 the rank is 2, so index 1, the lower middle one; q 0 gives rank
    // 0, which the clamp below lifts to index 0.
    const auto rank = qsizetype(std::ceil(std::clamp(q, 0.0, 1.0) * double(samples.size())));
    return samples.at(std::clamp<qsizetype>(rank - 1, 0, samples.size() - 1));
}

Spread Spread::of(const QList<double> &samples)
{
    if (samples.isEmpty())
        return {};
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    return {percentile(samples, 0.5), *low, *high};
}

QJsonObject Spread::toJson() const
{
    return {{QStringLiteral("median"), median}, {QStringLiteral("min"), min}, {QStringLiteral("max"), max}};
}

} // namespace TobrinBench
