/*
 * Drives an AudioDeviceBinding by hand and checks which output it puts on a QMediaPlayer, when it
 * does so and what its diagnostics report. Rig joins a real player to a scripted device list and a
 * manual clock: a test scripts devices, calls start(), sends change notifications, moves the
 * clock, then fires the debounce timer itself, so no test waits for real time. Expected values
 * follow from two limits, 150 ms after a request and 500 ms after the last attachment, with the
 * later one deciding. The closing tests leave Rig aside and check how environment variables steer
 * the choice of media backend and window platform.
 */
#include "audiodevicebinding.h"
#include "mediabackend.h"
#include "windowlifecycleobserver.h"

#include "manualclock.h"
#include "scriptedaudiooutputs.h"

#include <QAudioOutput>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

// Lets device descriptions travel as test data columns through Qt's metatype system. The macro has
// to stand at global scope, outside the namespace of the type it declares.
Q_DECLARE_METATYPE(PetPlayback::AudioOutputInfo)

using PetPlayback::AudioDeviceBinding;
using TobrinTest::ScriptedAudioOutputs;

namespace {

// The binding refuses an empty or blank owner, so the tests share this fixed ID and look for it
// again under ownerInstanceID in the diagnostics.
const QString owner = QStringLiteral("4f9d5a8e-2b1c-4e7a-9c3d-1a2b3c4d5e6f");
const QString giveUpWarning = QStringLiteral("Audio route notification budget exhausted; output detached");

// Lower-case hex SHA-256 of a device ID, the form in which the diagnostics name the bound device.
// With nothing bound they hold an empty string instead, not the digest of an empty ID.
QString idDigest(const QByteArray &id)
{
    return QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex());
}

// A player, a scripted device list and a hand-driven clock around one binding.
struct Rig
{
    // The binding is built but not started, so a test can still script devices, set a volume or
    // add a generation provider before the first attachment. The sink collects warnings for tests
    // that expect exactly one or none.
    Rig()
    {
        binding = std::make_unique<AudioDeviceBinding>(player.get(), owner, outputs, clock.monotonicMs());
        binding->setWarningSink([this](const QString &text) { warnings.append(text); });
    }

    QJsonObject diag() const { return binding->diagnostics(); }
    QJsonArray events() const { return diag().value(QStringLiteral("events")).toArray(); }
    // Needs at least one recorded event. It is the newest event only while the history has room:
    // once maxEvents is reached later events are dropped, and this keeps returning the same one.
    QJsonObject lastEvent() const { return events().last().toObject(); }
    QStringList eventNames() const
    {
        QStringList names;
        for (const QJsonValue &event : events())
            names.append(event.toObject().value(QStringLiteral("event")).toString());
        return names;
    }
    int bindings() const { return diag().value(QStringLiteral("bindings")).toInt(); }
    // Found by object name among the binding's children, so renaming the timer makes this return
    // null. The real timer counts wall time, which the manual clock does not move; tests therefore
    // read its state and interval but fire it through fireDebounce().
    QTimer *debounce() const { return binding->findChild<QTimer *>(QStringLiteral("debounce")); }

    // Does what the single-shot debounce timer does when it times out;
    // false when it was not running.
    bool fireDebounce()
    {
        QTimer *timer = debounce();
        if (!timer || !timer->isActive())
            return false;
        // Stopped before refresh(), as a single-shot timer is already inactive when its slot runs.
        // The other way round, stop() would cancel the timer that refresh() re-arms when it is
        // called too early.
        timer->stop();
        binding->refresh();
        return true;
    }

    // One outputs-changed burst answered once the binding may bind again.
    bool rebindAfterInterval()
    {
        // The notification comes first so that the whole wait counts for it: 500 ms covers both
        // the 150 ms debounce and the interval since the last attachment, and one firing is enough
        // to rebind.
        outputs->notify();
        clock.advanceMs(AudioDeviceBinding::minimumBindIntervalMs);
        return fireDebounce();
    }

    // Declaration order matters: the binding comes after the player, the outputs and the clock it
    // works with, so it is destroyed before them and can still take its output off a living
    // player.
    TobrinTest::ManualClock clock{0};
    std::shared_ptr<ScriptedAudioOutputs> outputs = std::make_shared<ScriptedAudioOutputs>();
    std::unique_ptr<QMediaPlayer> player = std::make_unique<QMediaPlayer>();
    std::unique_ptr<AudioDeviceBinding> binding;
    QStringList warnings;
};

