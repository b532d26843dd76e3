#include "manualclock.h"
#include "mapresourcereader.h"
#include "packbuilder.h"
#include "audiodevicebinding.h"
#include "petplaybackcontroller.h"
#include "scriptedaudiooutputs.h"
#include "sharedframestore.h"
#include "wavdata.h"

#include <QJsonObject>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <memory>

using namespace PetPlayback;
using TobrinTest::PackBuilder;
using TobrinTest::PackClip;

namespace {

constexpr int kCell = 8;
constexpr quint64 kBudget = 83'886'080;
constexpr qint64 kMs = 1'000'000;

TobrinTest::BuiltPack makePack()
{
    PackBuilder builder(4, kCell);
    builder.addClip(PackClip::whole("idle", 6, 3).looping())
        .addClip(PackClip::whole("sing", 4, 4).withFps(10).withAudio("sing.wav"))     // 0.4 s
        .addClip(PackClip::whole("chant", 12, 4).looping().withAudio("chant.wav"))    // 1 s loop
        .addClip(PackClip::whole("croak", 4, 4).withFps(10).withAudio("croak.wav"))   // not a sound
        .addClip(PackClip::whole("mime", 4, 4).withFps(10))                           // silent
        .addClip(PackClip::paged("hop", 4, 4, 4).withFps(10))                         // one page
        .addClip(PackClip::paged("sway", 8, 4, 4).withFps(10).withAudio("sway.wav")); // two pages
    TobrinTest::BuiltPack pack = builder.build();
    pack.files.insert("chant.wav", TobrinTest::wavBytes(8000, 1, 1000));
    pack.files.insert("croak.wav", QByteArray("RIFF but nothing a decoder could open"));
    return pack;
}

struct Fixture
{
    Fixture()
        : store(files.reader(), QStringLiteral("pack"), nullptr, kBudget)
        , controller(&store, pack.catalog(), QStringLiteral("pet"), nullptr, clock.nanos())
    { }

    void advanceMs(qint64 ms)
    {
        clock.advanceMs(ms);
        controller.tick();
    }
    QJsonValue diag(const char *key) const { return controller.diagnostics().value(QLatin1String(key)); }
    QString warning() const { return diag("audioWarning").toString(); }
    qulonglong generation() const { return qulonglong(diag("audioGeneration").toDouble()); }
    bool hasPlayer() const { return controller.mediaPlayerForTesting() != nullptr; }

    TobrinTest::BuiltPack pack = makePack();
    TobrinTest::MapResourceReader files{pack.files};
    TobrinTest::ManualClock clock;
    SharedFrameStore store;
    PetPlaybackController controller;
};

// The player behind the controller's sound, once the audio library made one.
QMediaPlayer *mediaPlayer(const PetPlaybackController &controller)
{
    return qobject_cast<QMediaPlayer *>(controller.mediaPlayerForTesting());
}

bool shows(const PetPlaybackController &controller, int frame)
{
    return controller.displayedFrame() == frame
        && PackBuilder::frameIndexOf(controller.currentFrame()) == frame;
}

QMediaPlayer::PlaybackState playerState(const PetPlaybackController &controller)
{
    const QMediaPlayer *player = mediaPlayer(controller);
    return player ? player->playbackState() : QMediaPlayer::StoppedState;
}

} // namespace

class AudioTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clockWaitsForSound();
    void noSoundWanted();
    void preparationTimeout();
    void timeoutReceiverClears();
    void staleAnswers();
    void soundSwitchedOnMidLoop();
    void playerError();
    void actionChangedFromInsidePlayerSignal();
    void failedActionStaysSilentAndFrozen();
    void outputGivenUpFailsCompletion();
};

