#pragma once

#include <QByteArray>

namespace TobrinTest {

// A complete RIFF/WAVE file of 16-bit PCM holding a sine tone.
QByteArray wavBytes(int sampleRate = 8000, int channels = 1, int durationMs = 200, int frequencyHz = 440);

} // namespace TobrinTest