// Two devices with different IDs, so the digest in the diagnostics tells which of them is bound.
const ScriptedAudioOutputs::Info speakers = ScriptedAudioOutputs::device("alsa:speakers");
const ScriptedAudioOutputs::Info headset = ScriptedAudioOutputs::device("bluez:headset");

} // namespace

// QtTest runs the private slots in turn, and a slot ending in _data supplies the rows for the slot
// of the same name. Tests that need a Rig build their own, so no bindings, events or clock time
// carry over between tests or rows.
class TestAudioBinding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void constructorRefusesMissingPlayerOrOwner_data();
    void constructorRefusesMissingPlayerOrOwner();
    void startAttachesDefaultOutputAtOnce();
    void burstOfChangesRebindsOnceAfterInterval();
    void noUsableDefaultLeavesPlayerWithoutOutput_data();
    void noUsableDefaultLeavesPlayerWithoutOutput();
    void outputComesAndGoes();
    void volumeIsClampedAndCarriedOver_data();
    void volumeIsClampedAndCarriedOver();
    void thirtyThirdAttachmentDegrades();
    void historyKeepsFirstEventsAndCountsTheRest();
    void playerDestroyedStopsBinding();
    void destructorTakesOutputOff();
    void systemOutputsAreTheDefaultSource();
    void eventsShareTheObserversEpoch();
    void mediaBackendKeepsUsersChoice();
    void x11PreferredUnderWayland_data();
    void x11PreferredUnderWayland();
};

// Each row spoils one argument and leaves the other valid, so a refusal can be traced to that
// argument. The last row shows that whitespace alone does not count as an owner.
void TestAudioBinding::constructorRefusesMissingPlayerOrOwner_data()
{
    QTest::addColumn<bool>("withPlayer");
    QTest::addColumn<QString>("ownerID");
    QTest::addRow("no player") << false << owner;
    QTest::addRow("empty owner") << true << QString();
    QTest::addRow("blank owner") << true << QStringLiteral(" \t\n");
}

void TestAudioBinding::constructorRefusesMissingPlayerOrOwner()
{
    QFETCH(bool, withPlayer);
    QFETCH(QString, ownerID);
    QMediaPlayer player;
    try {
        // Reaching the next line means the constructor accepted the arguments, and QFAIL then ends
        // the test. An exception of another type is not caught here and fails the test as well.
        AudioDeviceBinding binding(withPlayer ? &player : nullptr, ownerID);
        QFAIL("constructor accepted the arguments");
    } catch (const std::invalid_argument &error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Audio binding requires a player and local owner instance ID"));
    }
}