void AudioTest::clockWaitsForSound()
{
    Fixture f;
    PetPlaybackController &c = f.controller;
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    c.setAudioEnabled(true);
    f.files.hold("sing.wav");
    QVERIFY(c.playAction("sing"));
    QTRY_VERIFY(shows(c, 0));
    QVERIFY(f.files.waitHeld("sing.wav"));

    // The first frame is up, the sound is still being read: time stands still.
    f.advanceMs(300);
    QCOMPARE(c.status(), QStringLiteral("loading"));
    QVERIFY(shows(c, 0));
    QCOMPARE(f.diag("elapsedNs").toDouble(), 0.0);
    QVERIFY(!f.hasPlayer());

    f.files.open();
    QTRY_VERIFY(f.hasPlayer());
    QCOMPARE(f.diag("audioInMemory").toBool(), true);
    QCOMPARE(f.diag("audioRoute").toObject().value("schema").toString(),
             QStringLiteral("pet-audio-device-binding/v2"));
    QCOMPARE(mediaPlayer(c)->loops(), 1);
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(f.diag("elapsedNs").toDouble(), 0.0);
    QCOMPARE(playerState(c), QMediaPlayer::PlayingState);
    QCOMPARE(mediaPlayer(c)->source(), QUrl("memory:///sing.wav"));

    // The sound pauses and resumes with the frames.
    f.advanceMs(100);
    QVERIFY(shows(c, 1));
    c.pause();
    QCOMPARE(playerState(c), QMediaPlayer::PausedState);
    f.advanceMs(1000);
    QVERIFY(shows(c, 1));
    c.resume();
    QCOMPARE(playerState(c), QMediaPlayer::PlayingState);

    f.advanceMs(200);
    QVERIFY(shows(c, 3));
    f.advanceMs(100);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(2).toBool(), true);
    QCOMPARE(c.action(), QStringLiteral("idle"));
    // The next action drops the sound.
    QVERIFY(!f.hasPlayer());
    QCOMPARE(f.diag("audioInMemory").toBool(), false);
    QVERIFY(f.diag("audioRoute").toObject().isEmpty());
    QCOMPARE(f.warning(), QString());
}

void AudioTest::noSoundWanted()
{
    Fixture f;
    PetPlaybackController &c = f.controller;

    // Sound off: nothing is read and the clock starts with the first frame.
    QVERIFY(c.playAction("sing"));
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    QVERIFY(!f.files.calledNames().contains("sing.wav"));

    // A silent clip asks for nothing, also with sound on.
    QVERIFY(c.playAction("mime"));
    c.setAudioEnabled(true);
    QVERIFY(c.playAction("mime"));
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    QVERIFY(!f.files.calledNames().contains("sing.wav"));
    QVERIFY(!f.hasPlayer());

    // A hold never plays sound.
    QVERIFY(c.hold("sing", 2));
    QTRY_VERIFY(shows(c, 2));
    QVERIFY(c.audioEnabled());
    QVERIFY(!f.hasPlayer());
    QCOMPARE(f.diag("audioInMemory").toBool(), false);
    QVERIFY(!f.files.calledNames().contains("sing.wav"));
}

void AudioTest::preparationTimeout()
{
    Fixture f;
    PetPlaybackController &c = f.controller;
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    c.setAudioEnabled(true);

    // The player has just been set up and has not loaded anything yet: let
    // five seconds pass right there.
    QStringList seen;
    connect(&f.store, &SharedFrameStore::audioReady, this, [&] {
        QVERIFY(f.hasPlayer());
        f.advanceMs(5000);
        seen.append(f.warning());
        f.clock.advanceNs(1);
        c.tick();
        seen.append(f.warning());
    });
    QVERIFY(c.playAction("sing"));
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen, QStringList({QString(), QStringLiteral("Audio preparation timed out")}));
    QVERIFY(!f.hasPlayer());
    QCOMPARE(f.diag("audioInMemory").toBool(), false);

    // The frames go on without sound; the action does not count as played well.
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    f.advanceMs(300);
    QVERIFY(shows(c, 3));
    f.advanceMs(100);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(2).toBool(), false);
    // The next action starts with a clean slate.
    QCOMPARE(f.warning(), QString());
}

void AudioTest::timeoutReceiverClears()
{
    // A receiver that clears the pet when its sound gives up leaves it
    // cleared and wishing for no page, so another pet gets the room.
    const TobrinTest::BuiltPack pack = makePack();
    TobrinTest::MapResourceReader files{pack.files};
    TobrinTest::ManualClock clock;
    // Room for reading the sound beside sing's page, and for decoding a page
    // of hop only once sing's page may go.
    SharedFrameStore store(files.reader(), "pack", nullptr, 33'554'432 + 2 * 1024 + 1023);
    PetPlaybackController c(&store, pack.catalog(), "pet", nullptr, clock.nanos());
    PetPlaybackController other(&store, pack.catalog(), "other", nullptr, clock.nanos());
    const auto warning = [&c] { return c.diagnostics().value("audioWarning").toString(); };

    connect(&c, &PetPlaybackController::stateChanged, this, [&] {
        if (warning() == QLatin1String("Audio preparation timed out") && !c.action().isEmpty())
            c.clear();
    });
    bool timedOut = false;
    connect(&store, &SharedFrameStore::audioReady, this, [&] {
        QVERIFY(c.mediaPlayerForTesting());
        QVERIFY(shows(c, 0));
        clock.advanceMs(5001);
        c.tick();
        timedOut = true;
    });
    c.setAudioEnabled(true);
    QVERIFY(c.playAction("sing"));
    QTRY_VERIFY(timedOut);
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    QCOMPARE(c.displayedFrame(), -1);
    QVERIFY(c.currentFrame().isNull());
    QVERIFY(!c.playing());

    QVERIFY(other.playAction("hop"));
    QTRY_VERIFY(shows(other, 0) || !other.error().isEmpty());
    QCOMPARE(other.error(), QString());
    QCOMPARE(other.status(), QStringLiteral("playing"));
}

