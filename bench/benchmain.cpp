// tobrin-bench: runs the scenarios against the programs in one build tree,
// prints the table and writes the same figures as JSON. bench/run builds the
// Release tree and calls it.

#include "app/shellinfo.h"
#include "bench/report.h"
#include "bench/scenarios.h"
#include "core/filesafety.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QThread>

#include <cstdio>

using namespace TobrinBench;

namespace {

// Returns the trimmed text after the first colon of the first line that starts with the key:
// "model name : X" gives "X". The match is on the start of the line only. An unreadable file and
// an absent key both give an empty string.
QString firstLineWith(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Files under /proc report a size of 0, so the whole content is read at once instead of going
    // by the size.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key.toLatin1()))
            return QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
    }
    return {};
}

// The 1, 5 and 15 minute load averages.
QJsonArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    QJsonArray load;
    if (file.open(QIODevice::ReadOnly)) {
        // A line such as "0.52 0.58 0.59 1/467 12345" gives the first three numbers. A file that
        // cannot be opened leaves the array empty, which later prints as an empty text.
        const QStringList fields = QString::fromLatin1(file.readAll()).split(u' ');
        for (qsizetype i = 0; i < 3 && i < fields.size(); ++i)
            load.append(fields.at(i).toDouble());
    }
    return load;
}

// Two fixed decimals for each value, so 0.5 and 1.25 become "0.50 1.25".
QString loadText(const QJsonArray &load)
{
    QStringList parts;
    for (const QJsonValue &value : load)
        parts.append(QString::number(value.toDouble(), 'f', 2));
    return parts.join(u' ');
}

// Processor flags that move the figures: SHA-256 and PNG decoding run on
// these, and a hypervisor shares the cores.
const QStringList &notableFlags()
{
    // Spelled as /proc/cpuinfo spells them, since machine() looks for the exact words. The order
    // here is also the order in the printed host line.
    static const QStringList flags{QStringLiteral("sha_ni"),    QStringLiteral("avx2"),
                                   QStringLiteral("avx512f"),   QStringLiteral("ssse3"),
                                   QStringLiteral("sse4_2"),    QStringLiteral("aes"),
                                   QStringLiteral("hypervisor")};
    return flags;
}

// The clock the kernel allows the first core, in MHz, or 0 when it does not say.
double maxMHz()
{
    QFile file(QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    // The kernel gives this value in kHz, so 4700000 becomes 4700.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toDouble() / 1000.0 : 0.0;
}

// Collects the facts about the host once, before the first scenario runs, so the load average in
// it is not raised by the scenarios. main() later adds the loads taken around each scenario.
QJsonObject machine(const QString &buildType)
{
    const QString cpuinfo = QStringLiteral("/proc/cpuinfo");
    // The first matching line stands for all cores. When there is none, the list is empty and each
    // notable flag is recorded as false.
    const QStringList flags = firstLineWith(cpuinfo, QStringLiteral("flags")).split(u' ', Qt::SkipEmptyParts);
    QJsonObject notable;
    // The list is searched for whole entries, so "vaes" does not count as "aes".
    for (const QString &flag : notableFlags())
        notable.insert(flag, flags.contains(flag));
    // The display entry is a fixed text and the build type comes from the command line; neither is
    // measured here.
    return {
        {QStringLiteral("cpu"), firstLineWith(cpuinfo, QStringLiteral("model name"))},
        {QStringLiteral("cores"), QThread::idealThreadCount()},
        {QStringLiteral("cpuMHz"), firstLineWith(cpuinfo, QStringLiteral("cpu MHz")).toDouble()},
        {QStringLiteral("cpuMaxMHz"), maxMHz()},
        {QStringLiteral("cpuFlags"), notable},
        {QStringLiteral("cpuFlagsAll"), QJsonArray::fromStringList(flags)},
        {QStringLiteral("kernel"), QSysInfo::kernelVersion()},
        {QStringLiteral("os"), QSysInfo::prettyProductName()},
        {QStringLiteral("qt"), QString::fromLatin1(qVersion())},
        {QStringLiteral("build"), buildType},
        {QStringLiteral("display"), QStringLiteral("Xvfb 1920x1080x24 with xcompmgr, software scene graph")},
        {QStringLiteral("loadAverageAtStart"), loadAverage()}};
}

// The host and the load around each scenario, printed above the table.
QString hostHeader(const QJsonObject &host, const QJsonArray &loads)
{
    // The figures are taken back out of the JSON objects, so the printed header and the written
    // file cannot disagree.
    QStringList flags;
    const QJsonObject notable = host.value(QStringLiteral("cpuFlags")).toObject();
    for (const QString &flag : notableFlags())
        flags.append(flag + (notable.value(flag).toBool() ? QStringLiteral(" yes") : QStringLiteral(" no")));
    const double mhz = host.value(QStringLiteral("cpuMHz")).toDouble();
    const double maxClock = host.value(QStringLiteral("cpuMaxMHz")).toDouble();
    // The single-value arg() calls fill %1 to %4 in turn and the last call fills %5 to %7
    // together, so the order of the calls matters. An unknown maximum clock of 0 leaves %4 empty
    // instead of printing "(max 0)".
    QString out = QStringLiteral("Host: %1, %2 cores, %3 MHz%4; %5; Qt %6, %7 build\n")
                      .arg(host.value(QStringLiteral("cpu")).toString())
                      .arg(host.value(QStringLiteral("cores")).toInt())
                      .arg(mhz, 0, 'f', 0)
                      .arg(maxClock > 0 ? QStringLiteral(" (max %1)").arg(maxClock, 0, 'f', 0) : QString())
                      .arg(flags.join(QStringLiteral(", ")), host.value(QStringLiteral("qt")).toString(),
                           host.value(QStringLiteral("build")).toString());
    QStringList around;
    for (const QJsonValue &scenario : loads)
        around.append(QStringLiteral("%1: %2 → %3")
                          .arg(scenario[QStringLiteral("scenario")].toString(),
                               loadText(scenario[QStringLiteral("loadBefore")].toArray()),
                               loadText(scenario[QStringLiteral("loadAfter")].toArray())));
    out += QStringLiteral("Load average (1, 5, 15 min) before → after each scenario: %1\n\n")
               .arg(around.join(QStringLiteral("; ")));
    return out;
}

// An empty text from writeFileAtomically() means success. The result of mkpath() is not looked at,
// because a folder that could not be made shows up as a failed write.
bool write(const QString &path, const QJsonObject &results)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return TobrinCore::writeFileAtomically(path, QJsonDocument(results).toJson()).isEmpty();
}

} // namespace