void TestAudioBinding::startAttachesDefaultOutputAtOnce()
{
    Rig rig;
    rig.outputs->set({speakers, headset}, speakers);
    // The provider's number is stamped on events as currentGeneration. Without a provider the
    // events carry -1, which the tests for unusable defaults check.
    rig.binding->setGenerationProvider([] { return 7; });
    QSignalSpy outputChanged(rig.player.get(), &QMediaPlayer::audioOutputChanged);

    QCOMPARE(rig.diag().value(QStringLiteral("enabled")).toBool(), false);
    rig.binding->start();

    // Checked straight after start(), with no clock step and no timer fired: the first attachment
    // waits for neither the debounce nor the interval.
    QCOMPARE(outputChanged.count(), 1);
    QAudioOutput *output = rig.player->audioOutput();
    QVERIFY(output);
    // 0.35 is the binding's own starting volume; a plain QAudioOutput starts at full volume.
    QCOMPARE(output->volume(), 0.35f);
    QCOMPARE(output->isMuted(), false);

    const QJsonObject diag = rig.diag();
    QCOMPARE(diag.value(QStringLiteral("schema")).toString(), QStringLiteral("pet-audio-device-binding/v2"));
    QCOMPARE(diag.value(QStringLiteral("enabled")).toBool(), true);
    QCOMPARE(diag.value(QStringLiteral("bound")).toBool(), true);
    QCOMPARE(diag.value(QStringLiteral("pending")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("closed")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("degraded")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("bindings")).toInt(), 1);
    QCOMPARE(diag.value(QStringLiteral("ownerInstanceID")).toString(), owner);
    QCOMPARE(diag.value(QStringLiteral("deviceIdSha256")).toString(), idDigest(speakers.id));
    QCOMPARE(diag.value(QStringLiteral("maxBindings")).toInt(), 32);
    QCOMPARE(diag.value(QStringLiteral("debounceMs")).toInt(), 150);
    QCOMPARE(diag.value(QStringLiteral("minimumBindIntervalMs")).toInt(), 500);
    QCOMPARE(diag.value(QStringLiteral("automaticErrorRetries")).toInt(), 0);
    QCOMPARE(diag.value(QStringLiteral("notifications")).toDouble(), 0.0);
    QCOMPARE(diag.value(QStringLiteral("typedExerciseRequests")).toDouble(), 0.0);
    QCOMPARE(diag.value(QStringLiteral("eventsDropped")).toDouble(), 0.0);
    QCOMPARE(diag.value(QStringLiteral("coverage")).toString(),
             QStringLiteral("Binding selection only; backend state is not audible output or "
                            "audiovisual sync; no real device switch is established by policy tests"));
    // Seventeen values are checked above and "events" is the eighteenth, so adding or removing a
    // diagnostics key makes this fail until the expected set is updated too.
    QCOMPARE(diag.keys().size(), 18);

    QCOMPARE(rig.eventNames(), (QStringList{"refresh.request", "output.bound-fresh"}));
    // The request is recorded before the attachment, so it describes the state at that moment:
    // nothing bound, zero bindings and no device digest. The event after it shows the changed
    // state.
    const QJsonObject request = rig.events().at(0).toObject();
    QCOMPARE(request.value(QStringLiteral("reason")).toString(), QStringLiteral("initial"));
    QCOMPARE(request.value(QStringLiteral("bound")).toBool(), false);
    QCOMPARE(request.value(QStringLiteral("bindings")).toInt(), 0);
    QCOMPARE(request.value(QStringLiteral("deviceIdSha256")).toString(), QString());
    QCOMPARE(request.value(QStringLiteral("currentGeneration")).toInt(), 7);

    const QJsonObject bound = rig.lastEvent();
    // QJsonObject returns its keys sorted, hence the alphabetical list. "reason" is absent because
    // it belongs to the request event, not to its outcome.
    QCOMPARE(bound.keys(),
             (QStringList{"bindings", "bound", "currentGeneration", "deviceIdSha256", "diagnosticNs",
                          "elapsedMs", "event", "ownerInstanceID"}));
    QCOMPARE(bound.value(QStringLiteral("bound")).toBool(), true);
    QCOMPARE(bound.value(QStringLiteral("bindings")).toInt(), 1);
    QCOMPARE(bound.value(QStringLiteral("deviceIdSha256")).toString(), idDigest(speakers.id));
    // elapsedMs follows the manual clock, which has not moved, and can be compared exactly.
    // diagnosticNs does not follow it, so the next check asks only for order and allows two equal
    // stamps.
    QCOMPARE(bound.value(QStringLiteral("elapsedMs")).toDouble(), 0.0);
    QVERIFY(bound.value(QStringLiteral("diagnosticNs")).toDouble()
            >= request.value(QStringLiteral("diagnosticNs")).toDouble());

    // A second start neither reconnects nor binds again.
    rig.binding->start();
    QCOMPARE(rig.events().size(), 2);
    rig.outputs->notify();
    // One notification counted once shows there is a single connection; a second one made by the
    // repeated start() would have raised the count to 2.
    QCOMPARE(rig.diag().value(QStringLiteral("notifications")).toDouble(), 1.0);
}

