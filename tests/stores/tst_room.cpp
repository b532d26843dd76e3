/*
 * Checks how RoomSettings stores and applies a mode, a phase and a motion, comparing its answers
 * with the exact bytes of room-local-v1.json. QtTest calls init before each test function and each
 * data row, so every run works in a fresh TempRoot. A test may first write a file of its own; it
 * then opens a store with openStore, calls apply or atmosphere, and compares fileBytes with text
 * from roomDocument. An open store keeps a lock on its settings, so a test has to release it
 * before reopening the same directory, unless the refusal is what it checks.
 */
#include "core/filesafety.h"
#include "roomsettings.h"
#include "temproot.h"

#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TobrinStores;

namespace {

const QString profile = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString pet = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kCorrupt = QStringLiteral("氛围设置损坏或身份不符，原文件已保留。");
const QString kUnreadable = QStringLiteral("氛围设置无法读取，原文件已保留。");
// Built during static initialisation, before a test runs. initTestCase then checks that the time
// zone data of the system knows this name, since the daylight rows mean nothing in an invalid
// zone.
const QTimeZone berlin("Europe/Berlin");

// Joins the document as text instead of using QJsonDocument, so a comparison with the file also
// pins the key order and the absence of spaces. Keys are in alphabetical order on both levels,
// which puts motion before phase. Values go in unescaped and must therefore hold no quotes or
// backslashes.
QByteArray roomDocument(const QString &mode, const QString &phase, const QString &motion,
                        const QString &profileID = profile)
{
    return "{\"petInstanceID\":\"" + pet.toUtf8() + "\",\"product\":\"pet-tobrin\",\"profileID\":\""
        + profileID.toUtf8() + "\",\"schemaVersion\":1,\"scope\":\"device-local\",\"settings\":{\"mode\":\""
        + mode.toUtf8() + "\",\"motion\":\"" + motion.toUtf8() + "\",\"phase\":\"" + phase.toUtf8() + "\"}}";
}

} // namespace

class RoomTest : public QObject
{
    Q_OBJECT

private:
    // The zone callback answers with Berlin, which keeps the hour rows independent of the zone set
    // on the machine. The caller owns the store, and resetting the pointer is how a test gives up
    // the lock.
    std::unique_ptr<RoomSettings> openStore(const QString &profileID = profile, const QString &petID = pet)
    {
        return std::make_unique<RoomSettings>(m_root->path(), profileID, petID, nullptr,
                                              RoomSettings::LocalZone([] { return berlin; }));
    }
    QByteArray fileBytes() const { return m_root->read(QStringLiteral("room-local-v1.json")); }

    std::unique_ptr<TobrinTest::TempRoot> m_root;

private Q_SLOTS:
    void initTestCase() { QVERIFY(berlin.isValid()); }

    // The new directory is built before the assignment destroys the old one. Stores are locals of
    // the test functions, so none is still open in the old directory at that point. If the check
    // fails, QtTest skips the test body.
    void init()
    {
        m_root = std::make_unique<TobrinTest::TempRoot>();
        QVERIFY(m_root->isValid());
    }

    void firstStartWritesDefaults()
    {
        // Opening the store is enough to write the defaults; no apply call is needed.
        auto store = openStore();
        QVERIFY(store->healthy());
        QCOMPARE(fileBytes(),
                 roomDocument(QStringLiteral("manual"), QStringLiteral("day"), QStringLiteral("standard")));
        QCOMPARE(store->settings().value(QStringLiteral("motion")).toString(), QStringLiteral("standard"));
    }

    // The first four columns are input, the last three the expected answer. Manual mode takes only
    // the weather into account, daylight mode only the local hour, and fixed mode the stored phase
    // together with the weather.
    void atmosphere_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("weather");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("shownWeather");
        QTest::addColumn<QString>("shownPhase");
        QTest::addColumn<double>("daylight");

