/*
 * Tests the pet core from outside: it sends commands, writes settings or swaps content, then
 * checks the player, the pack name, the stored choice and the signals that result. makeCore() sets
 * up the chain each time: a temporary folder, a LocalTools store in it, a snapshot held in memory
 * and the core on top of them. Time comes from a manual clock that moves only when a test moves
 * it, while frames become ready through the real event loop. A test therefore waits with started()
 * before it moves time and expects a later frame. The player belongs to the core and is replaced
 * when the pack or content changes, so tests fetch it anew through player().
 */
#include "petcore/tobrinapplication.h"
#include "bundlefixture.h"
#include "manualclock.h"
#include "memorysnapshot.h"
#include "packbuilder.h"
#include "playback/petplaybackcontroller.h"
#include "resources/protectedsnapshot.h"
#include "stores/localtools.h"
#include "temproot.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using PetPlayback::PetPlaybackController;
using TobrinPetCore::TobrinApplication;
using TobrinTest::MemorySnapshot;

namespace {

const QString kProfile = QStringLiteral("11111111-1111-4111-8111-111111111111");
// Handed to both the store and the core; the player must report it as its instanceID.
const QString kPet = QStringLiteral("22222222-2222-4222-8222-222222222222");
// Expected when a snapshot is unavailable from the start, so that no load is tried.
const QString kInstallFailed = QStringLiteral("豆团素材暂时无法读取，请检查安装文件。");
// Expected when an available snapshot turns out to have content that cannot be loaded and the
// earlier content goes on running.
const QString kLoadFailed = QStringLiteral("豆团素材暂时无法读取，继续保留当前可用素材。");
constexpr int kCell = 16;

// Both packs as the built-in content shapes them, on small frames.
QHash<QString, QByteArray> packFiles()
{
    // Built once, as making the packs is the costly part. Callers get an implicitly shared copy,
    // so a test that replaces a file in its hash does not change the packs of the others.
    static const QHash<QString, QByteArray> files = TobrinTest::snapshotFiles({
        {QStringLiteral("H3"),
         TobrinTest::PackBuilder::tobrinPack(QStringLiteral("H3"), kCell).build().files},
        {QStringLiteral("OriginalVideo"),
         TobrinTest::PackBuilder::tobrinPack(QStringLiteral("OriginalVideo"), kCell).build().files},
    });
    return files;
}

std::shared_ptr<MemorySnapshot> packSnapshot(const QString &identity, bool available = true)
{
    // Each call makes a new object over the same files. "content-a" and "content-b" thus differ in
    // identity alone, which is what the core goes by when it decides whether content is new.
    return std::make_shared<MemorySnapshot>(identity, packFiles(), available);
}

// Counts of the core's three signals, in one text.
struct CoreSignals
{
    // Create it after makeCore(), so that signals from the core's start are not counted.
    explicit CoreSignals(TobrinApplication *core)
        : pack(core, &TobrinApplication::packChanged)
        , state(core, &TobrinApplication::stateChanged)
        , resources(core, &TobrinApplication::resourcesChanged)
    { }
    QString counts() const
    {
        // The state count is cut down to 0 or 1 because one change may announce the state several
        // times. "1/1/1" reads as exactly one pack change, at least one state change and exactly
        // one resources change.
        return QStringLiteral("%1/%2/%3")
            .arg(pack.count())
            .arg(state.count() > 0 ? 1 : 0)
            .arg(resources.count());
    }
    QSignalSpy pack;
    QSignalSpy state;
    QSignalSpy resources;
};

} // namespace