void AudioTest::staleAnswers()
{
    Fixture f;
    PetPlaybackController &c = f.controller;
    QSignalSpy answers(&f.store, &SharedFrameStore::audioReady);
    c.setAudioEnabled(true);
    f.files.hold("sing.wav");
    QVERIFY(c.playAction("sing"));
    QTRY_VERIFY(shows(c, 0));
    QVERIFY(f.files.waitHeld("sing.wav"));
    const qulonglong generation = f.generation();
    const QByteArray sound = f.pack.files.value("sing.wav");

    // Answers for another generation or another pet change nothing.
    Q_EMIT f.store.audioReady("pet", generation - 1, sound, QString());
    Q_EMIT f.store.audioReady("pet", generation + 1, QByteArray(), "Audio read size invalid");
    Q_EMIT f.store.audioReady("other", generation, sound, QString());
    c.tick();
    QVERIFY(!f.hasPlayer());
    QCOMPARE(f.warning(), QString());
    QCOMPARE(c.status(), QStringLiteral("loading"));

    // Sound switched off while it is read: the late answer is ignored and the
    // clock goes.
    c.setAudioEnabled(false);
    QCOMPARE(f.generation(), generation + 1);
    c.tick();
    QCOMPARE(c.status(), QStringLiteral("playing"));
    answers.clear();
    f.files.open();
    QTRY_COMPARE(answers.count(), 1);
    QCOMPARE(answers.first().at(1).toULongLong(), generation);
    QVERIFY(!f.hasPlayer());
    QCOMPARE(f.warning(), QString());

    // An answer of the right generation with unusable bytes leaves a warning.
    c.setAudioEnabled(true);
    QVERIFY(c.playAction("sing"));
    Q_EMIT f.store.audioReady("pet", f.generation(), QByteArray(), QString());
    QCOMPARE(f.warning(), QStringLiteral("Audio buffer size invalid"));
    QVERIFY(!f.hasPlayer());
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    // The store's own answer for it comes too late now.
    QTRY_COMPARE(answers.count(), 2);
    QVERIFY(!f.hasPlayer());
    QCOMPARE(f.warning(), QStringLiteral("Audio buffer size invalid"));
}

void AudioTest::soundSwitchedOnMidLoop()
{
    Fixture f;
    PetPlaybackController &c = f.controller;
    QVERIFY(c.playAction("chant"));
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    f.advanceMs(2250);
    QVERIFY(shows(c, 3));

    // Watch the new player from the moment it exists.
    std::unique_ptr<QSignalSpy> positions;
    connect(&f.store, &SharedFrameStore::audioReady, this, [&] {
        QVERIFY(f.hasPlayer());
        positions = std::make_unique<QSignalSpy>(mediaPlayer(c), &QMediaPlayer::positionChanged);
    });
    c.setAudioEnabled(true);
    QTRY_VERIFY(positions && !positions->isEmpty());
    // 2.25 s into a one-second loop: the sound starts 250 ms in.
    QCOMPARE(positions->first().at(0).toLongLong(), 250);
    QCOMPARE(mediaPlayer(c)->loops(), int(QMediaPlayer::Infinite));
    QTRY_COMPARE(playerState(c), QMediaPlayer::PlayingState);
    QCOMPARE(f.diag("elapsedNs").toDouble(), 2250.0 * kMs);
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(f.warning(), QString());
}

void AudioTest::playerError()
{
    Fixture f;
    PetPlaybackController &c = f.controller;
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    c.setAudioEnabled(true);
    QVERIFY(c.playAction("croak"));
    QTRY_VERIFY(!f.warning().isEmpty());
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    f.advanceMs(300);
    QVERIFY(shows(c, 3));
    f.advanceMs(100);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(2).toBool(), false);
}

