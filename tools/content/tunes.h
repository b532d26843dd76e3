#pragma once

#include <QByteArray>
#include <QString>

// Short dance tunes synthesized as 16-bit mono PCM and packed as AAC in M4A.
namespace TobrinContent {

inline constexpr int kSampleRate = 44100;

enum class Tune {
    BeanBounce,
    BeanBounceLight,
    Sway
};

// Exactly `seconds` long, rounded to whole samples.
QByteArray synthesize(Tune tune, double seconds);

// Encodes raw s16le mono PCM with ffmpeg; the flags keep the bytes reproducible.
// Throws std::runtime_error when ffmpeg fails.
QByteArray encodeM4a(const QString &ffmpeg, const QByteArray &pcm);

} // namespace TobrinContent