class PetCoreTest : public QObject
{
    Q_OBJECT

private:
    // Companion tools in a fresh folder and a core on the first snapshot.
    void makeCore(std::shared_ptr<MemorySnapshot> snapshot)
    {
        // The core holds a plain pointer to the tools, so it has to go before them. The tools in
        // turn go before the folder they work in is replaced.
        m_core.reset();
        m_tools.reset();
        m_root = std::make_unique<TobrinTest::TempRoot>();
        QVERIFY(m_root->isValid());
        m_tools = std::make_unique<TobrinStores::LocalTools>(m_root->path(), kProfile, kPet, m_clock.wallMs(),
                                                             m_clock.seconds(), false);
        QVERIFY(m_tools->healthy());
        m_snapshot = std::move(snapshot);
        // The core and the test share this snapshot object, which lets a test revoke it behind the
        // core's back or see whether the core has revoked it.
        m_core = std::make_unique<TobrinApplication>(m_snapshot, kPet, m_tools.get(), nullptr,
                                                     m_clock.nanos());
    }
    // Null when the core has no resources. Do not keep the pointer across a pack or content change
    // except in a QPointer, because the old player is destroyed.
    PetPlaybackController *player() const { return m_core->player(); }
    // Reads the store rather than the core, so a test can tell the saved choice from the running
    // pack.
    QString setting(const char *key) const
    {
        return m_tools->settings().value(QLatin1String(key)).toString();
    }
    // Waits for the first frame of the current action; then time may move.
    bool started() const
    {
        // The displayed frame is negative until the first one is ready. The manual clock stands
        // still during the wait, so playback does not run ahead.
        return QTest::qWaitFor([this] { return player() && player()->displayedFrame() >= 0; });
    }
    // The idle action stands on the frame, also when time goes on.
    bool frozenOn(int frame)
    {
        // Checked twice, before and after a second of clock time: a frame that merely happens to
        // be showing would pass once, but not again after the tick.
        const auto shown = [this, frame] {
            return player()->action() == QLatin1String("idle") && player()->paused()
                && player()->displayedFrame() == frame;
        };
        if (!QTest::qWaitFor(shown))
            return false;
        advanceMs(1000);
        return shown();
    }
    void advanceMs(qint64 ms)
    {
        // Moving the clock alone does not reach the player; the tick makes it look at the new
        // time. There must be a player when this is called.
        m_clock.advanceMs(ms);
        player()->tick();
    }

    // Declared first, so it outlives everything that reads time from it. It is not set back
    // between tests, so tests count on differences in time, not on absolute values.
    TobrinTest::ManualClock m_clock;
    std::unique_ptr<TobrinTest::TempRoot> m_root;
    std::unique_ptr<TobrinStores::LocalTools> m_tools;
    std::shared_ptr<MemorySnapshot> m_snapshot;
    std::unique_ptr<TobrinApplication> m_core;

private Q_SLOTS:
    // Runs after each test, in the same order as in makeCore(). The folder stays until the next
    // setup replaces it.
    void cleanup()
    {
        m_core.reset();
        m_tools.reset();
        m_snapshot.reset();
    }

    void frameStoreKey()
    {
        // The key is the SHA-256, in hex, of this compact JSON array. A space or a different order
        // in the text would give another key. Content identity and pack both go in, so the same
        // pack in other content gets its own store.
        const QByteArray text = R"(["tobrin-frame-store/v1","abc","H3"])";
        QCOMPARE(TobrinPetCore::frameStoreKey(QStringLiteral("abc"), QStringLiteral("H3")),
                 QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));