void TestAudioBinding::burstOfChangesRebindsOnceAfterInterval()
{
    Rig rig;
    rig.outputs->set({speakers}, speakers);
    rig.binding->start();
    // A QPointer turns null when the output is deleted, which lets the test tell a new output from
    // an old one that was merely reconfigured.
    QPointer<QAudioOutput> first = rig.player->audioOutput();
    QVERIFY(first);

    rig.clock.advanceMs(10);
    // change() replaces the list and also notifies, so together with the two notify() calls below
    // the count reaches 3.
    rig.outputs->change({speakers, headset}, headset);
    QTimer *timer = rig.debounce();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->timerType(), Qt::PreciseTimer);
    // Due 500 ms after the attachment, not 150 ms after the request.
    QCOMPARE(timer->interval(), 490);

    rig.clock.advanceMs(40);
    rig.outputs->notify();
    rig.clock.advanceMs(50);
    rig.outputs->notify();
    // interval() is the length the timer was armed with, not the time left. Re-arming at 50 or 100
    // ms would have shown 450 or 400, so the unchanged 490 means later requests join the pending
    // one and cannot push it back.
    QCOMPARE(timer->interval(), 490);
    QCOMPARE(rig.diag().value(QStringLiteral("pending")).toBool(), true);
    QCOMPARE(rig.diag().value(QStringLiteral("notifications")).toDouble(), 3.0);
    QCOMPARE(rig.eventNames(),
             (QStringList{"refresh.request", "output.bound-fresh", "refresh.request", "refresh.request",
                          "refresh.request"}));
    QCOMPARE(rig.lastEvent().value(QStringLiteral("reason")).toString(),
             QStringLiteral("audioOutputsChanged"));

    // The timer firing early only re-arms it for the rest.
    QSignalSpy outputChanged(rig.player.get(), &QMediaPlayer::audioOutputChanged);
    // One millisecond short of the 500 ms limit: refresh() re-arms the timer for 500 - 499 = 1 ms,
    // records no event and leaves the bound output alone.
    rig.clock.setMs(499);
    QVERIFY(rig.fireDebounce());
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1);
    QCOMPARE(rig.events().size(), 5);
    QCOMPARE(outputChanged.count(), 0);
    QCOMPARE(rig.player->audioOutput(), first.data());

    rig.clock.setMs(500);
    QVERIFY(rig.fireDebounce());
    QCOMPARE(rig.bindings(), 2);
    QCOMPARE(rig.diag().value(QStringLiteral("pending")).toBool(), false);
    // The number of signals is left open, since exchanging outputs may pass through a moment with
    // none. What counts is that the old output is gone and a new one is attached.
    QVERIFY(outputChanged.count() > 0);
    // No event loop has run since the rebind, so the old output was deleted directly rather than
    // by a deferred delete.
    QVERIFY(first.isNull());
    QVERIFY(rig.player->audioOutput());
    const QJsonObject bound = rig.lastEvent();
    QCOMPARE(bound.value(QStringLiteral("event")).toString(), QStringLiteral("output.bound-fresh"));
    QCOMPARE(bound.value(QStringLiteral("elapsedMs")).toDouble(), 500.0);
    QCOMPARE(bound.value(QStringLiteral("deviceIdSha256")).toString(), idDigest(headset.id));
    QCOMPARE(rig.events().size(), 6);
}

// A default is usable when it exists, is in the list of outputs and has output mode. The rows
// break these conditions in turn; the microphone is listed on purpose, so that its mode alone
// rules it out.
void TestAudioBinding::noUsableDefaultLeavesPlayerWithoutOutput_data()
{
    using Info = ScriptedAudioOutputs::Info;
    QTest::addColumn<QList<Info>>("outputs");
    QTest::addColumn<Info>("defaultOutput");
    QTest::addRow("no devices") << QList<Info>{} << Info{};
    QTest::addRow("no default") << QList<Info>{speakers} << Info{};
    QTest::addRow("default not listed") << QList<Info>{speakers} << headset;
    const Info microphone = ScriptedAudioOutputs::device("alsa:mic", QAudioDevice::Input);
    QTest::addRow("default is an input") << QList<Info>{speakers, microphone} << microphone;
}

void TestAudioBinding::noUsableDefaultLeavesPlayerWithoutOutput()
{
    using Info = ScriptedAudioOutputs::Info;
    QFETCH(QList<Info>, outputs);
    QFETCH(Info, defaultOutput);
    Rig rig;
    rig.outputs->set(outputs, defaultOutput);
    QSignalSpy outputChanged(rig.player.get(), &QMediaPlayer::audioOutputChanged);

    rig.binding->start();

    // With nothing attached before, the player is not touched at all, not even by setting an empty
    // output again.
    QCOMPARE(outputChanged.count(), 0);
    QVERIFY(!rig.player->audioOutput());
    QCOMPARE(rig.eventNames(), (QStringList{"refresh.request", "refresh.no-output"}));
    QCOMPARE(rig.lastEvent().value(QStringLiteral("currentGeneration")).toInt(), -1);
    QVERIFY(!rig.lastEvent().contains(QStringLiteral("reason")));
    const QJsonObject diag = rig.diag();
    QCOMPARE(diag.value(QStringLiteral("bound")).toBool(), false);
    // Finding no device is an ordinary state and not an end: the binding stays open, warns nobody
    // and can attach when a device turns up later.
    QCOMPARE(diag.value(QStringLiteral("closed")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("pending")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("bindings")).toInt(), 0);
    QCOMPARE(diag.value(QStringLiteral("deviceIdSha256")).toString(), QString());
    QVERIFY(rig.warnings.isEmpty());
}