        const auto at = [](int hour, int minute) {
            return QDateTime(QDate(2026, 7, 1), QTime(hour, minute), berlin);
        };
        const QString manual = QStringLiteral("manual");
        const QString daylight = QStringLiteral("daylight");
        const QString fixed = QStringLiteral("fixed");
        const QString day = QStringLiteral("day");
        const QString dusk = QStringLiteral("dusk");
        const QString night = QStringLiteral("night");
        const QString sunny = QStringLiteral("sunny");

        // The stored phase is night and the clock says 23:00, yet day with 1.0 is expected,
        // because manual mode reads neither.
        QTest::addRow("manual rain") << manual << night << QStringLiteral("rain") << at(23, 0)
                                     << QStringLiteral("rain") << day << 1.0;
        // Here "night" is passed as a weather value. It is shown as sunny weather with the night
        // phase, even at noon and with day stored.
        QTest::addRow("manual clear night") << manual << day << night << at(12, 0) << sunny << night << 0.0;
        // A weather name that is not recognised becomes cloudy by day. Matching is case-sensitive,
        // so "Snow" in the next row ends the same way.
        QTest::addRow("manual unknown weather")
            << manual << day << QStringLiteral("fog") << at(12, 0) << QStringLiteral("cloudy") << day << 1.0;
        QTest::addRow("manual weather in other case")
            << manual << day << QStringLiteral("Snow") << at(12, 0) << QStringLiteral("cloudy") << day << 1.0;
        // The timed rows sit around the switches: 05:59 is night (0.0), 06:30 dusk (0.4), 07:00
        // and 17:59 day (1.0), 18:00 dusk and 19:00 night. The stored phase differs from the
        // expected one in each of them, so a stored value leaking into daylight mode would show.
        QTest::addRow("daylight 05:59")
            << daylight << day << QStringLiteral("storm") << at(5, 59) << sunny << night << 0.0;
        QTest::addRow("daylight 06:30")
            << daylight << day << QStringLiteral("storm") << at(6, 30) << sunny << dusk << 0.4;
        QTest::addRow("daylight 07:00")
            << daylight << night << QStringLiteral("rain") << at(7, 0) << sunny << day << 1.0;
        QTest::addRow("daylight 17:59") << daylight << night << night << at(17, 59) << sunny << day << 1.0;
        QTest::addRow("daylight 18:00")
            << daylight << day << QStringLiteral("snow") << at(18, 0) << sunny << dusk << 0.4;
        QTest::addRow("daylight 19:00") << daylight << day << sunny << at(19, 0) << sunny << night << 0.0;
        QTest::addRow("daylight midnight") << daylight << day << sunny << at(0, 0) << sunny << night << 0.0;
        // Without a valid time there is no hour to read, and the answer is full day, not night.
        QTest::addRow("daylight invalid time")
            << daylight << night << QStringLiteral("rain") << QDateTime() << sunny << day << 1.0;
        // 04:30 UTC is 06:30 in Berlin in summer: the hour is read in the local zone.
        QTest::addRow("daylight from UTC")
            << daylight << day << sunny << QDateTime(QDate(2026, 7, 1), QTime(4, 30), QTimeZone::utc())
            << sunny << dusk << 0.4;
        // 05:30 UTC is 06:30 in Berlin in winter, 07:30 in summer.
        QTest::addRow("daylight winter offset")
            << daylight << day << sunny << QDateTime(QDate(2026, 1, 15), QTime(5, 30), QTimeZone::utc())
            << sunny << dusk << 0.4;
        // Fixed mode keeps the stored phase whatever the clock or the weather says. In the next
        // row the weather "night" still turns into sunny, but no longer changes the phase.
        QTest::addRow("fixed dusk in rain")
            << fixed << dusk << QStringLiteral("rain") << at(12, 0) << QStringLiteral("rain") << dusk << 0.4;
        QTest::addRow("fixed day at clear night")
            << fixed << day << night << at(23, 0) << sunny << day << 1.0;
        QTest::addRow("fixed night") << fixed << night << QStringLiteral("cloudy") << at(12, 0)
                                     << QStringLiteral("cloudy") << night << 0.0;
    }

    void atmosphere()
    {
        QFETCH(QString, mode);
        QFETCH(QString, phase);
        QFETCH(QString, weather);
        QFETCH(QDateTime, now);
        QFETCH(QString, shownWeather);
        QFETCH(QString, shownPhase);
        QFETCH(double, daylight);

        auto store = openStore();
        // The motion "light" differs from the default "standard", so the motion check below cannot
        // pass on defaults, even in rows that store manual and day.
        QVERIFY(store->apply(mode, phase, QStringLiteral("light")));
        const QVariantMap map = store->atmosphere(weather, now);
        QCOMPARE(map.value(QStringLiteral("weather")).toString(), shownWeather);
        QCOMPARE(map.value(QStringLiteral("phase")).toString(), shownPhase);
        QCOMPARE(map.value(QStringLiteral("daylight")).toDouble(), daylight);
        QCOMPARE(map.value(QStringLiteral("mode")).toString(), mode);
        QCOMPARE(map.value(QStringLiteral("motion")).toString(), QStringLiteral("light"));
        QCOMPARE(map.value(QStringLiteral("liveWeather")), QVariant(false));
        // Six is the number of keys checked above, so an additional key in the map fails here.
        QCOMPARE(map.size(), 6);
    }

    // The result column is what apply returns; written tells whether the file and the signal must
    // follow. They differ in the first row: values already in force are accepted with true, but
    // cause neither a write nor a signal.
    void apply_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("written");
        QTest::addRow("live values") << "manual"
                                     << "day"
                                     << "standard" << true << false;
        QTest::addRow("new values") << "fixed"
                                    << "dusk"
                                    << "off" << true << true;
        QTest::addRow("capital mode") << "Manual"
                                      << "day"
                                      << "standard" << false << false;
        QTest::addRow("unknown motion") << "manual"
                                        << "day"
                                        << "fast" << false << false;
        // Daylight mode does not use the stored phase, yet an unknown phase is still refused, so
        // it cannot surface later when the mode changes to fixed.
        QTest::addRow("unknown phase outside fixed mode") << "daylight"
                                                          << "noon"
                                                          << "light" << false << false;
        QTest::addRow("empty") << ""
                               << ""
                               << "" << false << false;
    }

    void apply()
    {
        QFETCH(QString, mode);
        QFETCH(QString, phase);
        QFETCH(QString, motion);
        QFETCH(bool, result);
        QFETCH(bool, written);
        auto store = openStore();
        // Taken after opening, when the defaults are already on disk, so refused or unchanged
        // calls are compared with a real document.
        const QByteArray before = fileBytes();
        QSignalSpy settings(store.get(), &RoomSettings::settingsChanged);
        QCOMPARE(store->apply(mode, phase, motion), result);
        QCOMPARE(settings.count(), written ? 1 : 0);
        QCOMPARE(fileBytes(), written ? roomDocument(mode, phase, motion) : before);
        if (written) {
            QCOMPARE(store->settings().value(QStringLiteral("mode")).toString(), mode);
            // The comma operator destroys the first store before the second one is opened. Without
            // that order the lock would still be held and the reopened store would be unhealthy.
            auto reopened = (store.reset(), openStore());
            QVERIFY(reopened->healthy());
            QCOMPARE(reopened->settings().value(QStringLiteral("phase")).toString(), phase);
        }
    }

    // Two messages separate the cases: content that was read but does not fit is corrupt, while an
    // empty or oversized file counts as unreadable.
    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        const QByteArray valid = roomDocument(QStringLiteral("fixed"), QStringLiteral("night"),
                                              QStringLiteral("off"));
        QTest::addRow("other profile")
            << roomDocument(QStringLiteral("manual"), QStringLiteral("day"), QStringLiteral("off"),
                            QStringLiteral("33333333-3333-4333-8333-333333333333"))
            << kCorrupt;
        QTest::addRow("unknown phase")
            << roomDocument(QStringLiteral("manual"), QStringLiteral("noon"), QStringLiteral("off"))
            << kCorrupt;
        // One extra byte after an otherwise valid document is enough for refusal, so the file must
        // match the stored form exactly and not merely parse.
        QTest::addRow("trailing line break") << valid + '\n' << kCorrupt;
        QTest::addRow("not JSON") << QByteArray("{\"settings\"") << kCorrupt;
        // The copy is needed because replace changes the array in place and valid is used again
        // below. The key "x" sorts after "phase", so the alphabetical order still holds and only
        // the unknown key is left to object to.
        QTest::addRow("extra settings key")
            << QByteArray(valid).replace("\"phase\":\"night\"", "\"phase\":\"night\",\"x\":\"y\"")
            << kCorrupt;
        QTest::addRow("schema version 2")
            << QByteArray(valid).replace("\"schemaVersion\":1", "\"schemaVersion\":2") << kCorrupt;
        QTest::addRow("empty") << QByteArray() << kUnreadable;
        // Spaces pad the valid document to exactly 4097 bytes, whatever its own length is.
        QTest::addRow("above the cap") << valid + QByteArray(4097 - valid.size(), ' ') << kUnreadable;
    }

    void refusedDocuments()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QVERIFY(m_root->write(QStringLiteral("room-local-v1.json"), content));
        auto store = openStore();
        QVERIFY(!store->healthy());
        QCOMPARE(store->error(), error);
        // The file holds other values or none, but a refused store answers with the manual
        // default. It also refuses apply, so the original bytes stay on disk for recovery.
        QCOMPARE(store->settings().value(QStringLiteral("mode")).toString(), QStringLiteral("manual"));
        QVERIFY(!store->apply(QStringLiteral("fixed"), QStringLiteral("day"), QStringLiteral("off")));
        QCOMPARE(fileBytes(), content);
    }

    // Accepted forms need not be canonical: braces and upper case pass. The nil UUID is refused
    // although it has the shape of a UUID.
    void identities_data()
    {
        QTest::addColumn<QString>("profileID");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("canonical") << profile << true;
        QTest::addRow("braced upper case")
            << QStringLiteral("{11111111-1111-4111-8111-11111111111A}") << true;
        QTest::addRow("empty") << QString() << false;
        QTest::addRow("nil") << QStringLiteral("00000000-0000-0000-0000-000000000000") << false;
        QTest::addRow("not a UUID") << QStringLiteral("guest") << false;
    }

    void identities()
    {
        QFETCH(QString, profileID);
        QFETCH(bool, accepted);
        auto store = openStore(profileID);
        QCOMPARE(store->healthy(), accepted);
        if (accepted) {
            // The identity is written as it was given.
            QCOMPARE(fileBytes(),
                     roomDocument(QStringLiteral("manual"), QStringLiteral("day"), QStringLiteral("standard"),
                                  profileID));
            // The lock must be free before the same identity is opened again. The second opening
            // shows that the unusual spelling is also accepted when read back.
            store.reset();
            QVERIFY(openStore(profileID)->healthy());
        } else {
            // A bad identity is refused before anything is written, so no settings file may
            // appear.
            QCOMPARE(store->error(), QStringLiteral("农场氛围目录或身份无效，保留原手动背景。"));
            QVERIFY(!QFile::exists(m_root->filePath(QStringLiteral("room-local-v1.json"))));
        }
    }

    void heldLockFallsBack()
    {
        // The file says daylight, so the manual mode of the second store below can only come from
        // its fallback and not from the file.
        const QByteArray content = roomDocument(QStringLiteral("daylight"), QStringLiteral("day"),
                                                QStringLiteral("standard"));
        QVERIFY(m_root->write(QStringLiteral("room-local-v1.json"), content));
        auto first = openStore();
        QVERIFY(first->healthy());
        auto second = openStore();
        QVERIFY(!second->healthy());
        QCOMPARE(second->error(), QStringLiteral("另一实例正在使用农场氛围设置。"));
        QCOMPARE(second->settings().value(QStringLiteral("mode")).toString(), QStringLiteral("manual"));
        // At 23:00 a store in daylight mode would answer sunny and night. Rain by day shows that
        // the fallback really computes in manual mode; its motion is "off", not the default
        // "standard".
        const QVariantMap map = second->atmosphere(QStringLiteral("rain"),
                                                   QDateTime(QDate(2026, 7, 1), QTime(23, 0), berlin));
        QCOMPARE(map.value(QStringLiteral("mode")).toString(), QStringLiteral("manual"));
        QCOMPARE(map.value(QStringLiteral("motion")).toString(), QStringLiteral("off"));
        QCOMPARE(map.value(QStringLiteral("weather")).toString(), QStringLiteral("rain"));
        QCOMPARE(map.value(QStringLiteral("phase")).toString(), QStringLiteral("day"));
        QVERIFY(!second->apply(QStringLiteral("fixed"), QStringLiteral("day"), QStringLiteral("off")));
        QCOMPARE(fileBytes(), content);
        // The first instance still answers with its own settings.
        QCOMPARE(
            first->atmosphere(QStringLiteral("rain"), QDateTime()).value(QStringLiteral("mode")).toString(),
            QStringLiteral("daylight"));
    }

    void failedSaves()
    {
        {
            // The block limits the lifetime of this store, so its lock is gone before the second
            // half opens another one.
            auto store = openStore();
            // Changes the file behind the open store. The save has to notice this and leave the
            // foreign bytes alone, although they are no valid document.
            QVERIFY(m_root->write(QStringLiteral("room-local-v1.json"), "{}"));
            QSignalSpy healthy(store.get(), &RoomSettings::healthyChanged);
            QSignalSpy error(store.get(), &RoomSettings::errorChanged);
            QSignalSpy settings(store.get(), &RoomSettings::settingsChanged);
            QVERIFY(!store->apply(QStringLiteral("fixed"), QStringLiteral("dusk"), QStringLiteral("off")));
            QCOMPARE(healthy.count(), 1);
            QCOMPARE(error.count(), 1);
            QCOMPARE(settings.count(), 0);
            QCOMPARE(store->error(), QStringLiteral("氛围设置已被外部修改，未覆盖。"));
            QCOMPARE(store->settings().value(QStringLiteral("mode")).toString(), QStringLiteral("manual"));
            QCOMPARE(fileBytes(), QByteArray("{}"));
        }
        // Removes the foreign content so that the next store starts from freshly written defaults.
        QVERIFY(QFile::remove(m_root->filePath(QStringLiteral("room-local-v1.json"))));
        auto store = openStore();
        const QByteArray content = fileBytes();
        // A writer that reports zero bytes stands for a failed write. The save must count the
        // bytes and not rely on an error alone.
        store->setWriterForTesting([](QIODevice &, const QByteArray &) { return qint64(0); });
        QVERIFY(!store->apply(QStringLiteral("fixed"), QStringLiteral("dusk"), QStringLiteral("off")));
        QCOMPARE(store->error(), QStringLiteral("氛围设置保存失败，未应用更改。"));
        QCOMPARE(store->settings().value(QStringLiteral("mode")).toString(), QStringLiteral("manual"));
        QCOMPARE(fileBytes(), content);
        // Before the failed save the motion was "standard". Reading "off" shows that the store has
        // dropped to the same fallback as one that could not take the lock.
        QCOMPARE(store->atmosphere(QStringLiteral("sunny"), QDateTime())
                     .value(QStringLiteral("motion"))
                     .toString(),
                 QStringLiteral("off"));
    }
};

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(RoomTest)
#include "tst_room.moc"
