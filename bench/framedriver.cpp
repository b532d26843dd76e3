// tobrin-bench-frames: plays every action of every pack of the built-in
// bundle offscreen with the real playback controller and timer, and prints
// frame lateness, skipped frames, cold first-frame times and the frame
// store's peak as one JSON object. With --export-idle it writes the default
// pack's idle frames as PNG files for the reference pet instead.

#include "bench/bundleoption.h"
#include "bench/stats.h"
#include "petcore/tobrinapplication.h"
#include "playback/petplaybackcontroller.h"
#include "playback/sharedframestore.h"
#include "resources/protectedsnapshot.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

using namespace PetPlayback;
using TobrinBench::percentile;

namespace {

const QString kIdle = QStringLiteral("idle");
const QString kDefaultPack = QStringLiteral("H3");

// One object collects the samples of all packs and actions, so the spreads printed at the end
// cover the whole run and not a single pack.
struct Samples
{
    // The first frame of an action is not in here; its time since the start goes to firstFrameMs
    // instead.
    QList<double> latenessMs;
    QList<double> firstFrameMs;
    int frames = 0;
    int skipped = 0;
    // A part of skipped, not an addition to it.
    int idleSkipped = 0;
    // Page decodes after the idle clip's first loop: its pages should stay.
    int idleDecodesAfterFirstLoop = 0;
};

// Gives nothing both when the manifest cannot be read and when it does not parse; the caller
// cannot tell which.
std::optional<PackCatalog> catalogOf(const TobrinResources::ResourceSnapshot &snap, const QString &module)
{
    const ReadResult manifest = snap.read(module, QStringLiteral("manifest.json"),
                                          TobrinPetCore::TobrinApplication::manifestMaxBytes);
    if (!manifest.error.isEmpty())
        return std::nullopt;
    return parsePackCatalog(manifest.bytes, nullptr);
}

// Frames a clip passed over between two shown frames.
int framesSkipped(const CatalogClip &clip, int previous, int frame)
{
    // A negative previous means that no frame of this action has been shown yet, so nothing can
    // have been passed over.
    if (previous < 0)
        return 0;
    int step = frame - previous;
    // A loop that wrapped has a step of zero or less. With 24 frames, going from 22 to 1 gives -21
    // + 24 = 3, so two frames were skipped, 23 and 0. A one-shot clip gets no such correction and
    // ends at 0.
    if (step <= 0 && clip.loop)
        step += clip.frameCount;
    return std::max(0, step - 1);
}

int decodesOf(const SharedFrameStore &store)
{
    // A running total of the store, so callers take the difference of two readings.
    return store.diagnostics().value(QStringLiteral("decodes")).toInt();
}

// Plays one action to its end (or for loopMs when it loops) and records
// when each frame was published against when it was due.
void playOne(PetPlaybackController &player, const SharedFrameStore &store, const CatalogClip &clip,
             int loopMs, int maxMs, Samples &out)
{
    QEventLoop loop;
    QElapsedTimer sinceStart;
    int previous = -1;
    bool first = true;
    // The decode count at the first wrap of the idle clip. It stays unset for other clips and for
    // an idle run too short to wrap.
    std::optional<int> decodesAtWrap;
    const double durationMs = clip.duration * 1e3;
    const auto onFrame = QObject::connect(&player, &PetPlaybackController::frameChanged, &loop, [&] {
        const int frame = player.displayedFrame();
        // The player is shared by all actions of a pack, so signals without a frame or for another
        // action are left out of this clip's samples.
        if (frame < 0 || player.action() != clip.id)
            return;
        if (first) {
            out.firstFrameMs.append(double(sinceStart.nsecsElapsed()) / 1e6);
            first = false;
        } else {
            double elapsedMs = player.diagnostics().value(QStringLiteral("elapsedNs")).toDouble() / 1e6;
            // Brings the time back to the position within the current loop, because frame numbers
            // also start again at 0.
            if (clip.loop)
                elapsedMs = std::fmod(elapsedMs, durationMs);
            // A frame is due at frame / fps: at 25 fps frame 10 is due at 400 ms, so an elapsed
            // time of 403 ms makes it 3 ms late.
            double late = elapsedMs - frame * 1e3 / clip.fps;
            // A late frame from the end of a loop can appear after the time has wrapped. In a 2000
            // ms loop at 25 fps, frame 49 is due at 1960; shown at 2004 it reads 4 - 1960 = -1956,
            // and adding 2000 gives the true 44 ms.
            if (late < -durationMs / 2)
                late += durationMs;
            out.latenessMs.append(late);
        }
        if (clip.id == kIdle && !decodesAtWrap && previous >= 0 && frame < previous)
            decodesAtWrap = decodesOf(store);
        const int skipped = framesSkipped(clip, previous, frame);
        out.skipped += skipped;
        if (clip.id == kIdle)
            out.idleSkipped += skipped;
        ++out.frames;
        previous = frame;
    });
    const auto onEnd = QObject::connect(&player, &PetPlaybackController::actionFinished, &loop,
                                        [&](const QString &id) {
                                            if (id != clip.id)
                                                return;
                                            // Frames at the end that never appeared count as
                                            // skipped too: with 30 frames and 27 shown last, 28
                                            // and 29 add two.
                                            if (previous >= 0 && previous < clip.frameCount - 1)
                                                out.skipped += clip.frameCount - 1 - previous;
                                            loop.quit();
                                        });
    QTimer limit;
    limit.setSingleShot(true);
    // A one-shot action that never ends still stops the run.
    limit.start(std::min(clip.loop ? loopMs : int(durationMs) + 10'000, maxMs));
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The clock starts right before playAction(), so the first-frame time includes whatever must
    // be decoded for it. Both slots are connected by then, so an early frame is not lost. A
    // refused action skips the event loop.
    sinceStart.start();
    if (player.playAction(clip.id))
        loop.exec();
    // The slots hold references to locals of this call, and the player lives on for the next
    // action.
    QObject::disconnect(onFrame);
    QObject::disconnect(onEnd);
    if (decodesAtWrap)
        out.idleDecodesAfterFirstLoop += decodesOf(store) - *decodesAtWrap;
}

// One fresh frame store per pack, as the program makes; every action once.
QJsonObject playPack(const TobrinResources::ProtectedSnapshot &snap, const QString &pack,
                     const PackCatalog &catalog, int loopMs, int maxMs, Samples &out)
{
    // Declared before the player, which keeps a pointer to it, so that the store is destroyed
    // last.
    SharedFrameStore store(snap.reader(pack), TobrinPetCore::frameStoreKey(snap.identity(), pack), nullptr,
                           TobrinPetCore::TobrinApplication::frameStoreBudgetBytes);
    PetPlaybackController player(&store, catalog, QStringLiteral("bench-%1").arg(pack));
    QStringList order = catalog.clips.keys();
    // Taking idle out and putting it in front makes it play first and just once, whatever the
    // order of the keys.
    order.removeAll(kIdle);
    order.prepend(kIdle);
    // The idle loop's own need, before the other actions fill the store to
    // its budget as any cache fills.
    double idleReservation = 0;
    for (const QString &id : std::as_const(order)) {
        playOne(player, store, catalog.clips.value(id), loopMs, maxMs, out);
        // Must be read right after idle, because the peak never falls again and the later actions
        // would raise it.
        if (id == kIdle)
            idleReservation
                = store.diagnostics().value(QStringLiteral("peakStoreReservationBytes")).toDouble();
    }
    const QJsonObject diag = store.diagnostics();
    return {{QStringLiteral("pack"), pack},
            {QStringLiteral("actions"), int(order.size())},
            {QStringLiteral("peakResidentBytes"), diag.value(QStringLiteral("peakResidentBytes"))},
            {QStringLiteral("peakReservationBytes"), diag.value(QStringLiteral("peakStoreReservationBytes"))},
            {QStringLiteral("idlePeakReservationBytes"), idleReservation},
            {QStringLiteral("budgetBytes"), diag.value(QStringLiteral("residentBudgetBytes"))},
            {QStringLiteral("decodes"), diag.value(QStringLiteral("decodes"))}};
}

QJsonObject spreadOf(const QList<double> &samples)
{
    return {{QStringLiteral("p50"), percentile(samples, 0.5)},
            {QStringLiteral("p99"), percentile(samples, 0.99)},
            {QStringLiteral("max"), percentile(samples, 1.0)}};
}

// The default pack's idle frames as idle-NNN.png, scaled and placed in a
// square of `size` pixels as the sprite draws them.
QJsonObject exportIdle(const TobrinResources::ProtectedSnapshot &snap, const QString &folder, int size)
{
    // An empty object stands for failure, which main() turns into exit code 3. Images written
    // before a page failed stay in the folder.
    const std::optional<PackCatalog> catalog = catalogOf(snap, kDefaultPack);
    if (!catalog)
        return {};
    const CatalogClip idle = catalog->clips.value(kIdle);
    const ResourceReader reader = snap.reader(kDefaultPack);
    // One number serves as both width and height below, so the frames are taken to be square.
    const int cell = catalog->frameWidth;
    QDir().mkpath(folder);
    for (const CatalogPage &page : idle.pages) {
        const DecodedAtlas atlas = decodeAtlasPage(page, reader);
        if (atlas.image.isNull())
            return {};
        for (int i = 0; i < page.frameCount; ++i) {
            // Cells run from left to right and then down: with 8 columns, i = 10 is column 2 of
            // row 1, at x = 2 * cell and y = cell.
            const QImage frame = atlas.image.copy(cell * (i % page.columns), cell * (i / page.columns), cell,
                                                  cell);
            QImage canvas(size, size, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels, and the frame need not cover the whole square.
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(idle.presentation.rectIn(QSizeF(size, size)), frame);
            // Painting has to be finished before the canvas is saved.
            painter.end();
            // Numbered across the whole clip, not within a page: a page starting at 32 writes its
            // i = 5 as idle-037.png.
            canvas.save(QStringLiteral("%1/idle-%2.png")
                            .arg(folder)
                            .arg(page.startFrame + i, 3, 10, QLatin1Char('0')));
        }
    }
    return {{QStringLiteral("fps"), idle.fps}, {QStringLiteral("frames"), idle.frameCount}};
}

} // namespace

int main(int argc, char *argv[])
{
    // Must be set before QGuiApplication is constructed, since that is when the platform plugin is
    // chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption bundle = bundleOption();
    const QCommandLineOption loopSeconds(QStringLiteral("loop-seconds"),
                                         QStringLiteral("How long each looping action plays."),
                                         QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption exportTo(QStringLiteral("export-idle"),
                                      QStringLiteral("Write the default pack's idle frames here and exit."),
                                      QStringLiteral("folder"));
    const QCommandLineOption maxSeconds(
        QStringLiteral("max-seconds"),
        QStringLiteral("Cut every action short after this time (a quick run)."), QStringLiteral("seconds"),
        QStringLiteral("600"));
    const QCommandLineOption checkOnly(QStringLiteral("check-only"),
                                       QStringLiteral("Only time the bundle check."));
    parser.addOptions({bundle, loopSeconds, maxSeconds, exportTo, checkOnly});
    parser.addHelpOption();
    parser.process(app);
    const QString bundleDir = bundleFolder(parser, bundle);

    QElapsedTimer check;
    // The time covers load() alone and is reported as bundleCheckMs by the check-only and the
    // playing run.
    check.start();
    const auto snap = TobrinResources::ProtectedSnapshot::load(bundleDir);
    const double checkMs = double(check.nsecsElapsed()) / 1e6;
    if (!snap->available()) {
        std::fprintf(stderr, "bundle unavailable: %s\n", qPrintable(snap->error()));
        return 2;
    }

    QJsonObject result;
    // The order gives --check-only precedence when --export-idle is set as well.
    if (parser.isSet(checkOnly)) {
        result = {{QStringLiteral("bundleCheckMs"), checkMs}};
    } else if (parser.isSet(exportTo)) {
        result = exportIdle(*snap, parser.value(exportTo), 320);
        if (result.isEmpty())
            return 3;
    } else {
        Samples samples;
        QJsonArray packs;
        // Read as a fraction, so that a quick run can ask for 0.5 seconds and get 500 ms.
        const int loopMs = int(parser.value(loopSeconds).toDouble() * 1000);
        const int maxMs = int(parser.value(maxSeconds).toDouble() * 1000);
        for (const QString &module : snap->modules()) {
            // A module without a readable catalog is left out of the packs and does not fail the
            // run.
            if (const std::optional<PackCatalog> catalog = catalogOf(*snap, module))
                packs.append(playPack(*snap, module, *catalog, loopMs, maxMs, samples));
        }
        result = {{QStringLiteral("bundleCheckMs"), checkMs},
                  {QStringLiteral("packs"), packs},
                  {QStringLiteral("frames"), samples.frames},
                  {QStringLiteral("skipped"), samples.skipped},
                  {QStringLiteral("idleSkipped"), samples.idleSkipped},
                  {QStringLiteral("idleDecodesAfterFirstLoop"), samples.idleDecodesAfterFirstLoop},
                  {QStringLiteral("latenessMs"), spreadOf(samples.latenessMs)},
                  {QStringLiteral("firstFrameMs"), spreadOf(samples.firstFrameMs)}};
    }
    // Compact output keeps the result on one line, and error messages go to stderr, so a caller
    // can parse stdout as it is.
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