void TestAudioBinding::outputComesAndGoes()
{
    Rig rig;
    rig.binding->start();
    QCOMPARE(rig.eventNames(), (QStringList{"refresh.request", "refresh.no-output"}));

    // Nothing bound yet, so only the debounce applies.
    rig.clock.advanceMs(1000);
    rig.outputs->change({headset}, headset);
    // The start at 0 ms attached nothing and so began no 500 ms interval. A request at 1000 ms is
    // due at 1150; firing at 1149 attaches nothing, and one millisecond later the headset is
    // bound.
    QCOMPARE(rig.debounce()->interval(), 150);
    rig.clock.advanceMs(149);
    QVERIFY(rig.fireDebounce());
    QVERIFY(!rig.player->audioOutput());
    rig.clock.advanceMs(1);
    QVERIFY(rig.fireDebounce());
    QVERIFY(rig.player->audioOutput());
    QCOMPARE(rig.lastEvent().value(QStringLiteral("event")).toString(), QStringLiteral("output.bound-fresh"));

    rig.clock.advanceMs(100);
    rig.outputs->change({}, {});
    QSignalSpy outputChanged(rig.player.get(), &QMediaPlayer::audioOutputChanged);
    // The headset was bound at 1150 ms and vanished at 1250, so the removal is due at 1650,
    // exactly 400 ms on. Taking an output off keeps the same interval as attaching one.
    rig.clock.advanceMs(400);
    QVERIFY(rig.fireDebounce());
    QCOMPARE(outputChanged.count(), 1);
    QVERIFY(!rig.player->audioOutput());
    const QJsonObject detached = rig.lastEvent();
    QCOMPARE(detached.value(QStringLiteral("event")).toString(), QStringLiteral("output.detached-no-device"));
    QCOMPARE(detached.value(QStringLiteral("bound")).toBool(), false);
    QCOMPARE(detached.value(QStringLiteral("deviceIdSha256")).toString(), QString());
    // A detachment uses up none of the binding budget; the count stays at the one attachment made
    // so far.
    QCOMPARE(rig.bindings(), 1);

    // A second change without a device has nothing left to take off.
    rig.clock.advanceMs(1000);
    rig.outputs->notify();
    rig.clock.advanceMs(150);
    QVERIFY(rig.fireDebounce());
    QCOMPARE(rig.lastEvent().value(QStringLiteral("event")).toString(), QStringLiteral("refresh.no-output"));
    QCOMPARE(rig.diag().value(QStringLiteral("closed")).toBool(), false);
}

void TestAudioBinding::volumeIsClampedAndCarriedOver_data()
{
    // Out-of-range requests move to the nearer end of 0 to 1. NaN needs its own row because it
    // compares false with both limits, so a plain clamp would let it through; it has to end as
    // silence.
    QTest::addColumn<float>("requested");
    QTest::addColumn<float>("stored");
    QTest::addRow("above one") << 2.0f << 1.0f;
    QTest::addRow("below zero") << -1.0f << 0.0f;
    QTest::addRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
    QTest::addRow("in range") << 0.6f << 0.6f;
}

void TestAudioBinding::volumeIsClampedAndCarriedOver()
{
    QFETCH(float, requested);
    QFETCH(float, stored);
    Rig rig;
    rig.outputs->set({speakers}, speakers);

    // No output exists yet, so the binding has to remember the value and apply it when start()
    // creates one.
    rig.binding->setVolume(requested);
    rig.binding->start();
    QCOMPARE(rig.player->audioOutput()->volume(), stored);
    QVERIFY(rig.rebindAfterInterval());
    QCOMPARE(rig.player->audioOutput()->volume(), stored);

    // Applied at once while bound; the user's mute and volume survive a rebind.
    rig.binding->setVolume(0.8f);
    QCOMPARE(rig.player->audioOutput()->volume(), 0.8f);
    // These changes go to the output itself, past the binding. They survive only if the rebind
    // reads volume and mute from the old output before deleting it; reusing the last setVolume()
    // value would bring back 0.8.
    rig.player->audioOutput()->setVolume(0.25f);
    rig.player->audioOutput()->setMuted(true);
    QVERIFY(rig.rebindAfterInterval());
    // One attachment from start() and one from each of the two rebinds.
    QCOMPARE(rig.bindings(), 3);
    QCOMPARE(rig.player->audioOutput()->volume(), 0.25f);
    QCOMPARE(rig.player->audioOutput()->isMuted(), true);
}