        makeCore(packSnapshot(QStringLiteral("content-a")));
        const QJsonObject store = m_core->statusObject().value("store").toObject();
        QCOMPARE(store.value("contentIdentity").toString(),
                 TobrinPetCore::frameStoreKey(QStringLiteral("content-a"), QStringLiteral("H3")));
        // 80 × 1024 × 1024 = 83886080, a budget of 80 MiB.
        QCOMPARE(store.value("residentBudgetBytes").toDouble(), 83886080.0);
    }

    void startsPlayingIdle()
    {
        makeCore(packSnapshot(QStringLiteral("content-a")));
        QVERIFY(m_core->resourcesAvailable());
        QCOMPARE(m_core->pack(), QStringLiteral("H3"));
        QCOMPARE(m_core->error(), QString());
        QVERIFY(player());
        QCOMPARE(player()->instanceID(), kPet);
        QCOMPARE(player()->action(), QStringLiteral("idle"));
        QVERIFY(!player()->audioEnabled());
        QVERIFY(started());
        QCOMPARE(player()->status(), QStringLiteral("playing"));
        QCOMPARE(m_core->property("accountEnabled").toBool(), false);

        const QJsonObject status = m_core->statusObject();
        // keys() returns the names sorted, so the list must stay in alphabetical order. The
        // comparison is exact: a new field in the status fails here until it is added.
        QCOMPARE(status.keys(),
                 (QStringList{"accountEnabled", "error", "pack", "player", "product", "resourcesAvailable",
                              "store"}));
        QCOMPARE(status.value("product").toString(), QStringLiteral("pet-tobrin"));
        QCOMPARE(status.value("player").toObject().value("schema").toString(),
                 QStringLiteral("pet-playback-instance/v1"));
        QCOMPARE(status.value("store").toObject().value("schema").toString(),
                 QStringLiteral("pet-frame-store/v1"));
    }

    void withoutResources()
    {
        // Starting with no snapshot is a normal state: there is no player and no error. The status
        // keeps its fields, with empty objects for player and store.
        makeCore(nullptr);
        QVERIFY(!m_core->resourcesAvailable());
        QVERIFY(!player());
        QCOMPARE(m_core->pack(), QString());
        const QJsonObject status = m_core->statusObject();
        QCOMPARE(status.value("resourcesAvailable").toBool(), false);
        QCOMPARE(status.value("pack").toString(), QString());
        QCOMPARE(status.value("error").toString(), QString());
        QVERIFY(status.value("player").toObject().isEmpty());
        QVERIFY(status.value("store").toObject().isEmpty());

        // Starting on a snapshot that failed to open reports it.
        makeCore(packSnapshot(QStringLiteral("content-a"), false));
        QVERIFY(!m_core->resourcesAvailable());
        QCOMPARE(m_core->error(), kInstallFailed);
        QCOMPARE(m_core->statusObject().value("error").toString(), kInstallFailed);
    }

    void commandsRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("quiet");
        // Five commands in two situations give ten rows. The quiet rows have a working player that
        // must not react; the others have no player at all.
        for (const char *command : {"selectPack", "playAction", "rest", "togglePause", "playFarmAction"}) {
            QTest::addRow("%s while quiet", command) << QString::fromLatin1(command) << true;
            QTest::addRow("%s without resources", command) << QString::fromLatin1(command) << false;
        }
    }

    void commandsRefused()
    {
        QFETCH(QString, command);
        QFETCH(bool, quiet);
        makeCore(quiet ? packSnapshot(QStringLiteral("content-a")) : nullptr);
        if (quiet) {
            QVERIFY(started());
            // Showing the breathing exercise is what makes the tools quiet, and the player goes to
            // "held" at once.
            m_tools->presentBreathing(true);
            QVERIFY(m_tools->quiet());
            QCOMPARE(player()->status(), QStringLiteral("held"));
        }
        const QString statusBefore = player() ? player()->status() : QString();
        PetPlaybackController *const playerBefore = player();

        // Only selectPack() and playAction() give a result. For the three others this stays false
        // by itself, and the checks on player and settings below carry the test.
        bool result = false;
        if (command == QLatin1String("selectPack"))
            result = m_core->selectPack(QStringLiteral("OriginalVideo"));
        else if (command == QLatin1String("playAction"))
            result = m_core->playAction(QStringLiteral("stretch"));
        else if (command == QLatin1String("rest"))
            m_core->rest();
        else if (command == QLatin1String("togglePause"))
            m_core->togglePause();
        else
            m_core->playFarmAction(QStringLiteral("water"));

        QVERIFY(!result);
        QCOMPARE(player(), playerBefore);
        QCOMPARE(m_core->pack(), QString(quiet ? "H3" : ""));
        // The saved choice reads "H3" in both cases, even though the core without resources
        // reports an empty pack. A refused selectPack() must not write it.
        QCOMPARE(setting("petAssetPack"), QStringLiteral("H3"));
        if (quiet) {
            QCOMPARE(player()->action(), QStringLiteral("idle"));
            QCOMPARE(player()->status(), statusBefore);
            QVERIFY(player()->paused());
        }
    }

    void selectPack()
    {
        makeCore(packSnapshot(QStringLiteral("content-a")));
        // A QPointer turns null when its object is deleted, which later shows that the old player
        // is really gone.
        QPointer<PetPlaybackController> first = player();
        CoreSignals spies(m_core.get());

        // Choosing the pack that is already running succeeds without a reload or a signal. Names
        // are matched exactly, so "h3" is refused like an unknown one.
        QVERIFY(m_core->selectPack(QStringLiteral("H3")));
        QCOMPARE(player(), first.data());
        QVERIFY(!m_core->selectPack(QStringLiteral("h3")));
        QVERIFY(!m_core->selectPack(QStringLiteral("Rooms")));
        QCOMPARE(spies.counts(), QStringLiteral("0/0/0"));

        // The echo of the core's own write of the choice starts no second load.
        QVERIFY(m_core->selectPack(QStringLiteral("OriginalVideo")));
        QCOMPARE(spies.counts(), QStringLiteral("1/1/1"));
        QCOMPARE(m_core->pack(), QStringLiteral("OriginalVideo"));
        QCOMPARE(setting("petAssetPack"), QStringLiteral("OriginalVideo"));
        QVERIFY(first.isNull());
        // Both packs come from the same snapshot, so a pack change must leave it usable.
        QVERIFY(!m_snapshot->revoked());
        QCOMPARE(player()->action(), QStringLiteral("idle"));
        QCOMPARE(m_core->statusObject().value("store").toObject().value("contentIdentity").toString(),
                 TobrinPetCore::frameStoreKey(QStringLiteral("content-a"), QStringLiteral("OriginalVideo")));

        // A choice written elsewhere loads that pack; sound applies in place.
        QVERIFY(m_tools->setSetting(QStringLiteral("petAssetPack"), QStringLiteral("H3")));
        QCOMPARE(m_core->pack(), QStringLiteral("H3"));
        // One change by command and one through the setting make two.
        QCOMPARE(spies.pack.count(), 2);
        PetPlaybackController *const current = player();
        QVERIFY(m_tools->setSetting(QStringLiteral("soundEnabled"), true));
        QCOMPARE(player(), current);
        QVERIFY(player()->audioEnabled());
    }

    void playFarmAction_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("played");
        QTest::addRow("loosen_soil") << QStringLiteral("loosen_soil") << QStringLiteral("loosen_soil");
        QTest::addRow("sow") << QStringLiteral("sow") << QStringLiteral("sow");
        QTest::addRow("water") << QStringLiteral("water") << QStringLiteral("water");
        // Harvest is accepted as input but leaves the pet on idle, just like an action that is not
        // a farm action at all.
        QTest::addRow("harvest") << QStringLiteral("harvest") << QStringLiteral("idle");
        QTest::addRow("stretch is not a farm action") << QStringLiteral("stretch") << QStringLiteral("idle");
    }

    void playFarmAction()
    {
        QFETCH(QString, action);
        QFETCH(QString, played);
        makeCore(packSnapshot(QStringLiteral("content-a")));
        m_core->playFarmAction(action);
        QCOMPARE(player()->action(), played);
    }

    void sameIdentityKeepsPlayer()
    {
        makeCore(packSnapshot(QStringLiteral("content-a")));
        PetPlaybackController *const first = player();
        CoreSignals spies(m_core.get());
        auto offered = packSnapshot(QStringLiteral("content-a"));
        // The call reports success, yet the core keeps the snapshot it has. The one offered is
        // neither taken over nor revoked.
        QVERIFY(m_core->installSnapshot(offered));
        QCOMPARE(player(), first);
        QCOMPARE(m_core->snapshot(), m_snapshot);
        QVERIFY(!offered->revoked());
        QCOMPARE(spies.counts(), QStringLiteral("0/0/0"));

        // An unavailable one is refused; the running pet stays.
        QVERIFY(!m_core->installSnapshot(packSnapshot(QStringLiteral("content-b"), false)));
        QCOMPARE(m_core->error(), kInstallFailed);
        QCOMPARE(player(), first);
        QCOMPARE(m_core->snapshot(), m_snapshot);
        QVERIFY(m_core->resourcesAvailable());

        // A later good load clears the error and revokes the old snapshot.
        auto next = packSnapshot(QStringLiteral("content-b"));
        // The new identity is enough to replace the content, although the files are the same.
        QVERIFY(m_core->installSnapshot(next));
        QCOMPARE(m_core->error(), QString());
        QVERIFY(m_snapshot->revoked());
        QVERIFY(!next->revoked());
        QCOMPARE(m_core->pack(), QStringLiteral("H3"));
    }

    void badContentKeepsOldPack_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addRow("manifest not JSON") << QStringLiteral("content-b") << QByteArray("{");
        QTest::addRow("manifest missing") << QStringLiteral("content-b") << QByteArray();
        // This manifest is well formed and has a clip, but not the idle action that the core
        // starts with.
        QTest::addRow("manifest without idle") << QStringLiteral("content-b")
                                               << TobrinTest::PackBuilder(4, kCell)
                                                      .addClip(TobrinTest::PackClip::whole("wave", 2, 2))
                                                      .build()
                                                      .manifest;
        // "keep" is a marker for the test below: the files stay whole and only the empty identity
        // is wrong.
        QTest::addRow("empty identity") << QString() << QByteArray("keep");
    }

    void badContentKeepsOldPack()
    {
        QFETCH(QString, identity);
        QFETCH(QByteArray, manifest);
        makeCore(packSnapshot(QStringLiteral("content-a")));
        PetPlaybackController *const first = player();
        QHash<QString, QByteArray> files = packFiles();
        // An empty manifest is not the marker, so it does replace the file, with no bytes in it.
        if (manifest != "keep")
            files.insert(QStringLiteral("H3/manifest.json"), manifest);
        auto broken = std::make_shared<MemorySnapshot>(identity, files);

        QSignalSpy state(m_core.get(), &TobrinApplication::stateChanged);
        QSignalSpy error(m_core.get(), &TobrinApplication::errorChanged);
        // The new content has to prove itself before the old is given up. After a failed load the
        // player, snapshot and pack must be the very same as before.
        QVERIFY(!m_core->installSnapshot(broken));
        QCOMPARE(m_core->error(), kLoadFailed);
        QCOMPARE(state.count(), 1);
        QCOMPARE(error.count(), 1);
        // Available content that fails to load is revoked by the core, so nothing can go on
        // reading from it.
        QVERIFY(broken->revoked());
        QVERIFY(!m_snapshot->revoked());
        QCOMPARE(player(), first);
        QCOMPARE(m_core->snapshot(), m_snapshot);
        QCOMPARE(m_core->pack(), QStringLiteral("H3"));
        // Shows that the old content is not just still referenced but can still play.
        QVERIFY(m_core->playAction(QStringLiteral("stretch")));
    }

    void revokedElsewhereClearsOnNextCommand()
    {
        makeCore(packSnapshot(QStringLiteral("content-a")));
        QVERIFY(started());
        QPointer<PetPlaybackController> old = player();
        CoreSignals spies(m_core.get());
        m_snapshot->revoke();
        // Availability follows the snapshot itself, so it is false as soon as the snapshot is
        // revoked, before any command has run.
        QVERIFY(!m_core->resourcesAvailable());

        QVERIFY(!m_core->playAction(QStringLiteral("stretch")));
        QCOMPARE(spies.counts(), QStringLiteral("1/1/1"));
        QVERIFY(!player());
        // Destroyed, so no tick of it can read through the revoked reader.
        QVERIFY(old.isNull());
        // The pack name outlives the content, so the core still knows what was playing.
        QCOMPARE(m_core->pack(), QStringLiteral("H3"));
        QVERIFY(!m_core->snapshot());
        QCOMPARE(m_core->statusObject().value("pack").toString(), QStringLiteral("H3"));

        // Nothing is held any more: later commands emit nothing.
        m_core->rest();
        QCOMPARE(spies.counts(), QStringLiteral("1/1/1"));
    }

    void clearResources()
    {
        makeCore(packSnapshot(QStringLiteral("content-a")));
        QPointer<PetPlaybackController> old = player();
        CoreSignals spies(m_core.get());
        m_core->clearResources();
        QCOMPARE(spies.counts(), QStringLiteral("1/1/1"));
        QVERIFY(old.isNull());
        QVERIFY(m_snapshot->revoked());
        QCOMPARE(m_core->pack(), QStringLiteral("H3"));
        // A second clear finds nothing to drop, so the pack count stays at 1.
        m_core->clearResources();
        QCOMPARE(spies.pack.count(), 1);

        // Installing again after a clear starts from the saved choice.
        QVERIFY(m_core->installSnapshot(packSnapshot(QStringLiteral("content-b"))));
        QVERIFY(player());
        // One signal came from the clear and one from the new install.
        QCOMPARE(spies.resources.count(), 2);
    }

    void userPauseAcrossSwitches()
    {
        makeCore(packSnapshot(QStringLiteral("content-a")));
        QVERIFY(started());
        m_core->togglePause();
        QVERIFY(player()->userPaused());

        // A content switch keeps the user's pause...
        QVERIFY(m_core->installSnapshot(packSnapshot(QStringLiteral("content-b"))));
        // The pause is already there when the install returns, before the new player has shown a
        // frame.
        QVERIFY(player()->userPaused());
        // A paused player still has to show its first frame, or the pet would be missing after the
        // switch.
        QVERIFY(started());
        QCOMPARE(player()->status(), QStringLiteral("paused"));
        m_core->togglePause();
        QVERIFY(!player()->paused());
        // Paused again, so that the pack change below has a pause to drop.
        m_core->togglePause();

        // ...a pack change does not.
        QVERIFY(m_core->selectPack(QStringLiteral("OriginalVideo")));
        QVERIFY(!player()->paused());
    }

    void reducedMotion()
    {
        makeCore(packSnapshot(QStringLiteral("content-a")));
        QVERIFY(started());
        advanceMs(300);
        // The pet must have left frame 0 first; otherwise the freeze on frame 0 would prove
        // nothing.
        QVERIFY(player()->displayedFrame() > 0);
        QVERIFY(m_tools->setSetting(QStringLiteral("reduceMotion"), true));
        QCOMPARE(player()->action(), QStringLiteral("idle"));
        QVERIFY(frozenOn(0));

        // Another action plays freely; back at idle it freezes again.
        QVERIFY(m_core->playAction(QStringLiteral("water")));
        QVERIFY(started());
        QCOMPARE(player()->status(), QStringLiteral("playing"));
        advanceMs(500);
        QVERIFY(player()->displayedFrame() > 0);
        // The wait moves the clock itself, 100 ms at each try. Without that the action would not
        // reach its end and idle would not come back.
        QVERIFY(QTest::qWaitFor([this] {
            advanceMs(100);
            return player()->action() == QLatin1String("idle");
        }));
        QVERIFY(frozenOn(0));

        // Switched off: idle moves again.
        QVERIFY(m_tools->setSetting(QStringLiteral("reduceMotion"), false));
        QVERIFY(QTest::qWaitFor([this] { return player()->status() == QLatin1String("playing"); }));
        advanceMs(500);
        QVERIFY(player()->displayedFrame() > 0);
    }

    void breathingHold()
    {
        makeCore(packSnapshot(QStringLiteral("content-a")));
        QVERIFY(started());
        m_tools->presentBreathing(true);
        QCOMPARE(player()->status(), QStringLiteral("held"));
        m_tools->startBreathing();
        // Two seconds into the eight-second breath: halfway up to the peak frame (53 of 107).
        m_clock.advanceMs(2000);
        m_tools->breathingTick();
        // The peak is frame 53, and half of that is 26.5, shown as frame 26. frozenOn() moves the
        // clock another second, but the breath moves on only with breathingTick(), so the frame
        // stays.
        QVERIFY(frozenOn(26));

        // With reduced motion the pet rests on its rest frame.
        QVERIFY(m_tools->setSetting(QStringLiteral("reduceMotion"), true));
        m_clock.advanceMs(1000);
        m_tools->breathingTick();
        // The clock now stands 4 seconds into the breath (2 + 1 + 1), where the peak frame would
        // be due. Frame 0 shows that reduced motion takes precedence.
        QVERIFY(frozenOn(0));
        // Turned off before the exercise ends, because under reduced motion idle would stay frozen
        // and the wait for "playing" would fail.
        QVERIFY(m_tools->setSetting(QStringLiteral("reduceMotion"), false));

        // The exercise ends: idle plays again.
        m_tools->resetBreathing();
        m_tools->presentBreathing(false);
        QVERIFY(!m_tools->quiet());
        QVERIFY(QTest::qWaitFor([this] { return player()->status() == QLatin1String("playing"); }));
        QVERIFY(!player()->paused());
    }

    void builtInPacks_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::addRow("H3") << QStringLiteral("H3");
        QTest::addRow("OriginalVideo") << QStringLiteral("OriginalVideo");
    }

    void builtInPacks()
    {
        QFETCH(QString, pack);
        if (!TobrinTest::generatedBundleBuilt())
            QSKIP("The built-in bundle was not generated");
        // Set up by hand because makeCore() takes only snapshots held in memory, while this test
        // loads the generated bundle from disk.
        m_root = std::make_unique<TobrinTest::TempRoot>();
        m_tools = std::make_unique<TobrinStores::LocalTools>(m_root->path(), kProfile, kPet, m_clock.wallMs(),
                                                             m_clock.seconds(), false);
        auto bundle = TobrinResources::ProtectedSnapshot::load(TobrinTest::generatedBundlePath());
        QVERIFY2(bundle->available(), qPrintable(bundle->error()));
        m_core = std::make_unique<TobrinApplication>(bundle, kPet, m_tools.get(), nullptr, m_clock.nanos());
        // For H3 this selects the pack that is already running, which also counts as success.
        QVERIFY(m_core->selectPack(pack));
        QCOMPARE(m_core->pack(), pack);
        QVERIFY(started());

        // Attached after the pack was chosen, since a spy on an earlier player would be lost with
        // it.
        QSignalSpy completed(player(), &PetPlaybackController::playbackCompleted);
        m_core->playFarmAction(QStringLiteral("sow"));
        QCOMPARE(player()->action(), QStringLiteral("sow"));
        QVERIFY(started());
        // Each try plays 40 ms of clock time, while the 20000 is real time in milliseconds, which
        // leaves room for decoding the full-size frames.
        QVERIFY(QTest::qWaitFor(
            [&] {
                advanceMs(40);
                return !completed.isEmpty();
            },
            20000));
        QCOMPARE(completed.first().at(0).toString(), QStringLiteral("sow"));
        QCOMPARE(player()->error(), QString());
        QCOMPARE(m_core->error(), QString());
    }
};

QTEST_MAIN(PetCoreTest)
#include "tst_application.moc"