void AudioTest::actionChangedFromInsidePlayerSignal()
{
    // The player reports the broken sound while it is still being given its
    // source; a receiver that switches actions right then must not pull the
    // player away under it.
    Fixture f;
    PetPlaybackController &c = f.controller;
    c.setAudioEnabled(true);
    bool switched = false;
    connect(&c, &PetPlaybackController::stateChanged, this, [&] {
        if (!switched && c.action() == QLatin1String("croak") && !f.warning().isEmpty()) {
            switched = true;
            QVERIFY(c.playAction("mime"));
        }
    });
    QVERIFY(c.playAction("croak"));
    QTRY_VERIFY(switched);
    QCOMPARE(c.action(), QStringLiteral("mime"));
    QVERIFY(!f.hasPlayer());
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(f.warning(), QString());
}

void AudioTest::failedActionStaysSilentAndFrozen()
{
    Fixture f;
    PetPlaybackController &c = f.controller;
    const CatalogPage second = f.pack.catalog().clips.value("sway").pages.value(1);
    f.files.setError(second.file, "Snapshot revoked");
    QVERIFY(c.playAction("sway"));
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    QTRY_VERIFY(!f.store.pageError(second).isEmpty());
    f.advanceMs(400);
    QCOMPARE(c.status(), QStringLiteral("error"));
    QCOMPARE(f.diag("elapsedNs").toDouble(), 400.0 * kMs);

    // Neither sound nor a pause cycle brings the failed action back to life.
    c.setAudioEnabled(true);
    QVERIFY(c.audioEnabled());
    c.pause();
    f.advanceMs(500);
    c.resume();
    f.advanceMs(500);
    QCOMPARE(c.status(), QStringLiteral("error"));
    QCOMPARE(c.error(), QStringLiteral("Snapshot revoked"));
    QVERIFY(!c.playing());
    QCOMPARE(f.diag("elapsedNs").toDouble(), 400.0 * kMs);
    QVERIFY(!f.hasPlayer());

    // The next action's sound comes through the same single worker, so by
    // the time it is ready a request for the failed one would have been read.
    QVERIFY(c.playAction("sing"));
    QTRY_VERIFY(f.hasPlayer());
    QVERIFY(!f.files.calledNames().contains("sway.wav"));
}

void AudioTest::outputGivenUpFailsCompletion()
{
    Fixture f;
    PetPlaybackController &c = f.controller;
    using Outputs = TobrinTest::ScriptedAudioOutputs;
    auto outputs = std::make_shared<Outputs>();
    const auto speaker = Outputs::device("speaker");
    outputs->set({speaker}, speaker);
    TobrinTest::ManualClock routeClock;
    c.setAudioOutputs(outputs, routeClock.monotonicMs());
    c.setAudioEnabled(true);
    // Kept from rendering while its output is swapped: Qt 6.4's ffmpeg player
    // crashes when a scripted (device-less) output is taken off a running player.
    QWindow main;
    c.setMainWindow(&main);
    c.setDesktopWindow(nullptr);
    QVERIFY(c.paused());

    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    QVERIFY(c.playAction("sing"));
    QTRY_COMPARE(c.status(), QStringLiteral("paused"));
    auto *binding = qobject_cast<AudioDeviceBinding *>(c.audioBindingForTesting());
    QVERIFY(binding);
    const auto route = [&] { return f.diag("audioRoute").toObject(); };
    QCOMPARE(route().value("bindings").toInt(), 1);

    // The output list keeps changing until the binding stops following it.
    for (int bound = 1; bound <= AudioDeviceBinding::maxBindings; ++bound) {
        outputs->notify();
        routeClock.advanceMs(AudioDeviceBinding::minimumBindIntervalMs);
        binding->refresh();
    }
    QCOMPARE(route().value("bindings").toInt(), AudioDeviceBinding::maxBindings);
    QCOMPARE(route().value("degraded").toBool(), true);
    QCOMPARE(f.warning(), QStringLiteral("Audio route notification budget exhausted; output detached"));

    main.show();
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    f.advanceMs(400);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toString(), QStringLiteral("sing"));
    QCOMPARE(completed.first().at(2).toBool(), false);
    QCOMPARE(c.action(), QStringLiteral("idle"));
}

QTEST_MAIN(AudioTest)
#include "tst_audio.moc"