void TestAudioBinding::thirtyThirdAttachmentDegrades()
{
    Rig rig;
    rig.outputs->set({speakers}, speakers);
    rig.binding->start();
    // The same default device still gets a fresh output every time.
    for (int i = 2; i <= AudioDeviceBinding::maxBindings; ++i) {
        // start() made attachment 1, so the loop runs from 2 and its 31 rebinds use up the budget
        // of 32. The checks inside make sure that each round really replaced the output, although
        // the device stayed the same.
        QPointer<QAudioOutput> previous = rig.player->audioOutput();
        QVERIFY(rig.rebindAfterInterval());
        QCOMPARE(rig.bindings(), i);
        QVERIFY(previous.isNull());
        QVERIFY(rig.player->audioOutput());
    }
    QCOMPARE(rig.eventNames().count(QStringLiteral("output.bound-fresh")), 32);
    QVERIFY(rig.warnings.isEmpty());

    QPointer<QAudioOutput> last = rig.player->audioOutput();
    // The 33rd round finds the budget spent: the old output is removed, none replaces it, and the
    // count stays at 32. One warning goes to the sink, and "degraded" is set while "closed" stays
    // false, as these are separate states.
    QVERIFY(rig.rebindAfterInterval());

    QVERIFY(last.isNull());
    QVERIFY(!rig.player->audioOutput());
    QCOMPARE(rig.warnings, QStringList{giveUpWarning});
    QCOMPARE(rig.eventNames().last(), QStringLiteral("output.degraded-budget"));
    QJsonObject diag = rig.diag();
    QCOMPARE(diag.value(QStringLiteral("degraded")).toBool(), true);
    QCOMPARE(diag.value(QStringLiteral("bound")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("closed")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("bindings")).toInt(), 32);
    QCOMPARE(diag.value(QStringLiteral("deviceIdSha256")).toString(), QString());
    const qsizetype recorded = rig.events().size();

    // Given up for good: later changes are counted and nothing else happens.
    rig.outputs->notify();
    rig.clock.advanceMs(10'000);
    rig.binding->refresh();
    rig.binding->requestRefresh(QStringLiteral("manual"), true);
    diag = rig.diag();
    // 31 rebinds in the loop, the one that went over the budget and the one just sent make 33.
    // Notifications are still counted in this state, but no request is recorded and no timer is
    // armed.
    QCOMPARE(diag.value(QStringLiteral("notifications")).toDouble(), 33.0);
    QCOMPARE(rig.events().size(), recorded);
    QVERIFY(!rig.player->audioOutput());
    QCOMPARE(rig.warnings.size(), 1);
    QVERIFY(!rig.debounce()->isActive());
}

void TestAudioBinding::historyKeepsFirstEventsAndCountsTheRest()
{
    Rig rig;
    rig.outputs->set({speakers}, speakers);
    rig.binding->start();
    // The clock stands still here, so all 200 notifications fall into one pending rebind while
    // each still records its own request event.
    for (int i = 0; i < 200; ++i)
        rig.outputs->notify();

    QJsonObject diag = rig.diag();
    QCOMPARE(rig.events().size(), AudioDeviceBinding::maxEvents);
    // start() records 2 events and the notifications 200, together 202. The history keeps the
    // first 128, which leaves 74 dropped.
    QCOMPARE(diag.value(QStringLiteral("eventsDropped")).toDouble(), 74.0);
    QCOMPARE(diag.value(QStringLiteral("notifications")).toDouble(), 200.0);
    QCOMPARE(rig.eventNames().first(), QStringLiteral("refresh.request"));
    QCOMPARE(rig.eventNames().at(1), QStringLiteral("output.bound-fresh"));

    // The burst still ends in one rebind, recorded only as a count.
    rig.clock.advanceMs(500);
    QVERIFY(rig.fireDebounce());
    QCOMPARE(rig.bindings(), 2);
    rig.binding->stop();
    diag = rig.diag();
    QCOMPARE(diag.value(QStringLiteral("closed")).toBool(), true);
    // The rebind and the stop would each have added an event, and both find the history full: 74 +
    // 2 = 76. Their effects still show in "bindings" and "closed".
    QCOMPARE(diag.value(QStringLiteral("eventsDropped")).toDouble(), 76.0);
    QCOMPARE(rig.events().size(), AudioDeviceBinding::maxEvents);
}

void TestAudioBinding::playerDestroyedStopsBinding()
{
    Rig rig;
    rig.outputs->set({speakers}, speakers);
    rig.binding->start();
    QPointer<QAudioOutput> output = rig.player->audioOutput();
    rig.clock.advanceMs(20);
    rig.outputs->notify();
    // The player is about to go while a rebind is pending, so the binding must cancel its timer as
    // well; a later timeout would otherwise act on a player that no longer exists.
    QVERIFY(rig.debounce()->isActive());

    // The binding outlives its player here, the reverse of Rig's normal teardown. It has to notice
    // the destruction by itself and end in the same closed state as after stop().
    rig.player.reset();
    QVERIFY(output.isNull());
    QVERIFY(!rig.debounce()->isActive());
    const QJsonObject diag = rig.diag();
    QCOMPARE(diag.value(QStringLiteral("closed")).toBool(), true);
    QCOMPARE(diag.value(QStringLiteral("bound")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("pending")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("deviceIdSha256")).toString(), QString());
    QCOMPARE(rig.eventNames().last(), QStringLiteral("output.stopped"));
    const qsizetype recorded = rig.events().size();

    rig.outputs->notify();
    rig.clock.advanceMs(1000);
    rig.binding->refresh();
    rig.binding->stop();
    // Once closed, refresh() and a further stop() record nothing, so there is no second
    // "output.stopped". The notification count also stays at 1, unlike in the degraded state,
    // where counting goes on.
    QCOMPARE(rig.events().size(), recorded);
    QCOMPARE(rig.diag().value(QStringLiteral("notifications")).toDouble(), 1.0);
}

void TestAudioBinding::destructorTakesOutputOff()
{
    Rig rig;
    rig.outputs->set({speakers}, speakers);
    rig.binding->start();
    QPointer<QAudioOutput> output = rig.player->audioOutput();
    QVERIFY(output);
    QSignalSpy outputChanged(rig.player.get(), &QMediaPlayer::audioOutputChanged);
    // Counted relative to the running state, because the player may have children of its own from
    // Qt. Exactly one child has to go with the binding.
    const qsizetype playerChildren = rig.player->children().size();

    rig.binding.reset();

    QCOMPARE(outputChanged.count(), 1);
    // Nothing of the binding stays behind on the player.
    QCOMPARE(rig.player->children().size(), playerChildren - 1);
    QVERIFY(!rig.player->audioOutput());
    QVERIFY(output.isNull());
    rig.outputs->notify(); // nobody listens any more
}

void TestAudioBinding::systemOutputsAreTheDefaultSource()
{
    QMediaPlayer player;
    // Without the last two arguments the binding takes its devices from the system and uses its
    // own clock.
    AudioDeviceBinding binding(&player, owner);
    binding.start();

    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // The same three conditions as in the scripted rows. The expected outcome is worked out from
    // the machine's real devices, so the test holds with or without a sound card.
    const bool usable = !device.isNull() && device.mode() == QAudioDevice::Output
        && QMediaDevices::audioOutputs().contains(device);
    const QJsonObject diag = binding.diagnostics();
    const QJsonArray events = diag.value(QStringLiteral("events")).toArray();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(1).toObject().value(QStringLiteral("event")).toString(),
             usable ? QStringLiteral("output.bound-fresh") : QStringLiteral("refresh.no-output"));
    QCOMPARE(diag.value(QStringLiteral("bound")).toBool(), usable);
    QCOMPARE(player.audioOutput() != nullptr, usable);
    if (usable) {
        QCOMPARE(diag.value(QStringLiteral("deviceIdSha256")).toString(), idDigest(device.id()));
        QCOMPARE(player.audioOutput()->device(), device);
    }
}

