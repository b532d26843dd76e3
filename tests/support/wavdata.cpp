/*
 * Writes a 44-byte header and then interleaved little-endian samples, with the sizes worked out
 * first because the header holds them.
 */
#include "wavdata.h"

#include <QtEndian>

#include <cmath>

namespace TobrinTest {

namespace {

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

QByteArray wavBytes(int sampleRate, int channels, int durationMs, int frequencyHz)
{
    // Multiplied in 64 bits before dividing: 8000 Hz for 200 ms gives 1600 frames, and in mono
    // 3200 data bytes.
    const quint32 frames = quint32(qint64(sampleRate) * durationMs / 1000);
    const quint32 dataBytes = frames * quint32(channels) * 2;
    QByteArray out;
    out.reserve(int(44 + dataBytes));
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36.
    appendLe32(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendLe32(out, 16);
    appendLe16(out, 1); // PCM
    appendLe16(out, quint16(channels));
    appendLe32(out, quint32(sampleRate));
    appendLe32(out, quint32(sampleRate * channels * 2));
    appendLe16(out, quint16(channels * 2));
    appendLe16(out, 16);
    out.append("data", 4);
    appendLe32(out, dataBytes);
    for (quint32 i = 0; i < frames; ++i) {
        const double phase = 2.0 * M_PI * frequencyHz * double(i) / sampleRate;
        // A peak of 12000 stays well inside the 16-bit limit of 32767.
        const auto sample = qint16(std::lround(std::sin(phase) * 12000.0));
        for (int c = 0; c < channels; ++c)
            appendLe16(out, quint16(sample));
    }
    return out;
}

} // namespace TobrinTest
