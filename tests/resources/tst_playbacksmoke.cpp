#include "bundlefixture.h"
#include "manualclock.h"
#include "playback/packcatalog.h"
#include "petplaybackcontroller.h"
#include "resources/protectedsnapshot.h"
#include "sharedframestore.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMediaPlayer>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace PetPlayback;
using TobrinResources::ProtectedSnapshot;

namespace {

// What the pet core gives each pack's frame store.
constexpr quint64 kPetCoreBudget = 83'886'080;
constexpr int kFrameSize = 320;
// Ample for reading and decoding a page or loading a sound on a busy machine;
// waits end as soon as the condition holds.
constexpr int kWaitMs = 20'000;

// The content identity the pet core gives the store of one pack.
QString frameStoreKey(const QString &identity, const QString &module)
{
    const QJsonArray parts{QStringLiteral("tobrin-frame-store/v1"), identity, module};
    return QString::fromLatin1(QCryptographicHash::hash(QJsonDocument(parts).toJson(QJsonDocument::Compact),
                                                        QCryptographicHash::Sha256)
                                   .toHex());
}

qint64 durationNs(const CatalogClip &clip)
{
    return std::llround(clip.duration * 1e9);
}

// The middle of a frame, in nanoseconds after the clip's start.
qint64 frameMiddleNs(const CatalogClip &clip, int frame)
{
    return std::llround((frame + 0.5) * 1e9 / clip.fps);
}

// Why a frame cannot be a frame of the pet, or an empty text: it must be a
// full cell with the pet in the middle and nothing in the corners, since the
// hit test takes any alpha above 0 for the pet.
QString frameFault(const QImage &image)
{
    if (image.isNull())
        return QStringLiteral("no frame");
    if (image.size() != QSize(kFrameSize, kFrameSize))
        return QStringLiteral("frame of %1x%2").arg(image.width()).arg(image.height());
    const int last = kFrameSize - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)}) {
        if (image.pixelColor(corner).alpha() != 0)
            return QStringLiteral("corner %1,%2 not transparent").arg(corner.x()).arg(corner.y());
    }
    const int middle = kFrameSize / 2;
    if (image.pixelColor(middle, middle).alpha() != 255)
        return QStringLiteral("centre alpha %1").arg(image.pixelColor(middle, middle).alpha());
    return {};
}

QByteArray pixelDigest(const QImage &image)
{
    return QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()),
                                    QCryptographicHash::Sha256);
}

// One generated pack played as the pet core plays it: the built-in bundle
// checked against the compiled digest, a frame store with the pet core's
// budget and a controller on a clock that moves only when told.
struct Pet
{
    explicit Pet(const QString &module)
        : snapshot(ProtectedSnapshot::load(TobrinTest::generatedBundlePath()))
    {
        if (!snapshot->available()) {
            problem = QStringLiteral("bundle: ") + snapshot->error();
            return;
        }
        const ReadResult manifest = snapshot->read(module, QStringLiteral("manifest.json"), 262'144);
        QString error;
        const std::optional<PackCatalog> parsed = parsePackCatalog(manifest.bytes, &error);
        if (!manifest.error.isEmpty() || !parsed) {
            problem = QStringLiteral("manifest: ") + manifest.error + error;
            return;
        }
        catalog = *parsed;
        store = std::make_unique<SharedFrameStore>(
            snapshot->reader(module), frameStoreKey(snapshot->identity(), module), nullptr, kPetCoreBudget);
        controller = std::make_unique<PetPlaybackController>(store.get(), catalog, QStringLiteral("pet"),
                                                             nullptr, clock.nanos());
    }

    // Sets the clock to a time after the current action's start and lets
    // the controller look at it.
    void moveToNs(qint64 sinceStart)
    {
        clock.advanceNs(actionStartNs + sinceStart - clock.ns());
        controller->tick();
    }

    // Waits until the action's clock runs, which is when its first frame is
    // on screen and its sound, if wanted, is ready; notes the start.
    bool waitForStart()
    {
        const bool started = QTest::qWaitFor(
            [this] {
                return controller->status() == QLatin1String("playing")
                    || controller->status() == QLatin1String("error");
            },
            kWaitMs);
        // The clock did not move while waiting, so the action started now.
        actionStartNs = clock.ns();
        return started && controller->status() == QLatin1String("playing");
    }

    // Moves to the middle of a frame and waits for it; a page that is not
    // resident yet only keeps the previous frame up for a while.
    bool showFrame(const CatalogClip &clip, int frame)
    {
        moveToNs(frameMiddleNs(clip, frame));
        return QTest::qWaitFor(
                   [&] {
                       return controller->displayedFrame() == frame
                           || controller->status() != QLatin1String("playing");
                   },
                   kWaitMs)
            && controller->displayedFrame() == frame;
    }

    QString state() const
    {
        return QStringLiteral("%1 %2 frame %3 %4")
            .arg(controller->action(), controller->status())
            .arg(controller->displayedFrame())
            .arg(controller->error());
    }

    std::shared_ptr<ProtectedSnapshot> snapshot;
    PackCatalog catalog;
    QString problem;
    TobrinTest::ManualClock clock;
    qint64 actionStartNs = 0;
    std::unique_ptr<SharedFrameStore> store;
    std::unique_ptr<PetPlaybackController> controller;
};

} // namespace

class PlaybackSmokeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void idleLoops_data();
    void idleLoops();
    void idleStaysResident_data();
    void idleStaysResident();
    void danceWithSoundEndsInIdle_data();
    void danceWithSoundEndsInIdle();

private:
    void addPacks();
};

void PlaybackSmokeTest::initTestCase()
{
    if (!TobrinTest::generatedBundleBuilt())
        QSKIP("The generated bundle build/bin/EncryptedAssets is not part of this build");
}

void PlaybackSmokeTest::addPacks()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("dance");
    // The longest dance with a sound in each pack.
    QTest::addRow("H3") << QStringLiteral("H3") << QStringLiteral("dance_vesko");
    QTest::addRow("OriginalVideo") << QStringLiteral("OriginalVideo") << QStringLiteral("dance_tobrin");
}

void PlaybackSmokeTest::idleLoops_data()
{
    addPacks();
}

void PlaybackSmokeTest::idleLoops()
{
    QFETCH(QString, module);
    Pet pet(module);
    QVERIFY2(pet.problem.isEmpty(), qPrintable(pet.problem));
    PetPlaybackController &c = *pet.controller;
    const CatalogClip idle = pet.catalog.clips.value(QStringLiteral("idle"));
    QVERIFY(idle.loop);
    QSignalSpy frames(&c, &PetPlaybackController::frameChanged);
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);

    QVERIFY(c.playAction(QStringLiteral("idle")));
    QVERIFY2(pet.waitForStart(), qPrintable(pet.state()));
    QCOMPARE(c.displayedFrame(), 0);

    // Every frame of a whole cycle in turn, then round into the next cycle.
    QSet<QByteArray> looks;
    for (int frame = 0; frame < idle.frameCount; ++frame) {
        QVERIFY2(pet.showFrame(idle, frame), qPrintable(pet.state()));
        const QString fault = frameFault(c.currentFrame());
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(fault)));
        looks.insert(pixelDigest(c.currentFrame()));
    }
    QCOMPARE(frames.count(), idle.frameCount);
    // A pet that breathes and blinks does not show one picture throughout.
    if (idle.frameCount > 1)
        QVERIFY2(looks.size() > idle.frameCount / 2, qPrintable(QString::number(looks.size())));

    const qint64 cycle = durationNs(idle);
    pet.moveToNs(cycle + frameMiddleNs(idle, 0));
    QTRY_COMPARE_WITH_TIMEOUT(c.displayedFrame(), 0, kWaitMs);
    if (idle.frameCount > 1) {
        QVERIFY2(pet.showFrame(idle, 1), qPrintable(pet.state()));
        pet.moveToNs(10 * cycle + frameMiddleNs(idle, idle.frameCount - 1));
        QTRY_COMPARE_WITH_TIMEOUT(c.displayedFrame(), idle.frameCount - 1, kWaitMs);
    }
    QCOMPARE(c.action(), QStringLiteral("idle"));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(completed.count(), 0);
    QCOMPARE(c.error(), QString());
}

void PlaybackSmokeTest::idleStaysResident_data()
{
    addPacks();
}

// An idling pet decodes each page of its loop once: after the first pass
// the whole loop is resident within the pet core's budget, so later loops
// cost no decode at all.
void PlaybackSmokeTest::idleStaysResident()
{
    QFETCH(QString, module);
    Pet pet(module);
    QVERIFY2(pet.problem.isEmpty(), qPrintable(pet.problem));
    PetPlaybackController &c = *pet.controller;
    const CatalogClip idle = pet.catalog.clips.value(QStringLiteral("idle"));
    const auto storeCount = [&pet](const char *key) {
        return pet.store->diagnostics().value(QLatin1String(key)).toDouble();
    };
    QVERIFY(c.playAction(QStringLiteral("idle")));
    QVERIFY2(pet.waitForStart(), qPrintable(pet.state()));

    const qint64 cycle = durationNs(idle);
    for (int loop = 0; loop < 4; ++loop) {
        for (int frame = 0; frame < idle.frameCount; ++frame) {
            pet.moveToNs(loop * cycle + frameMiddleNs(idle, frame));
            QVERIFY2(QTest::qWaitFor([&] { return c.displayedFrame() == frame; }, kWaitMs),
                     qPrintable(QStringLiteral("loop %1: %2").arg(loop).arg(pet.state())));
        }
        // Every page was decoded exactly once, in the first pass.
        QCOMPARE(storeCount("decodes"), double(idle.pages.size()));
        QCOMPARE(storeCount("entries"), double(idle.pages.size()));
    }
    QCOMPARE(storeCount("staleResultsDiscarded"), 0.0);
    QVERIFY(storeCount("peakStoreReservationBytes") <= double(kPetCoreBudget));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(c.error(), QString());
}