void TestAudioBinding::eventsShareTheObserversEpoch()
{
    // Whichever component records first fixes the epoch for both.
    PetPlayback::WindowLifecycleObserver observer;
    // Called with nothing attached, just to make the observer record an event before the binding
    // exists.
    observer.detach();
    const double observed = observer.diagnostics()
                                .value(QStringLiteral("events"))
                                .toArray()
                                .first()
                                .toObject()
                                .value(QStringLiteral("diagnosticNs"))
                                .toDouble();
    Rig rig;
    rig.binding->start();
    const double bound = rig.events().first().toObject().value(QStringLiteral("diagnosticNs")).toDouble();
    QVERIFY(observed >= 0);
    // Holds because both stamps count from one shared starting point and the binding recorded
    // later. If each component began at its own first event, the binding's stamp would sit near
    // zero and could fall below the observer's.
    QVERIFY(bound >= observed);
}

void TestAudioBinding::mediaBackendKeepsUsersChoice()
{
    // Kept apart from the value because qgetenv() returns an empty array both for an unset and for
    // an empty variable, and these have to be restored differently.
    const bool wasSet = qEnvironmentVariableIsSet("QT_MEDIA_BACKEND");
    const QByteArray saved = qgetenv("QT_MEDIA_BACKEND");
    // A failed QCOMPARE returns from the function at once; the guard puts the variable back on
    // that path too, so later tests see the original environment.
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("QT_MEDIA_BACKEND", saved);
        else
            qunsetenv("QT_MEDIA_BACKEND");
    });

    qunsetenv("QT_MEDIA_BACKEND");
    PetPlayback::selectMediaBackend();
    QCOMPARE(qgetenv("QT_MEDIA_BACKEND"), QByteArrayLiteral("ffmpeg"));

    // A variable that is set but empty counts as no choice and gets the default, while a named
    // backend, as in the next step, is left alone.
    qputenv("QT_MEDIA_BACKEND", QByteArray());
    PetPlayback::selectMediaBackend();
    QCOMPARE(qgetenv("QT_MEDIA_BACKEND"), QByteArrayLiteral("ffmpeg"));

    qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("gstreamer"));
    PetPlayback::selectMediaBackend();
    QCOMPARE(qgetenv("QT_MEDIA_BACKEND"), QByteArrayLiteral("gstreamer"));
}