// Reads the options into Settings, runs the chosen scenarios into one Report, prints the table,
// writes the JSON and then reads it back. The exit code tells the stage that failed: 1 for a bad
// option value, 4 for a failed write, 5 for a file that does not parse and 6 for missing figures.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures what the pet costs beside a minimal Qt Quick pet."));
    const QCommandLineOption quick(QStringLiteral("quick"), QStringLiteral("A few seconds per scenario."));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Measurement time of the idle and main-window runs."),
                                     QStringLiteral("N"), QStringLiteral("60"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("Where the JSON goes."),
                                    QStringLiteral("file"));
    const QCommandLineOption buildType(QStringLiteral("build-type"),
                                       QStringLiteral("Recorded with the machine."), QStringLiteral("type"),
                                       QStringLiteral("unknown"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("Run only these scenarios (1-5, comma separated)."),
                                  QStringLiteral("list"), QStringLiteral("1,2,3,4,5"));
    const QCommandLineOption pet(QStringLiteral("pet-program"),
                                 QStringLiteral("The TobrinQt to measure (default: beside this program)."),
                                 QStringLiteral("path"));
    const QCommandLineOption contentKey(
        QStringLiteral("content-key"),
        QStringLiteral(
            "The private content key (PEM) the program was built to trust, to sign a cached release."),
        QStringLiteral("file"));
    parser.addOptions({quick, seconds, output, buildType, only, pet, contentKey});
    parser.addHelpOption();
    // Ends the program by itself on --help or an unknown option, so the lines below see only known
    // options.
    parser.process(app);

    Settings settings;
    settings.binDir = app.applicationDirPath();
    settings.petProgram = parser.isSet(pet) ? parser.value(pet)
                                            : settings.binDir + QStringLiteral("/TobrinQt");
    settings.bundleDir = settings.binDir + u'/' + TobrinApp::kBundleFolder;
    if (parser.isSet(contentKey)) {
        QFile key(parser.value(contentKey));
        if (!key.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench: cannot read %s\n", qPrintable(key.fileName()));
            return 1;
        }
        settings.contentKeyPem = key.readAll();
    }
    const int measureSeconds = parser.value(seconds).toInt();
    // toInt() gives 0 for text that is not a whole number, so this one test refuses "abc" and
    // "1.5" as well as "0".
    if (measureSeconds < 1) {
        std::fprintf(stderr, "bench: --seconds needs a whole number of at least 1\n");
        return 1;
    }
    settings.measureMs = measureSeconds * 1000;
    // Looping actions play for at most 10 seconds each: 60 measured seconds give 10, while 5 give
    // 5.
    settings.loopSeconds = std::min(10, measureSeconds);
    // Comes after the general values because it replaces them. An explicit --seconds still decides
    // the measurement time: --quick with --seconds 5 measures for 5000 ms but keeps loops at 0.5
    // seconds.
    if (parser.isSet(quick)) {
        settings.warmupMs = 500;
        settings.measureMs = parser.isSet(seconds) ? settings.measureMs : 1000;
        settings.loopSeconds = 0.5;
        settings.maxActionSeconds = 0.6;
    }
    // The entries are compared as exact text with the numbers in the table below, so the list is
    // written without spaces.
    const QStringList scenarios = parser.value(only).split(u',');

    Report report;
    declareFigures(report);
    QJsonObject host = machine(parser.value(buildType));
    using Run = void (*)(const Settings &, Report &);
    // This table sets the running order, whatever the order in --only: "3,1" runs scenario 1 and
    // then 3.
    const std::pair<const char *, Run> runs[] = {
        {"1", runIdle}, {"2", runMainWindow}, {"3", runStartup}, {"4", runFrameTiming}, {"5", runDrag}};
    QJsonArray loads;
    for (const auto &[number, run] : runs) {
        if (!scenarios.contains(QLatin1String(number)))
            continue;
        // Progress and errors go to stderr, which leaves stdout to the table and the closing line.
        std::fprintf(stderr, "bench: scenario %s\n", number);
        const QJsonArray before = loadAverage();
        run(settings, report);
        // The load after is read while this object is built, so the line must stay behind run(),
        // just as the load before is taken ahead of it.
        loads.append(QJsonObject{{QStringLiteral("scenario"), QLatin1String(number)},
                                 {QStringLiteral("loadBefore"), before},
                                 {QStringLiteral("loadAfter"), loadAverage()}});
    }
    // Has to happen before toJson(), which is given the host with these loads in it.
    host.insert(QStringLiteral("loadAroundScenarios"), loads);

    std::fputs(qPrintable(hostHeader(host, loads) + report.table()), stdout);
    // Records the settings the run really used, after --quick has had its say. Dividing by 1000.0
    // keeps fractions, so a warm-up of 500 ms is written as 0.5.
    const QJsonObject results = report.toJson(host,
                                              {{QStringLiteral("seconds"), settings.measureMs / 1000.0},
                                               {QStringLiteral("warmupSeconds"), settings.warmupMs / 1000.0},
                                               {QStringLiteral("repeats"), settings.repeats},
                                               {QStringLiteral("loopSeconds"), settings.loopSeconds},
                                               {QStringLiteral("dragMoves"), settings.dragMoves},
                                               {QStringLiteral("quick"), parser.isSet(quick)}});
    // The default is a relative path and so depends on the current folder; the closing line prints
    // the absolute one.
    const QString path = parser.isSet(output) ? parser.value(output)
                                              : QStringLiteral("build/bench/results.json");
    if (!write(path, results)) {
        std::fprintf(stderr, "bench: could not write %s\n", qPrintable(path));
        return 4;
    }
    std::fprintf(stdout, "\nMachine: %s, %d cores; results in %s\n",
                 qPrintable(host.value(QStringLiteral("cpu")).toString()),
                 host.value(QStringLiteral("cores")).toInt(), qPrintable(QFileInfo(path).absoluteFilePath()));

    // What was written must read back whole, with every figure in it.
    QFile back(path);
    // Starts out as NoError. If the file cannot be opened, fromJson() never runs and the error
    // stays that way, so it is the isObject() test on the empty document that catches this case.
    QJsonParseError error{};
    const QJsonDocument reread = back.open(QIODevice::ReadOnly)
        ? QJsonDocument::fromJson(back.readAll(), &error)
        : QJsonDocument();
    if (error.error != QJsonParseError::NoError || !reread.isObject()) {
        std::fprintf(stderr, "bench: %s does not parse\n", qPrintable(path));
        return 5;
    }
    QStringList missing = report.missingIn(reread.object());
    // The count of entries in --only decides: "1,3" has two, so figures of the scenarios left out
    // are not reported as missing.
    if (scenarios.size() < 5) // a partial run only answers for its own scenarios
        missing.clear();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "bench: figures missing: %s\n", qPrintable(missing.join(QStringLiteral(", "))));
        return 6;
    }
    return 0;
}