void PlaybackSmokeTest::danceWithSoundEndsInIdle_data()
{
    addPacks();
}

void PlaybackSmokeTest::danceWithSoundEndsInIdle()
{
    QFETCH(QString, module);
    QFETCH(QString, dance);
    Pet pet(module);
    QVERIFY2(pet.problem.isEmpty(), qPrintable(pet.problem));
    PetPlaybackController &c = *pet.controller;
    const CatalogClip clip = pet.catalog.clips.value(dance);
    QCOMPARE(clip.id, dance);
    QVERIFY(!clip.loop);
    QCOMPARE(clip.audio, dance + QStringLiteral(".m4a"));

    // The pet idles first, as the pet core starts it.
    QVERIFY(c.playAction(QStringLiteral("idle")));
    QVERIFY2(pet.waitForStart(), qPrintable(pet.state()));

    c.setAudioEnabled(true);
    QSignalSpy frames(&c, &PetPlaybackController::frameChanged);
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    QSignalSpy finished(&c, &PetPlaybackController::actionFinished);
    QVERIFY(c.playAction(dance));
    const qulonglong run = qulonglong(c.diagnostics().value(QLatin1String("generation")).toDouble());

    // The clock holds the first frame until the sound has been read from
    // the bundle and the player has loaded it.
    QVERIFY2(pet.waitForStart(), qPrintable(pet.state()));
    const auto *player = qobject_cast<const QMediaPlayer *>(c.mediaPlayerForTesting());
    QVERIFY(player);
    QCOMPARE(c.diagnostics().value(QLatin1String("audioWarning")).toString(), QString());
    QCOMPARE(player->source(), QUrl(QStringLiteral("memory:///") + clip.audio));
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QCOMPARE(player->loops(), 1);
    // The tune lasts as long as the dance, give or take the encoder's padding.
    QVERIFY2(std::abs(player->duration() - qint64(std::llround(clip.duration * 1000))) <= 100,
             qPrintable(QString::number(player->duration())));

    QSet<QByteArray> looks;
    for (int frame = 0; frame < clip.frameCount; ++frame) {
        QVERIFY2(pet.showFrame(clip, frame), qPrintable(pet.state()));
        const QString fault = frameFault(c.currentFrame());
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(fault)));
        looks.insert(pixelDigest(c.currentFrame()));
    }
    QCOMPARE(frames.count(), clip.frameCount);
    QVERIFY2(looks.size() > clip.frameCount / 2, qPrintable(QString::number(looks.size())));

    // The last frame stays up to the last nanosecond of the dance.
    pet.moveToNs(durationNs(clip) - 1);
    QCOMPARE(c.displayedFrame(), clip.frameCount - 1);
    QCOMPARE(completed.count(), 0);
    QCOMPARE(c.diagnostics().value(QLatin1String("audioWarning")).toString(), QString());

    pet.moveToNs(durationNs(clip));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toString(), dance);
    QCOMPARE(completed.first().at(1).toULongLong(), run);
    QVERIFY2(completed.first().at(2).toBool(), "the dance did not play cleanly");
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toString(), dance);

    // Back to idle, with the dance's sound dropped; idle has none.
    QCOMPARE(c.action(), QStringLiteral("idle"));
    QVERIFY(!c.mediaPlayerForTesting());
    QVERIFY2(pet.waitForStart(), qPrintable(pet.state()));
    QCOMPARE(c.displayedFrame(), 0);
    QVERIFY(frameFault(c.currentFrame()).isEmpty());
    QVERIFY(!c.mediaPlayerForTesting());
    const CatalogClip idle = pet.catalog.clips.value(QStringLiteral("idle"));
    if (idle.frameCount > 1)
        QVERIFY2(pet.showFrame(idle, 1), qPrintable(pet.state()));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(c.error(), QString());
}

QTEST_MAIN(PlaybackSmokeTest)
#include "tst_playbacksmoke.moc"
