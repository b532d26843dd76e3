/*
 * Builds each tune in memory by adding decaying sine and noise voices into one mono buffer of
 * doubles. The tune functions place notes in beats, kBeat turns those into seconds, and the mixer
 * turns seconds into sample positions. Loudness is settled only at the end, when the finished
 * buffer is scaled to its own peak, faded at both ends and written as 16-bit samples. Encoding is
 * a separate step that passes the raw bytes through ffmpeg by way of a temporary folder.
 */
#include "tools/content/tunes.h"
#include "core/fail.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace TobrinContent {

namespace {

constexpr double kBeat = 0.5; // 120 beats a minute, matching the dance frames

struct Note
{
    // Counted from the start of the tune: beat 5 begins at 5 * 0.5 = 2.5 seconds.
    double beat;
    double length; // in beats
    int midi;
};

// Equal temperament around note 69 at 440 Hz: twelve steps double the frequency, so 81 gives 880
// and 57 gives 220.
double hz(int midi)
{
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// A buffer of fixed length that voices add to. Voices may overlap freely, and whatever runs past
// the end is cut. The noise state carries over from one call to the next, so reordering noisy
// voices changes the output.
class Mix
{
public:
    explicit Mix(double seconds)
        : m_samples(size_t(std::lround(seconds * kSampleRate)), 0.0)
    { }

    size_t size() const { return m_samples.size(); }

    // The overtones at four and two times f die away faster than the body, so the note starts
    // bright and ends close to a plain sine. The extra 0.6 seconds leave room for the release,
    // which is down to about 0.005 by then.
    void pluck(double at, double len, double f, double amp)
    {
        render(at, len + 0.6, [&](double t) {
            const double attack = std::min(1.0, t / 0.004);
            const double body = std::exp(-t * 4.5) * std::sin(2 * M_PI * f * t);
            const double knock = 0.28 * std::exp(-t * 22) * std::sin(2 * M_PI * 4 * f * t);
            const double warm = 0.12 * std::exp(-t * 7) * std::sin(2 * M_PI * 2 * f * t);
            // Starts at exactly 1 when t reaches len, so the level does not jump where the release
            // sets in.
            const double release = t > len ? std::exp(-(t - len) * 9) : 1.0;
            return amp * attack * release * (body + knock + warm);
        });
    }

    void bell(double at, double len, double f, double amp)
    {
        render(at, len + 0.9, [&](double t) {
            const double attack = std::min(1.0, t / 0.002);
            // The upper partials are not whole multiples of f, which gives the metallic ring.
            const double v = std::exp(-t * 3.2) * std::sin(2 * M_PI * f * t)
                + 0.35 * std::exp(-t * 7) * std::sin(2 * M_PI * 2.76 * f * t)
                + 0.12 * std::exp(-t * 12) * std::sin(2 * M_PI * 5.4 * f * t);
            const double release = t > len ? std::exp(-(t - len) * 6) : 1.0;
            return amp * attack * release * v;
        });
    }

    void bass(double at, double len, double f, double amp)
    {
        render(at, len + 0.2, [&](double t) {
            const double attack = std::min(1.0, t / 0.01);
            const double release = t > len ? std::exp(-(t - len) * 20) : 1.0;
            const double v = std::sin(2 * M_PI * f * t) + 0.25 * std::sin(2 * M_PI * 2 * f * t);
            return amp * attack * release * std::exp(-t * 2.5) * v;
        });
    }

    void kick(double at, double amp)
    {
        double phase = 0;
        render(at, 0.25, [&](double t) {
            // The pitch drops from 130 Hz towards 50. Because it changes with every sample, the
            // phase is summed step by step; sin(2 * pi * f * t) would bend the pitch wrongly.
            const double f = 50 + 80 * std::exp(-t * 30);
            phase += 2 * M_PI * f / kSampleRate;
            return amp * std::exp(-t * 18) * std::sin(phase);
        });
    }

    void noise(double at, double len, double decay, double amp)
    {
        double last = 0;
        render(at, len, [&](double t) {
            const double n = nextNoise();
            const double hp = n - last; // a crude high pass keeps it crisp
            last = n;
            return amp * std::exp(-t * decay) * hp;
        });
    }

    void clap(double at, double amp)
    {
        // Three overlapping bursts, at 0, 11 and 22 ms, are heard as one ragged clap.
        for (int i = 0; i < 3; ++i)
            noise(at + i * 0.011, 0.12, 38, amp);
    }

    QByteArray toPcm()
    {
        // Not zero, so that a silent buffer does not divide by zero below.
        double peak = 1e-9;
        for (double v : m_samples)
            peak = std::max(peak, std::abs(v));
        // The loudest sample becomes 0.6, or 19660 of 32767 outside the fades. The voices'
        // amplitudes therefore matter only relative to each other within a tune.
        const double gain = 0.6 / peak; // a companion, not an alarm
        const size_t n = m_samples.size();
        // 220 samples, about 5 ms; the fade out is 1764 samples, 40 ms. Both keep the ends from
        // clicking.
        const size_t fadeIn = kSampleRate / 200;
        const size_t fadeOut = kSampleRate / 25;
        QByteArray pcm(qsizetype(n * 2), Qt::Uninitialized);
        for (size_t i = 0; i < n; ++i) {
            double v = m_samples[i] * gain;
            if (i < fadeIn)
                v *= double(i) / fadeIn;
            // Written as a sum because n - fadeOut would wrap around for a buffer shorter than the
            // fade.
            if (i + fadeOut > n)
                v *= double(n - i) / fadeOut;
            const qint16 s = qint16(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
            // Low byte first whatever the host's byte order, as the s16le format given to ffmpeg
            // demands.
            pcm[qsizetype(2 * i)] = char(s & 0xff);
            pcm[qsizetype(2 * i + 1)] = char((s >> 8) & 0xff);
        }
        return pcm;
    }

private:
    // Calls fn once per sample in rising order, with the time since the voice began. The kick's
    // phase and the noise filter keep state between calls and depend on that order.
    template<typename Fn> void render(double at, double len, Fn fn)
    {
        const size_t start = size_t(std::lround(at * kSampleRate));
        const size_t count = size_t(std::lround(len * kSampleRate));
        for (size_t i = 0; i < count && start + i < m_samples.size(); ++i)
            m_samples[start + i] += fn(double(i) / kSampleRate);
    }

    // Xorshift from a fixed seed, so every Mix yields the same sequence. The state must never be
    // zero, or it would stay zero. The low 16 bits map to -1.0 up to just under 1.0.
    double nextNoise()
    {
        m_noise ^= m_noise << 13;
        m_noise ^= m_noise >> 17;
        m_noise ^= m_noise << 5;
        return (m_noise & 0xffff) / 32768.0 - 1.0;
    }

    std::vector<double> m_samples;
    quint32 m_noise = 0x2545f491u;
};

// Six beats, three seconds. The light variant plays the melody on bells an octave higher, softens
// bass and noise, and leaves out the kick.
void beanBounce(Mix &mix, bool light)
{
    static const Note melody[] = {
        {0, .5, 72}, {.5, .5, 76},  {1, .5, 79}, {1.5, .5, 76}, {2, .5, 81}, {2.5, .5, 79},
        {3, .5, 77}, {3.5, .5, 74}, {4, .5, 76}, {4.5, .5, 79}, {5, 1, 84},
    };
    static const int bassLine[] = {48, 43, 45, 43, 48, 36};
    for (const Note &n : melody) {
        if (light)
            mix.bell(n.beat * kBeat, n.length * kBeat, hz(n.midi + 12), 0.30);
        else
            mix.pluck(n.beat * kBeat, n.length * kBeat, hz(n.midi), 0.45);
    }
    for (int b = 0; b < 6; ++b) {
        mix.bass(b * kBeat, kBeat * 0.9, hz(bassLine[b]), light ? 0.18 : 0.35);
        if (!light)
            mix.kick(b * kBeat, 0.45);
        // Half a beat late, so it falls between the bass notes.
        mix.noise(b * kBeat + kBeat / 2, 0.08, 60, light ? 0.05 : 0.09);
    }
    // A soft chord under the last note.
    for (int m : {60, 64, 67})
        mix.pluck(5 * kBeat, kBeat, hz(m + (light ? 12 : 0)), 0.15);
}

void sway(Mix &mix)
{
    static const Note melody[] = {
        // Sway.
        {0, 1, 74},
        {1, .5, 71},
        {1.5, .5, 72},
        {2, 1, 74},
        {3, 1, 79},
        {4, .5, 78},
        {4.5, .5, 76},
        {5, 1, 74},
        // Hop and clap.
        {6, .5, 71},
        {6.5, .5, 74},
        {7, .5, 79},
        {7.5, .5, 74},
        {8, .5, 72},
        {8.5, .5, 76},
        {9, .5, 79},
        {9.5, .5, 76},
        {10, .5, 74},
        {10.5, .5, 78},
        {11, 1, 81},
        // Turns.
        {12, .5, 67},
        {12.5, .5, 71},
        {13, .5, 74},
        {13.5, .5, 79},
        {14, .5, 83},
        {14.5, .5, 79},
        {15, .5, 76},
        {15.5, .5, 72},
        {16, .5, 74},
        {16.5, .5, 78},
        {17, .5, 81},
        {17.5, .5, 86},
        // Finale.
        {18, .5, 79},
        {18.5, .5, 81},
        {19, .5, 83},
        {19.5, .5, 81},
        {20, .5, 79},
        {20.5, .5, 76},
        {21, .5, 74},
        {21.5, .5, 76},
        {22, .5, 78},
        {22.5, .5, 81},
        {23, 1.75, 79},
    };
    static const int roots[] = {43, 48, 50, 43};
    for (const Note &n : melody)
        mix.pluck(n.beat * kBeat, n.length * kBeat, hz(n.midi), 0.42);
    for (int b = 0; b < 23; ++b) {
        // Each root holds for two beats: beats 0 and 1 take 43, 2 and 3 take 48, and beat 8 starts
        // over at 43.
        mix.bass(b * kBeat, kBeat * 0.9, hz(roots[(b / 2) % 4]), 0.32);
        // The kick enters with the hop at beat 6 and grows louder at the finale, beat 18.
        if (b >= 6)
            mix.kick(b * kBeat, b >= 18 ? 0.5 : 0.35);
        mix.noise(b * kBeat + kBeat / 2, 0.07, 60, 0.08);
        // Claps on beats 7, 9 and 11 only.
        if (b >= 6 && b < 12 && b % 2 == 1)
            mix.clap(b * kBeat, 0.22);
    }
    // The loop stops before beat 23 so that the closing bass can last 1.75 beats, as long as the
    // last melody note. The tune's notes end at beat 24.75, or 12.375 seconds, before their
    // release.
    mix.bass(23 * kBeat, 1.75 * kBeat, hz(43), 0.4);
    mix.kick(23 * kBeat, 0.5);
    for (int m : {67, 71, 74})
        mix.pluck(23 * kBeat, 1.75 * kBeat, hz(m), 0.16);
}

} // namespace

// The length does not stretch the tune: a shorter one cuts it off, a longer one ends in silence.
QByteArray synthesize(Tune tune, double seconds)
{
    Mix mix(seconds);
    switch (tune) {
    case Tune::BeanBounce:
        beanBounce(mix, false);
        break;
    case Tune::BeanBounceLight:
        beanBounce(mix, true);
        break;
    case Tune::Sway:
        sway(mix);
        break;
    }
    return mix.toPcm();
}

QByteArray encodeM4a(const QString &ffmpeg, const QByteArray &pcm)
{
    // Removes the folder and both files on every way out, so the result has to be read into memory
    // before returning.
    QTemporaryDir dir;
    if (!dir.isValid())
        TobrinCore::fail("cannot create a temporary folder");
    const QString in = dir.filePath(QStringLiteral("tune.pcm"));
    const QString out = dir.filePath(QStringLiteral("tune.m4a"));
    QFile raw(in);
    if (!raw.open(QIODevice::WriteOnly) || raw.write(pcm) != pcm.size())
        TobrinCore::fail("cannot write PCM");
    // Flushes what QFile still buffers before ffmpeg opens the file.
    raw.close();
    QProcess proc;
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Raw PCM has no header, so format, rate and channel count must stand before the input they
    // describe. Dropped metadata, the bitexact flags and a single thread keep varying data out of
    // the result.
    proc.start(ffmpeg,
               {
                   QStringLiteral("-nostdin"),
                   QStringLiteral("-hide_banner"),
                   QStringLiteral("-loglevel"),
                   QStringLiteral("error"),
                   QStringLiteral("-f"),
                   QStringLiteral("s16le"),
                   QStringLiteral("-ar"),
                   QString::number(kSampleRate),
                   QStringLiteral("-ac"),
                   QStringLiteral("1"),
                   QStringLiteral("-i"),
                   in,
                   QStringLiteral("-map"),
                   QStringLiteral("0:a"),
                   QStringLiteral("-map_metadata"),
                   QStringLiteral("-1"),
                   QStringLiteral("-c:a"),
                   QStringLiteral("aac"),
                   QStringLiteral("-b:a"),
                   QStringLiteral("128k"),
                   QStringLiteral("-threads"),
                   QStringLiteral("1"),
                   QStringLiteral("-fflags"),
                   QStringLiteral("+bitexact"),
                   QStringLiteral("-flags:a"),
                   QStringLiteral("+bitexact"),
                   QStringLiteral("-movflags"),
                   QStringLiteral("+faststart"),
                   QStringLiteral("-f"),
                   QStringLiteral("mp4"),
                   QStringLiteral("-y"),
                   out,
               });
    // Also false when ffmpeg could not be started or runs longer than two minutes. The exit code
    // means something only after a normal exit.
    if (!proc.waitForFinished(120000) || proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        TobrinCore::fail("ffmpeg failed to encode a tune");
    QFile result(out);
    if (!result.open(QIODevice::ReadOnly))
        TobrinCore::fail("ffmpeg wrote no tune");
    const QByteArray bytes = result.readAll();
    if (bytes.isEmpty())
        TobrinCore::fail("ffmpeg wrote an empty tune");
    return bytes;
}

} // namespace TobrinContent