void TestAudioBinding::x11PreferredUnderWayland_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("chosen");
    // An empty column means that the variable is unset, and an empty "chosen" that QT_QPA_PLATFORM
    // stays unset. Choosing xcb takes a sign of Wayland, from either the session type or the
    // socket name, plus an X display to connect to, and no platform set beforehand.
    QTest::addRow("wayland with xwayland") << QByteArray() << QByteArray("wayland") << QByteArray("wayland-0")
                                           << QByteArray(":0") << QByteArray("xcb");
    QTest::addRow("wayland socket only")
        << QByteArray() << QByteArray() << QByteArray("wayland-0") << QByteArray(":1") << QByteArray("xcb");
    QTest::addRow("wayland without x11")
        << QByteArray() << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray() << QByteArray();
    QTest::addRow("user's choice stays")
        << QByteArray("wayland") << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":0")
        << QByteArray("wayland");
    QTest::addRow("x11 session untouched")
        << QByteArray() << QByteArray("x11") << QByteArray() << QByteArray(":0") << QByteArray();
}

void TestAudioBinding::x11PreferredUnderWayland()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, session);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, chosen);
    // The order has to match the list of values below, since names and values are paired by index.
    const QList<const char *> names{"QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY"};
    QList<std::optional<QByteArray>> saved;
    // An empty optional stands for a variable that was not set, so restoring can unset it again
    // instead of leaving it behind with an empty value.
    for (const char *name : names)
        saved.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    const auto restore = qScopeGuard([&] {
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (saved.at(i))
                qputenv(names.at(i), *saved.at(i));
            else
                qunsetenv(names.at(i));
        }
    });
    const QList<QByteArray> values{platform, session, waylandDisplay, display};
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (values.at(i).isEmpty())
            qunsetenv(names.at(i));
        else
            qputenv(names.at(i), values.at(i));
    }
    // Changes the environment only. The application object already exists and has picked its
    // platform, so the running test is not affected.
    PetPlayback::preferX11Platform();
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), chosen);
}

// Supplies main() with the application object that the timers and multimedia classes rely on. The
// moc output is included below it because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_MAIN(TestAudioBinding)
#include "tst_audiobinding.moc"
