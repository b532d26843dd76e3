/*
 * Runs the benchmark's five scenarios and files their samples in a Report. declareFigures() must
 * run first, because it creates the keys that the run functions add to. Each run function repeats
 * its work settings.repeats times, starting programs in a Session, waiting through its X11 probe
 * until their windows show, and then measuring from outside: costs through /proc, flips and drags
 * through the X server. Helper programs deliver other figures as JSON through runJson(). A step
 * that fails prints a message or is passed over without adding a sample, so gaps surface later in
 * the report.
 */
#include "bench/scenarios.h"

#include "bench/cachedrelease.h"
#include "bench/procstats.h"
#include "bench/session.h"
#include "content/resourcegateway.h"
#include "shortcuts/nativetargets.h"
#include "shortcuts/shortcutstore.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "testing/releasebuilder.h"
#include "testing/testsigner.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <thread>

namespace TobrinBench {

namespace {

// Window titles as the programs set them.
const QString kPetTitle = QStringLiteral("豆团桌宠");
// This is also the beginning of the pet's title, so look-ups of the main window pass the pet's
// title as well, to tell the two apart.
const QString kMainTitle = QStringLiteral("豆团");
// Must stay equal to the title in the reference program's scene; otherwise startReference() waits
// out its whole time limit and reports that nothing showed.
const QString kReferenceTitle = QStringLiteral("Tobrin reference pet");
// Applies to each wait on its own, so startPet(), which waits twice, can take up to two minutes
// before it gives up.
constexpr int kStartTimeoutMs = 60'000;

// The format must hold exactly one %s and nothing else to fill in. Messages go to stderr and are
// flushed at once, so they appear while a long run is still going.
void say(const char *format, const QString &text)
{
    std::fprintf(stderr, format, qPrintable(text));
    std::fflush(stderr);
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double msBetween(qint64 fromNs, qint64 toNs)
{
    return double(toNs - fromNs) / 1e6;
}

QString program(const Settings &settings, const QString &name)
{
    return settings.binDir + u'/' + name;
}

// Runs a helper program to its end and returns its last line of output as JSON.
QJsonObject runJson(const QString &path, const QStringList &arguments, int timeoutMs)
{
    // An empty object stands for failure of any kind: a program that did not start, ran out of
    // time or returned an error code, or a last line that is no JSON object. Callers test for
    // emptiness or for the key they need, since reading an absent number would give 0.
    QProcess process;
    // Keeps the helper's messages on stderr out of the output that is parsed, and leaves them to
    // be quoted when it fails.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.start(path, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0) {
        say("bench: %s failed\n", path + u' ' + QString::fromLocal8Bit(process.readAllStandardError()));
        // Needed for a helper that ran out of time and is still working; without it the process
        // would go on and disturb the next measurement. For one that has already ended it does
        // nothing.
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    // Splitting gives at least one item even for empty output, so last() has something to return.
    return QJsonDocument::fromJson(lines.last()).object();
}

// The idle frames of the built-in pack for the reference pet, and its two
// modes: a PNG decoded at every flip, or every frame kept decoded.
struct ReferenceFrames
{
    // Holds the exported pictures and deletes them when the object goes, so it must outlive each
    // reference program that reads from it. The run functions therefore keep the frames for all
    // their repeats.
    QTemporaryDir dir;
    QStringList arguments;
    double fps = 0;

    QStringList keptDecoded() const { return arguments + QStringList{QStringLiteral("--keep-decoded")}; }
};

// Gives null when the export fails. The pet can still be measured then, but there is nothing to
// compare it with.
std::unique_ptr<ReferenceFrames> exportReferenceFrames(const Settings &settings)
{
    auto frames = std::make_unique<ReferenceFrames>();
    const QJsonObject info = runJson(program(settings, QStringLiteral("tobrin-bench-frames")),
                                     {QStringLiteral("--export-idle"), frames->dir.path()}, 120'000);
    if (info.isEmpty())
        return nullptr;
    frames->fps = info.value(QStringLiteral("fps")).toDouble();
    // The order is the one the reference program expects: folder, frame count, frames per second.
    // It refuses to start with fewer, and takes the mode switch as a fourth argument.
    frames->arguments = {frames->dir.path(), QString::number(info.value(QStringLiteral("frames")).toInt()),
                         QString::number(frames->fps)};
    return frames;
}

// Starts TobrinQt and waits until the main window is mapped and the pet shows
// a frame; the times from exec to both, in milliseconds.
struct Started
{
    double mainMs = 0;
    double petMs = 0;
};

std::optional<Started> startPet(const Settings &settings, Session &session)
{
    // The returned time is the zero point of both figures.
    const std::optional<qint64> at = session.launch(settings.petProgram);
    if (!at)
        return std::nullopt;
    X11Probe &probe = session.probe();
    const std::optional<qint64> main = pollUntil(
        [&] { return probe.mappedWindow(kMainTitle, kPetTitle) != 0; }, kStartTimeoutMs);
    // This wait begins after the main window's has ended, so petMs comes out no smaller than
    // mainMs. Being mapped is not enough: the window must also have painted content, or an empty
    // window would count as the first frame.
    const std::optional<qint64> pet = pollUntil(
        [&] {
            const uint32_t window = probe.mappedWindow(kPetTitle);
            return window && probe.painted(window);
        },
        kStartTimeoutMs);
    // Both times are needed; a start with one window showing gives no sample at all.
    if (!main || !pet) {
        say("bench: %s\n",
            QStringLiteral("TobrinQt did not show its main window and pet (see %1)")
                .arg(session.home().root.path()));
        return std::nullopt;
    }
    return Started{msBetween(*at, *main), msBetween(*at, *pet)};
}

// Closes the main window the way a window manager would; the pet stays.
bool closeMainWindow(Session &session)
{
    // The steps depend on their order: ask the window to close, wait up to ten seconds until it is
    // gone, then check that the pet is still mapped. The last test catches a program that quit
    // altogether, which would otherwise be measured as an idle pet.
    X11Probe &probe = session.probe();
    return session.requestClose(probe.mappedWindow(kMainTitle, kPetTitle))
        && pollUntil([&] { return probe.mappedWindow(kMainTitle, kPetTitle) == 0; }, 10'000).has_value()
        && probe.mappedWindow(kPetTitle) != 0;
}

// Times the start the same way as the pet's first frame in startPet(), up to a painted window, so
// that the two can be divided by each other. It has a single window, hence a single time.
std::optional<double> startReference(const Settings &settings, Session &session, const QStringList &arguments)
{
    const std::optional<qint64> at = session.launch(
        program(settings, QStringLiteral("tobrin-bench-reference")), arguments);
    if (!at)
        return std::nullopt;
    X11Probe &probe = session.probe();
    const std::optional<qint64> shown = pollUntil(
        [&] {
            const uint32_t window = probe.mappedWindow(kReferenceTitle);
            return window && probe.painted(window);
        },
        kStartTimeoutMs);
    if (!shown) {
        say("bench: %s\n",
            QStringLiteral("the reference pet did not show (see %1)").arg(session.home().root.path()));
        return std::nullopt;
    }
    return msBetween(*at, *shown);
}

// The rates cover the whole measurement, whereas memory and thread count come from the last sample
// in end and are not averaged.
struct Cost
{
    double cpu = 0;
    double wakeups = 0;
    double preemptions = 0;
    ProcSample end;
};

// How often the threads are read while a cost is measured: a thread that
// ends keeps the switches it had at its last reading.
constexpr int kThreadReadingMs = 20;

// Warms up, then measures the running program over the measurement time.
std::optional<Cost> measure(const Settings &settings, Session &session)
{
    // The wait comes before the first sample, so the work of starting up stays out of all the
    // rates.
    sleepMs(settings.warmupMs);
    const ProcSample from = readProcess(session.pid());
    SwitchTally tally(from);
    // Counted from the first sample's own time and not from the start of the loop, so the time
    // spent reading that sample belongs to the measurement.
    const qint64 end = from.atNs + qint64(settings.measureMs) * 1'000'000;
    ProcSample to = from;
    while (to.valid && to.atNs < end) {
        // Sleeps for the rest of the time, but between 1 and 20 ms: 50 ms left gives 20, 7.6 ms
        // left gives 7, and 0.4 ms left gives 1. The lower bound keeps the last stretch from
        // turning into a loop without sleep.
        sleepMs(int(std::clamp<qint64>((end - to.atNs) / 1'000'000, 1, kThreadReadingMs)));
        to = readProcess(session.pid());
        tally.add(to);
    }
    // An invalid first sample keeps the loop from running and ends here too. The last test covers
    // a program that stopped after its final reading.
    if (!from.valid || !to.valid || !session.running()) {
        say("bench: %s\n",
            QStringLiteral("the measured program ended early (see %1)").arg(session.home().root.path()));
        return std::nullopt;
    }
    return Cost{cpuPercent(from, to), tally.wakeupsPerSecond(), tally.preemptionsPerSecond(), to};
}

// The pet's idle cost, or one of the two references': the kept-decoded one is
// the floor the goals compare with, the other is shown beside it.
enum class Measured {
    Pet,
    KeptDecoded,
    DecodingEachFlip
};

void addCost(Report &report, const Cost &cost, Measured measured)
{
    // againstBoth marks figures that exist twice, once against each reference. The pet's value is
    // then filed under both keys, while a reference fills just its own. A cloudy 3 % of the pet
    // goes to idle.cpu and idle.cpuVsPng; the PNG reference goes to idle.cpuVsPng alone.
    const auto add = [&](const char *key, double value, bool againstBoth) {
        const QString name = QString::fromLatin1(key);
        const QString vsPng = name + QStringLiteral("VsPng");
        switch (measured) {
        case Measured::Pet:
            report.add(name, value);
            if (againstBoth)
                report.add(vsPng, value);
            break;
        case Measured::KeptDecoded:
            report.addReference(name, value);
            break;
        case Measured::DecodingEachFlip:
            if (againstBoth)
                report.addReference(vsPng, value);
            break;
        }
    };
    // A true here needs a matching "VsPng" key in declareFigures(); without one the report ends
    // the program on the first sample. CPU, wake-ups and RSS have such keys.
    add("idle.cpu", cost.cpu, true);
    add("idle.wakeups", cost.wakeups, true);
    add("idle.preemptions", cost.preemptions, false);
    add("idle.rss", cost.end.rssMiB, true);
    add("idle.pss", cost.end.pssMiB, false);
    add("idle.threads", cost.end.threads, false);
}

// Writes the farm atmosphere and motion settings into a fresh guest folder
// through the program's own stores, before the program starts.
bool prepareAtmosphere(const AppTest::IsolatedHome &home, const QString &weather, const QString &phase,
                       bool reduceMotion)
{
    home.environment(); // makes the folders
    const QString guest = home.guestFolder();
    // Opened first because the other two stores take the profile and pet ids from it. An unhealthy
    // store ends the preparation before any setting is written.
    TobrinStores::FarmStore farm(guest, QString(), QString());
    if (!farm.healthy())
        return false;
    TobrinStores::LocalTools tools(guest, farm.profileID(), farm.petInstanceID());
    TobrinStores::RoomSettings room(guest, farm.profileID(), farm.petInstanceID());
    // The first setting that cannot be saved stops the rest and fails the preparation, so a run
    // does not go on under the wrong weather or motion.
    return tools.setSetting(QStringLiteral("weather"), weather)
        && tools.setSetting(QStringLiteral("reduceMotion"), reduceMotion)
        && room.apply(QStringLiteral("fixed"), phase, QStringLiteral("standard"));
}

// The device key the program computes under the isolated home.
class IsolatedHomeTargets final : public TobrinShortcuts::NativeTargets
{
public:
    explicit IsolatedHomeTargets(QString home)
        : m_home(std::move(home))
    { }
    QString deviceKey() override
    {
        // Uses the home passed in, not that of the benchmark process. With another home the key
        // would differ from the one the started program computes.
        return TobrinShortcuts::computeDeviceKey(TobrinShortcuts::machineUniqueId(), m_home);
    }
    // Native targets play no part in the benchmark, which saves websites alone. This and
    // resolveTarget() report an error and return an empty value; both write to error untested, so
    // it must not be null.
    QVariantMap captureTarget(const QString &, const QString &, QString *error) override
    {
        *error = QStringLiteral("not in the benchmark");
        return {};
    }
    QUrl resolveTarget(const QString &, const QVariantMap &, QString *error) override
    {
        *error = QStringLiteral("not in the benchmark");
        return {};
    }

private:
    QString m_home;
};

// Saves website shortcuts through the program's own store into a fresh
// guest folder, before the program starts.
bool prepareShortcuts(const AppTest::IsolatedHome &home, int count)
{
    home.environment(); // makes the folders
    const QString guest = home.guestFolder();
    TobrinStores::FarmStore farm(guest, QString(), QString());
    if (!farm.healthy())
        return false;
    TobrinShortcuts::ShortcutStore store(guest, farm.profileID(), farm.petInstanceID(),
                                         std::make_shared<IsolatedHomeTargets>(home.home()), nullptr,
                                         TobrinShortcuts::ShortcutStore::Clock{});
    // Stops early once the store is no longer healthy; the count check after the loop then turns
    // that into a failure. Names and pages are numbered from 1, so no two shortcuts are alike.
    for (int i = 0; i < count && store.healthy(); ++i) {
        if (!store.saveShortcut(QString(), QStringLiteral("网站 %1").arg(i + 1), QStringLiteral("website"),
                                QStringLiteral("https://example.com/page-%1").arg(i + 1), QString(), i < 6))
            return false;
    }
    // Compares the store's own count with the wanted one, so shortcuts that were dropped or merged
    // make the preparation fail instead of quietly timing a smaller set.
    return store.items().size() == count;
}

// A cache holding the built-in content as the current release, signed with
// the key the program trusts, written into a fresh data folder before the
// program first starts; the release id, or nothing.
std::optional<QString> prepareCachedRelease(const Settings &settings, const AppTest::IsolatedHome &home)
{
    home.environment(); // makes the folders
    // The key must be the partner of the one the measured program was built to trust. Nothing here
    // can check that; openedCachedRelease() finds out once the program runs.
    const TobrinTest::TestSigner signer(settings.contentKeyPem);
    try {
        const TobrinUpdates::ResourceGateway gateway;
        const auto release = TobrinTest::ReleaseBuilder::fromBundle(signer, settings.bundleDir);
        writeCurrentRelease(release, programCacheOptions(home.dataHome()), signer.publicKey(),
                            gateway.openSession());
        return release.releaseId();
    } catch (const std::exception &e) {
        // An exception while building or writing the release becomes a message and an empty
        // result, so one failed preparation does not end the whole benchmark.
        say("bench: could not prepare a cached release: %s\n", QString::fromLocal8Bit(e.what()));
        return std::nullopt;
    }
}

// Whether the running program opened the cached release: it holds a lease.
bool openedCachedRelease(Session &session, const QString &releaseId)
{
    const auto options = programCacheOptions(session.home().dataHome());
    // The lease may be taken some time after the windows show, so this waits up to twenty seconds
    // instead of looking once.
    return pollUntil([&] { return releaseLeased(options, releaseId); }, 20'000).has_value();
}

// When the pet window shows a new picture, watched from outside the program
// over the measurement time, in monotonic nanoseconds.
QList<qint64> presentedFlips(Session &session, int durationMs)
{
    X11Probe &probe = session.probe();
    const uint32_t pet = probe.mappedWindow(kPetTitle);
    QList<qint64> flips;
    // Empty until the first good reading. That reading is merely the starting point and does not
    // count as a flip.
    std::optional<quint64> last;
    const qint64 end = monotonicNs() + qint64(durationMs) * 1'000'000;
    while (pet && monotonicNs() < end) {
        const std::optional<quint64> digest = probe.contentDigest(pet);
        // Taken after the digest, so the time of reading the window is part of the flip's time.
        // Two changes between readings appear as one flip.
        const qint64 at = monotonicNs();
        if (digest && last && *digest != *last)
            flips.append(at);
        // A failed reading leaves the previous digest in place, so the next good one is compared
        // with the last picture really seen.
        if (digest)
            last = digest;
        // A short pause between readings: it limits the load on the X server, and it also bounds
        // how finely a flip can be timed.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return flips;
}

// How late each flip came after the one before, beyond the whole number of
// frame periods between them, in milliseconds.
QList<double> flipLateness(const QList<qint64> &flips, double fps)
{
    QList<double> late;
    // fps must be above zero. At 24 frames per second the period is about 41.67 ms.
    const double periodMs = 1000.0 / fps;
    for (qsizetype i = 1; i < flips.size(); ++i) {
        const double interval = msBetween(flips.at(i - 1), flips.at(i));
        // An interval of 45 ms is nearest to one period and is 3.33 ms late; 85 ms is nearest to
        // two, due at 83.33, and 1.67 ms late. The lower bound of one covers flips closer than
        // half a period, which would otherwise be due after 0 ms. A flip that comes early counts
        // as 0.
        const double due = periodMs * std::max(1.0, std::round(interval / periodMs));
        late.append(std::max(0.0, interval - due));
    }
    return late;
}

// One drag of the pet along a zigzag away from the nearer screen edges; the
// lag of each move from the moment xdotool has sent it until the window stands
// where the cursor says, in milliseconds. Moves never followed are counted.
struct DragLags
{
    // Holds the moves that were followed in time and no others, so percentiles over it say nothing
    // about the missed ones; those must be read beside them.
    QList<double> lagsMs;
    int missed = 0;
};

void startXdotool(QProcess &process, const QString &display, const QStringList &arguments)
{
    // Only the child's copy of the environment names the test display; the benchmark's own DISPLAY
    // is left as it was.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    // Returns without waiting, so that drag() can watch the cursor while the tool is still
    // running. The process object must live until the tool has ended.
    process.start(QStringLiteral("xdotool"), arguments);
}

bool xdotool(const QString &display, const QStringList &arguments)
{
    QProcess process;
    startXdotool(process, display, arguments);
    return process.waitForFinished(10'000) && process.exitCode() == 0;
}

QStringList moveTo(QPoint to)
{
    return {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())};
}

// The lag runs from the moment the X server has the cursor at its new place
// until the window stands where the cursor says.
std::optional<DragLags> drag(const Settings &settings, Session &session, const QString &display)
{
    X11Probe &probe = session.probe();
    const uint32_t pet = probe.mappedWindow(kPetTitle);
    QPoint body;
    // Asks for a painted point of the pet, since the window is transparent around it. The point is
    // relative to the window and becomes a screen position by adding the window's corner.
    if (!pet || !probe.painted(pet, &body))
        return std::nullopt;
    const QRect start = probe.geometry(pet);
    const QPoint grab = start.topLeft() + body;
    // A pet in the right half of the screen is dragged left, and one in the lower half up, so the
    // screen edge does not hold the window back during the zigzag.
    const int sx = start.center().x() > probe.screenSize().width() / 2 ? -1 : 1;
    const int sy = start.center().y() > probe.screenSize().height() / 2 ? -1 : 1;
    if (!xdotool(display, moveTo(grab))
        || !xdotool(display, {QStringLiteral("mousedown"), QStringLiteral("1")}))
        return std::nullopt;
    sleepMs(200); // the press reaches the pet and starts the drag
    DragLags lags;
    for (int i = 0; i < settings.dragMoves; ++i) {
        // Counts up to half the period and back: with 40 it gives 0, 1, up to 20, then 19 down to
        // 1, and again 0.
        const auto triangle = [](int n, int period) {
            const int k = n % period;
            return k < period / 2 ? k : period - k;
        };
        // Horizontally the pet goes up to 80 pixels from its start, vertically between 1 and 46.
        // Successive moves differ by 4 pixels across, so neither wait below can be satisfied by
        // the place of the move before. The extra sy keeps the offset from becoming zero when both
        // triangles are at zero, as at the 120th move.
        const QPoint offset(sx * 4 * triangle(i + 1, 40), sy * 3 * triangle(i + 1, 30) + sy);
        QProcess move;
        startXdotool(move, display, moveTo(grab + offset));
        const std::optional<qint64> moved = pollUntil([&] { return probe.pointer() == grab + offset; }, 5000);
        // The cursor keeps its place on the pet while dragging, so the window's corner must shift
        // by the same offset as the cursor.
        const QPoint expected = start.topLeft() + offset;
        const std::optional<qint64> followed = pollUntil(
            [&] { return probe.geometry(pet).topLeft() == expected; }, 250);
        // Checked after the window has been watched: waiting for the tool to exit any sooner would
        // add its closing time to the lag. A cursor that did not arrive means the drag cannot be
        // driven, which is different from a pet that did not follow.
        if (!move.waitForFinished(10'000) || !moved)
            return std::nullopt;
        if (followed)
            lags.lagsMs.append(msBetween(*moved, *followed));
        else
            ++lags.missed;
    }
    xdotool(display, {QStringLiteral("mouseup"), QStringLiteral("1")});
    return lags;
}

} // namespace

// The timing goals of start-up, as ratios to floors measured in the same run,
// so that they hold on a slower or faster host alike: the warm start against
// the reference pet's start, the warm start over a cached content release
// against the same start with the built-in content, and opening a cached
// release against reading and hashing its files with the same libraries alone.
constexpr double kWarmStartRatio = 1.8;
// With a median of 500 ms for the built-in content, this lets the cached start take 650 ms. The
// comparison is between medians over the repeats, not run by run.
constexpr double kCachedStartRatio = 1.3;
constexpr double kReleaseOpenRatio = 1.5;
// The idle pet against the least a Qt Quick pet costs.
constexpr double kIdleCpuRatio = 0.8;
// The open main window on a cloudy day against the pet alone: what the
// window adds is its two pet sprites drawing 24 frames a second.
constexpr double kMainWindowRatio = 1.6;
// Rain against a cloudy day: what rain adds is its particles.
constexpr double kRainRatio = 1.3;
constexpr double kRainWakeupRatio = 1.2;
// The idle loop and the decode of its next page leave a tenth of the frame
// store's 80 MiB budget free, so slightly larger pages still stay resident.
constexpr double kIdleReservationMiB = 72;

// Must be called once before any run function, and its order is the order of the rows. A figure
// declared with a trailing true counts as missing until it also has reference samples, so the flag
// must match what the run functions deliver.
void declareFigures(Report &r)
{
    using G = Goal;
    const QString idle = QStringLiteral("1 idle on the desktop (reference: frames kept decoded)");
    r.declare(QStringLiteral("idle.cpu"), idle, QStringLiteral("CPU"), QStringLiteral("% of a core"),
              G{G::RatioAtMost, kIdleCpuRatio}, true);
    r.declare(QStringLiteral("idle.wakeups"), idle, QStringLiteral("wake-ups"), QStringLiteral("/s"),
              G{G::RatioAtMost, 2}, true);
    r.declare(QStringLiteral("idle.preemptions"), idle, QStringLiteral("preemptions"), QStringLiteral("/s"),
              {}, true);
    // An absolute goal beside a reference: the ratio is shown in the table, but the verdict looks
    // at the 120 MiB alone. PSS works the same way.
    r.declare(QStringLiteral("idle.rss"), idle, QStringLiteral("RSS"), QStringLiteral("MiB"),
              G{G::AtMost, 120}, true);
    r.declare(QStringLiteral("idle.pss"), idle, QStringLiteral("PSS"), QStringLiteral("MiB"),
              G{G::AtMost, 140}, true);
    r.declare(QStringLiteral("idle.threads"), idle, QStringLiteral("threads"), QString(), {}, true);
    const QString still = QStringLiteral("1 idle on the desktop, held still (reduceMotion)");
    r.declare(QStringLiteral("idle.still.cpu"), still, QStringLiteral("CPU"), QStringLiteral("% of a core"));
    r.declare(QStringLiteral("idle.still.wakeups"), still, QStringLiteral("wake-ups"), QStringLiteral("/s"),
              G{G::AtMost, 5});
    r.declare(QStringLiteral("idle.still.preemptions"), still, QStringLiteral("preemptions"),
              QStringLiteral("/s"));
    const QString idlePng = QStringLiteral("1 idle on the desktop (reference: a PNG decoded at every flip)");
    // Takes the same pet samples as idle.cpu, so the two rows differ in their reference and not in
    // their own figures. These rows inform and carry no goal.
    r.declare(QStringLiteral("idle.cpuVsPng"), idlePng, QStringLiteral("CPU"), QStringLiteral("% of a core"),
              {}, true);
    r.declare(QStringLiteral("idle.wakeupsVsPng"), idlePng, QStringLiteral("wake-ups"), QStringLiteral("/s"),
              {}, true);
    r.declare(QStringLiteral("idle.rssVsPng"), idlePng, QStringLiteral("RSS"), QStringLiteral("MiB"), {},
              true);

    const QString main = QStringLiteral("2 main window open");
    const QString againstPet = QStringLiteral("2 main window open (reference: the pet alone)");
    r.declare(QStringLiteral("main.cloudy.cpu"), againstPet, QStringLiteral("cloudy day: CPU"),
              QStringLiteral("% of a core"), G{G::RatioAtMost, kMainWindowRatio}, true);
    r.declare(QStringLiteral("main.cloudy.wakeups"), againstPet, QStringLiteral("cloudy day: wake-ups"),
              QStringLiteral("/s"), {}, true);
    r.declare(QStringLiteral("main.rainNight.cpu"), againstPet, QStringLiteral("rain at night: CPU"),
              QStringLiteral("% of a core"), {}, true);
    r.declare(QStringLiteral("main.rainNight.wakeups"), againstPet, QStringLiteral("rain at night: wake-ups"),
              QStringLiteral("/s"), {}, true);
    const QString againstCloudy = QStringLiteral("2 main window open (reference: cloudy day)");
    // The pet's side repeats the samples of main.rainNight.cpu, and the reference is the cloudy
    // variant of the main window. That isolates what rain and night add, where the rows above
    // compare with the pet alone.
    r.declare(QStringLiteral("main.rainVsCloudy.cpu"), againstCloudy, QStringLiteral("rain at night: CPU"),
              QStringLiteral("% of a core"), G{G::RatioAtMost, kRainRatio}, true);
    r.declare(QStringLiteral("main.rainVsCloudy.wakeups"), againstCloudy,
              QStringLiteral("rain at night: wake-ups"), QStringLiteral("/s"),
              G{G::RatioAtMost, kRainWakeupRatio}, true);
    // The keys must match those of the variants in runMainWindow(), which builds the figure names
    // in the same way. The first pair states its type so that the braces of the second can follow
    // it.
    for (const auto &[key, label] :
         {std::pair{"sunny", "sunny day"}, {"rainReduced", "rain, reduceMotion"}}) {
        r.declare(QStringLiteral("main.%1.cpu").arg(QLatin1String(key)), main,
                  QStringLiteral("%1: CPU").arg(QLatin1String(label)), QStringLiteral("% of a core"));
        r.declare(QStringLiteral("main.%1.wakeups").arg(QLatin1String(key)), main,
                  QStringLiteral("%1: wake-ups").arg(QLatin1String(label)), QStringLiteral("/s"));
    }

    const QString start = QStringLiteral("3 start-up");
    r.declare(QStringLiteral("start.coldMain"), start, QStringLiteral("exec → main window mapped, cold"),
              QStringLiteral("ms"), {}, true);
    r.declare(QStringLiteral("start.warmMain"), start, QStringLiteral("exec → main window mapped, warm"),
              QStringLiteral("ms"), G{G::RatioAtMost, kWarmStartRatio}, true);
    r.declare(QStringLiteral("start.coldPet"), start, QStringLiteral("exec → first pet frame, cold"),
              QStringLiteral("ms"), {}, true);
    r.declare(QStringLiteral("start.warmPet"), start, QStringLiteral("exec → first pet frame, warm"),
              QStringLiteral("ms"), {}, true);
    // Compared with the plain warm start of the program itself, not with the reference pet: 400 ms
    // without shortcuts allows 480 ms with 200 of them.
    r.declare(QStringLiteral("start.warmMain200"), QStringLiteral("3 start-up (reference: no shortcuts)"),
              QStringLiteral("exec → main window mapped, warm, 200 shortcuts"), QStringLiteral("ms"),
              G{G::RatioAtMost, 1.2}, true);
    r.declare(QStringLiteral("start.warmMainCached"),
              QStringLiteral("3 start-up (reference: the built-in content)"),
              QStringLiteral("exec → main window mapped, warm, cached content release"), QStringLiteral("ms"),
              G{G::RatioAtMost, kCachedStartRatio}, true);
    r.declare(QStringLiteral("start.bundleCheck"), start, QStringLiteral("built-in bundle check"),
              QStringLiteral("ms"));
    r.declare(QStringLiteral("start.releaseOpen"),
              QStringLiteral("3 start-up (reference: reading and hashing the same files alone)"),
              QStringLiteral("opening a cached release, CPU"), QStringLiteral("ms"),
              G{G::RatioAtMost, kReleaseOpenRatio}, true);

    const QString frames = QStringLiteral("4 frame timing");
    r.declare(QStringLiteral("frames.lateP50"), frames, QStringLiteral("lateness p50"), QStringLiteral("ms"));
    r.declare(QStringLiteral("frames.lateP99"), frames, QStringLiteral("lateness p99"), QStringLiteral("ms"),
              G{G::AtMost, 8});
    r.declare(QStringLiteral("frames.lateMax"), frames, QStringLiteral("lateness max"), QStringLiteral("ms"));
    r.declare(QStringLiteral("frames.skipped"), frames, QStringLiteral("frames skipped, all actions"),
              QString());
    // Zero is judged on the median of the repeats: counts of 0, 0 and 1 still meet the goal, while
    // the range in the table shows the 1.
    r.declare(QStringLiteral("frames.idleSkipped"), frames, QStringLiteral("frames skipped, idle"), QString(),
              G{G::AtMost, 0});
    r.declare(QStringLiteral("frames.idleDecodes"), frames,
              QStringLiteral("page decodes while idle, after the first loop"), QString(), G{G::AtMost, 0});
    r.declare(QStringLiteral("frames.firstP50"), frames,
              QStringLiteral("first frame of an action (cold page) p50"), QStringLiteral("ms"),
              G{G::AtMost, 30});
    r.declare(QStringLiteral("frames.firstMax"), frames,
              QStringLiteral("first frame of an action (cold page) max"), QStringLiteral("ms"),
              G{G::AtMost, 60});
    r.declare(QStringLiteral("frames.storePeak"), frames, QStringLiteral("frame store peak, kept frames"),
              QStringLiteral("MiB"), G{G::AtMost, 80});
    // Has the same limit as the kept frames, so room reserved for decodes must fit in the 80 MiB
    // as well.
    r.declare(QStringLiteral("frames.storeReservation"), frames,
              QStringLiteral("frame store peak with decode reservation"), QStringLiteral("MiB"),
              G{G::AtMost, 80});
    r.declare(QStringLiteral("frames.idleReservation"), frames,
              QStringLiteral("frame store peak with decode reservation, idle loop alone"),
              QStringLiteral("MiB"), G{G::AtMost, kIdleReservationMiB});
    r.declare(QStringLiteral("frames.shownP50"), frames,
              QStringLiteral("running pet, idle: flip lateness on screen p50"), QStringLiteral("ms"));
    // Measured on the window of the running program, unlike frames.lateP99, which the helper
    // program reports about itself. The limit is the same for both.
    r.declare(QStringLiteral("frames.shownP99"), frames,
              QStringLiteral("running pet, idle: flip lateness on screen p99"), QStringLiteral("ms"),
              G{G::AtMost, 8});
    r.declare(QStringLiteral("frames.shownMax"), frames,
              QStringLiteral("running pet, idle: flip lateness on screen max"), QStringLiteral("ms"));
    r.declare(QStringLiteral("frames.shownRate"), frames, QStringLiteral("running pet, idle: pictures shown"),
              QStringLiteral("/s"));

    const QString dragging = QStringLiteral("5 drag");
    r.declare(QStringLiteral("drag.p50"), dragging, QStringLiteral("window lag behind the cursor p50"),
              QStringLiteral("ms"));
    r.declare(QStringLiteral("drag.p99"), dragging, QStringLiteral("window lag behind the cursor p99"),
              QStringLiteral("ms"), G{G::AtMost, 16});
    r.declare(QStringLiteral("drag.missed"), dragging, QStringLiteral("moves not followed within 250 ms"),
              QString());
}

namespace {

// Measures the idle pet alone: its main window closed the way a user would.
std::optional<Cost> measurePetAlone(const Settings &settings)
{
    Session session;
    // The order matters: the program needs the display, and the main window must be up before it
    // can be closed. A failure at any point leaves the run without a pet sample.
    if (!session.startDisplay() || !startPet(settings, session) || !closeMainWindow(session))
        return std::nullopt;
    return measure(settings, session);
}

// The pet alone with reduceMotion, which holds the idle pet still.
std::optional<Cost> measureStillPet(const Settings &settings)
{
    Session session;
    // Comes before the start, so that the program finds the setting when it loads its stores.
    if (!prepareAtmosphere(session.home(), QStringLiteral("sunny"), QStringLiteral("day"), true)) {
        say("bench: %s\n", QStringLiteral("could not prepare the motion setting"));
        return std::nullopt;
    }
    if (!session.startDisplay() || !startPet(settings, session) || !closeMainWindow(session))
        return std::nullopt;
    return measure(settings, session);
}

std::optional<Cost> measureReference(const Settings &settings, const QStringList &arguments)
{
    Session session;
    if (!session.startDisplay() || !startReference(settings, session, arguments))
        return std::nullopt;
    return measure(settings, session);
}

} // namespace

void runIdle(const Settings &settings, Report &report)
{
    const std::unique_ptr<ReferenceFrames> frames = exportReferenceFrames(settings);
    // Pet, still pet and both references take turns within a repeat, so a slow change in the
    // host's load falls on all of them and not on one side of the ratio.
    for (int run = 0; run < settings.repeats; ++run) {
        if (const std::optional<Cost> cost = measurePetAlone(settings))
            addCost(report, *cost, Measured::Pet);
        if (const std::optional<Cost> cost = measureStillPet(settings)) {
            report.add(QStringLiteral("idle.still.cpu"), cost->cpu);
            report.add(QStringLiteral("idle.still.wakeups"), cost->wakeups);
            report.add(QStringLiteral("idle.still.preemptions"), cost->preemptions);
        }
        // Without exported frames the pet's figures are still gathered; those that need a
        // reference are then listed by missing().
        if (!frames)
            continue;
        if (const std::optional<Cost> cost = measureReference(settings, frames->keptDecoded()))
            addCost(report, *cost, Measured::KeptDecoded);
        if (const std::optional<Cost> cost = measureReference(settings, frames->arguments))
            addCost(report, *cost, Measured::DecodingEachFlip);
    }
}

void runMainWindow(const Settings &settings, Report &report)
{
    struct Variant
    {
        const char *key;
        const char *weather;
        const char *phase;
        bool reduceMotion;
    };
    const Variant variants[] = {{"cloudy", "cloudy", "day", false},
                                {"rainNight", "rain", "night", false},
                                {"sunny", "sunny", "day", false},
                                {"rainReduced", "rain", "night", true}};
    for (int run = 0; run < settings.repeats; ++run) {
        // One measurement of the pet alone serves as reference for both weathers, which spares a
        // second run. If it fails, the variants are still measured and merely lack this repeat's
        // reference.
        if (const std::optional<Cost> pet = measurePetAlone(settings)) {
            for (const char *key : {"cloudy", "rainNight"}) {
                report.addReference(QStringLiteral("main.%1.cpu").arg(QLatin1String(key)), pet->cpu);
                report.addReference(QStringLiteral("main.%1.wakeups").arg(QLatin1String(key)), pet->wakeups);
            }
        }
        for (const Variant &variant : variants) {
            // Each variant has a session of its own, and its settings are written before the
            // display and the program start, so no weather carries over from the one before.
            Session session;
            if (!prepareAtmosphere(session.home(), QString::fromLatin1(variant.weather),
                                   QString::fromLatin1(variant.phase), variant.reduceMotion)) {
                say("bench: %s\n", QStringLiteral("could not prepare the farm settings"));
                continue;
            }
            if (!session.startDisplay() || !startPet(settings, session))
                continue;
            // The main window is left open here, unlike in measurePetAlone(), so the difference
            // between the two is what that window costs.
            if (const std::optional<Cost> cost = measure(settings, session)) {
                const QString key = QLatin1String(variant.key);
                report.add(QStringLiteral("main.%1.cpu").arg(key), cost->cpu);
                report.add(QStringLiteral("main.%1.wakeups").arg(key), cost->wakeups);
                // The cloudy and rainy samples are each filed a second time, as the two sides of
                // the rain comparison. If one variant fails in a repeat the lists differ in
                // length, which the comparison of medians allows.
                if (key == QLatin1String("cloudy")) {
                    report.addReference(QStringLiteral("main.rainVsCloudy.cpu"), cost->cpu);
                    report.addReference(QStringLiteral("main.rainVsCloudy.wakeups"), cost->wakeups);
                }
                if (key == QLatin1String("rainNight")) {
                    report.add(QStringLiteral("main.rainVsCloudy.cpu"), cost->cpu);
                    report.add(QStringLiteral("main.rainVsCloudy.wakeups"), cost->wakeups);
                }
            }
        }
    }
}

namespace {

// The same warm start with a content release in the cache, as after an
// update: every start opens it again, hashing each of its files.
void runCachedStart(const Settings &settings, Report &report)
{
    if (settings.contentKeyPem.isEmpty()) {
        // Giving a reason keeps the figure out of missing(), so a build without a key does not
        // count as an incomplete benchmark.
        report.setUnmeasured(QStringLiteral("start.warmMainCached"),
                             QStringLiteral("no content key (bench/run builds its Release tree with one)"));
        return;
    }
    // Shared by the two sessions below, so the second start finds what the first one left in the
    // home. The release is written before either of them.
    auto home = std::make_shared<AppTest::IsolatedHome>();
    const std::optional<QString> releaseId = prepareCachedRelease(settings, *home);
    if (!releaseId)
        return;
    for (const bool warm : {false, true}) {
        Session session(home);
        if (!session.startDisplay())
            continue;
        const std::optional<Started> started = startPet(settings, session);
        if (!started)
            continue;
        // Without this test a program that fell back to its built-in content would be timed as a
        // cached start. The check comes after the timing, so waiting for the lease adds nothing to
        // the figure.
        if (!openedCachedRelease(session, *releaseId)) {
            say("bench: %s\n",
                QStringLiteral(
                    "TobrinQt did not open the cached release: was it built to trust the key given?"));
            return;
        }
        // The first start just prepares the home; no figure is declared for it.
        if (warm)
            report.add(QStringLiteral("start.warmMainCached"), started->mainMs);
    }
}

} // namespace

void runStartup(const Settings &settings, Report &report)
{
    const std::unique_ptr<ReferenceFrames> frames = exportReferenceFrames(settings);
    for (int run = 0; run < settings.repeats; ++run) {
        // A new home for each repeat makes its first start the cold one. Cold thus refers to the
        // program's own data: nothing here empties the system's file caches.
        auto home = std::make_shared<AppTest::IsolatedHome>();
        for (const bool warm : {false, true}) {
            Session session(home);
            if (!session.startDisplay())
                continue;
            if (const std::optional<Started> started = startPet(settings, session)) {
                report.add(warm ? QStringLiteral("start.warmMain") : QStringLiteral("start.coldMain"),
                           started->mainMs);
                if (warm) {
                    // The plain warm start is also the reference for the starts with 200 shortcuts
                    // and with a cached release, so all three come from the same repeat and share
                    // the host's state.
                    report.addReference(QStringLiteral("start.warmMain200"), started->mainMs);
                    report.addReference(QStringLiteral("start.warmMainCached"), started->mainMs);
                }
                report.add(warm ? QStringLiteral("start.warmPet") : QStringLiteral("start.coldPet"),
                           started->petMs);
            }
        }
        // The same warm start with the most shortcuts the store keeps.
        auto withShortcuts = std::make_shared<AppTest::IsolatedHome>();
        // A failed preparation costs this repeat its shortcut sample, but the later parts of the
        // repeat still run.
        if (!prepareShortcuts(*withShortcuts, 200)) {
            say("bench: %s\n", QStringLiteral("could not prepare the shortcuts"));
        } else {
            for (const bool warm : {false, true}) {
                Session session(withShortcuts);
                if (!session.startDisplay())
                    continue;
                const std::optional<Started> started = startPet(settings, session);
                // The first start in this home is made for its effect on the home and its time is
                // dropped; it is the second that compares with start.warmMain.
                if (warm && started)
                    report.add(QStringLiteral("start.warmMain200"), started->mainMs);
            }
        }
        runCachedStart(settings, report);
        // The reference has no data of its own: every start of it is the same.
        for (const bool warm : {false, true}) {
            Session session;
            if (!frames || !session.startDisplay())
                continue;
            if (const std::optional<double> shown = startReference(settings, session, frames->arguments)) {
                // The reference has one window, so its one time stands beside both the main window
                // and the first pet frame. The two passes supply equal numbers of cold and warm
                // references.
                report.addReference(
                    warm ? QStringLiteral("start.warmMain") : QStringLiteral("start.coldMain"), *shown);
                report.addReference(warm ? QStringLiteral("start.warmPet") : QStringLiteral("start.coldPet"),
                                    *shown);
            }
        }
        const QJsonObject check = runJson(program(settings, QStringLiteral("tobrin-bench-frames")),
                                          {QStringLiteral("--check-only")}, 120'000);
        // A failed helper gives an empty object; without this test it would enter a time of 0 ms
        // and pull the median down.
        if (check.contains(QStringLiteral("bundleCheckMs")))
            report.add(QStringLiteral("start.bundleCheck"),
                       check.value(QStringLiteral("bundleCheckMs")).toDouble());
        const QJsonObject opened = runJson(program(settings, QStringLiteral("tobrin-bench-release")), {},
                                           300'000);
        // Both sides come from one run of the helper and are processor time, not elapsed time, so
        // waiting for the disk does not count. Of 30 ms to open against a floor of 20 ms, the
        // ratio is 1.5, just within the goal.
        if (opened.contains(QStringLiteral("releaseOpenCpuMs"))) {
            report.add(QStringLiteral("start.releaseOpen"),
                       opened.value(QStringLiteral("releaseOpenCpuMs")).toDouble());
            report.addReference(QStringLiteral("start.releaseOpen"),
                                opened.value(QStringLiteral("releaseFloorCpuMs")).toDouble());
        }
    }
}

void runFrameTiming(const Settings &settings, Report &report)
{
    constexpr double kMiB = 1024.0 * 1024.0;
    // Used here for its frame rate alone; no reference program is started. Without it the
    // on-screen figures are skipped, while the helper's figures are still taken.
    const std::unique_ptr<ReferenceFrames> idleClip = exportReferenceFrames(settings);
    for (int run = 0; run < settings.repeats; ++run) {
        // The running program on its display: when the idle pet's window
        // takes a new picture, against the idle clip's frame rate.
        if (Session session;
            idleClip && session.startDisplay() && startPet(settings, session) && closeMainWindow(session)) {
            // Two seconds at most, even with a longer warm-up: flips are being timed here, not the
            // settled cost.
            sleepMs(std::min(settings.warmupMs, 2000));
            const QList<qint64> flips = presentedFlips(session, settings.measureMs);
            const QList<double> late = flipLateness(flips, idleClip->fps);
            // Having at least one lateness means at least two flips, which the rate below relies
            // on when it takes the first and last and divides by the time between them.
            if (late.isEmpty()) {
                say("bench: %s\n", QStringLiteral("the running pet showed no new picture"));
            } else {
                report.add(QStringLiteral("frames.shownP50"), percentile(late, 0.5));
                report.add(QStringLiteral("frames.shownP99"), percentile(late, 0.99));
                report.add(QStringLiteral("frames.shownMax"), percentile(late, 1));
                // Counts the intervals, not the pictures: 49 flips with 2000 ms between first and
                // last are 48 intervals, or 24 per second.
                report.add(QStringLiteral("frames.shownRate"),
                           (flips.size() - 1) * 1000.0 / msBetween(flips.first(), flips.last()));
            }
        }
        // The session above has gone out of scope by now. The long time limit leaves room for the
        // helper, which works through its clips at their own pace.
        const QJsonObject result = runJson(
            program(settings, QStringLiteral("tobrin-bench-frames")),
            {QStringLiteral("--loop-seconds"), QString::number(settings.loopSeconds),
             QStringLiteral("--max-seconds"), QString::number(settings.maxActionSeconds)},
            3'600'000);
        // Skips the whole group, because absent fields would read as 0 and meet goals such as no
        // skipped frames.
        if (result.isEmpty())
            continue;
        const QJsonObject late = result.value(QStringLiteral("latenessMs")).toObject();
        const QJsonObject first = result.value(QStringLiteral("firstFrameMs")).toObject();
        report.add(QStringLiteral("frames.lateP50"), late.value(QStringLiteral("p50")).toDouble());
        report.add(QStringLiteral("frames.lateP99"), late.value(QStringLiteral("p99")).toDouble());
        report.add(QStringLiteral("frames.lateMax"), late.value(QStringLiteral("max")).toDouble());
        report.add(QStringLiteral("frames.skipped"), result.value(QStringLiteral("skipped")).toDouble());
        report.add(QStringLiteral("frames.idleSkipped"),
                   result.value(QStringLiteral("idleSkipped")).toDouble());
        report.add(QStringLiteral("frames.idleDecodes"),
                   result.value(QStringLiteral("idleDecodesAfterFirstLoop")).toDouble());
        report.add(QStringLiteral("frames.firstP50"), first.value(QStringLiteral("p50")).toDouble());
        report.add(QStringLiteral("frames.firstMax"), first.value(QStringLiteral("max")).toDouble());
        double peak = 0;
        double reservation = 0;
        double idleReservation = 0;
        // Takes the largest peak over the packs for each of the three figures separately, so they
        // may come from different packs. Packs peaking at 50 and 70 MiB give 70, not 120. The
        // division turns bytes into MiB before the limits see them.
        for (const QJsonValue &pack : result.value(QStringLiteral("packs")).toArray()) {
            peak = std::max(peak, pack[QStringLiteral("peakResidentBytes")].toDouble() / kMiB);
            reservation = std::max(reservation,
                                   pack[QStringLiteral("peakReservationBytes")].toDouble() / kMiB);
            idleReservation = std::max(idleReservation,
                                       pack[QStringLiteral("idlePeakReservationBytes")].toDouble() / kMiB);
        }
        report.add(QStringLiteral("frames.storePeak"), peak);
        report.add(QStringLiteral("frames.storeReservation"), reservation);
        report.add(QStringLiteral("frames.idleReservation"), idleReservation);
    }
}

void runDrag(const Settings &settings, Report &report)
{
    for (int run = 0; run < settings.repeats; ++run) {
        Session session;
        if (!session.startDisplay() || !startPet(settings, session) || !closeMainWindow(session))
            continue;
        sleepMs(std::min(settings.warmupMs, 2000));
        const std::optional<DragLags> lags = drag(settings, session, session.display());
        // A drag in which no move was followed is handled like one that could not be driven,
        // because percentiles need at least one lag. Such a run adds nothing to drag.missed
        // either.
        if (!lags || lags->lagsMs.isEmpty()) {
            say("bench: %s\n", QStringLiteral("the drag could not be driven"));
            continue;
        }
        // The percentiles are taken within one run, and the report then shows their median over
        // the repeats, so a single bad run does not set the p99 alone.
        report.add(QStringLiteral("drag.p50"), percentile(lags->lagsMs, 0.5));
        report.add(QStringLiteral("drag.p99"), percentile(lags->lagsMs, 0.99));
        report.add(QStringLiteral("drag.missed"), lags->missed);
    }
}

} // namespace TobrinBench
