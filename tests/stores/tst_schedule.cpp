/*
 * Checks the schedule rules and the ScheduleStore that edits and saves a plan. The free functions
 * for validating, building documents, choosing the periods of a day and resolving local times are
 * tested with tables and direct calls. The store tests follow a plan from beginEditing through the
 * draft to saveDraft and the bytes on disk. init gives each run a fresh directory and a manual
 * clock set to a Monday morning, and openStore connects both to a store. Since an open store locks
 * its file, a test must reset it or end its session before reopening.
 */
#include "core/filesafety.h"
#include "manualclock.h"
#include "schedulestore.h"
#include "temproot.h"

#include <QFile>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

using namespace TobrinStores;
using TobrinCore::isCanonicalUuid;
using TobrinCore::sha256Hex;
using TobrinTest::TempRoot;

namespace {

const QString profile = QStringLiteral("3f2b8c4e-1a6d-4e2f-9b7a-5c3d2e1f0a9b");
const QString pet = QStringLiteral("8e7d6c5b-4a39-4281-b7f6-e5d4c3b2a190");
// A well-formed identity that differs from pet, so a refusal comes from the mismatch and not from
// the form.
const QString otherPet = QStringLiteral("11111111-2222-4333-8444-555555555555");

const QString outsideMessage = QStringLiteral("日程已被外部修改，操作未提交。");
const QString invalidPlanMessage = QStringLiteral(
    "请检查班次和日期；开始结束不能相同，最多保留 5000 个班次。");

QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

// Pads n with zeros to twelve digits, so uuid(1) ends in 000000000001. Different numbers give
// different canonical ids, which lets a test tell periods apart by their number.
QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Start and end are minutes after midnight: 540 is 09:00 and 1080 is 18:00. An end below the start
// means that the shift runs into the next day. Values are not checked here, so tests can also
// build invalid periods.
QJsonObject period(int n, int start, int end, bool enabled = true)
{
    return {{QStringLiteral("id"), uuid(n)},
            {QStringLiteral("start"), start},
            {QStringLiteral("end"), end},
            {QStringLiteral("enabled"), enabled}};
}

// Weekdays count from Sunday as 1 to Saturday as 7, so the default list 2 to 6 is Monday to
// Friday. The keys of weekly use the same numbers as text, and the keys of dates are ISO dates.
QJsonObject makePlan(const QJsonArray &periods, const QJsonArray &weekdays = {2, 3, 4, 5, 6},
                     const QJsonObject &weekly = {}, const QJsonObject &dates = {})
{
    return {{QStringLiteral("periods"), periods},
            {QStringLiteral("weekdays"), weekdays},
            {QStringLiteral("weeklyOverrides"), weekly},
            {QStringLiteral("dateOverrides"), dates}};
}

// n periods numbered from first, each a distinct minute pair.
QJsonArray manyPeriods(int first, int n)
{
    QJsonArray list;
    // The modulus keeps both minutes in range and never equal: i = 1438 gives 1438 to 1439, and i
    // = 1439 begins again with 0 to 1. The ids keep counting, so they stay unique in the list.
    for (int i = 0; i < n; ++i)
        list.append(period(first + i, i % 1439, i % 1439 + 1));
    return list;
}

QJsonObject withPeriod(const QJsonObject &extra)
{
    return makePlan(QJsonArray{extra});
}

// A Berlin wall time given by its UTC instant, so that times that occur
// twice are named without ambiguity.
QDateTime berlinAt(const char *utc)
{
    // The trailing Z in the text makes Qt read it as UTC. Without it the time would be taken in
    // the zone of the machine.
    QDateTime instant = QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate);
    return instant.toTimeZone(berlin());
}

// Goes through buildScheduleDocument, so it yields the same compact form with sorted keys that the
// store writes. Tests can use it both to prepare a file that will be accepted and to state the
// expected content.
QByteArray documentBytes(const QJsonObject &plan)
{
    const QJsonObject portable{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("plan"), plan}};
    return QJsonDocument(buildScheduleDocument(portable, profile, pet)).toJson(QJsonDocument::Compact);
}

} // namespace

class ScheduleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void freshStoreWritesDefaultPlan();
    void interfaceSurface();
    void validatePlanTable_data();
    void validatePlanTable();
    void refusedDocuments_data();
    void refusedDocuments();
    void portableCodecs();
    void overridePrecedence();
    void resolveLocalTime_data();
    void resolveLocalTime();
    void statusTable_data();
    void statusTable();
    void refreshFollowsTheClock();
    void editThenSaveWritesExpectedBytes();
    void refusedEditsKeepTheDraft();
    void applyDateRangeLimits();
    void staleDraftIsRefused();
    void outsideChangeFailsTheStore();
    void failedDraftSaveKeepsThePlan();
    void endSessionReleasesTheLock();

private:
    std::unique_ptr<TempRoot> m_root;
    // A store opened by openStore keeps following this clock, so advancing it and calling refresh
    // moves the status without waiting. It must outlive the stores, which holds because they are
    // locals of the tests.
    std::unique_ptr<TobrinTest::ManualClock> m_clock;
    // A directory below the temporary root that init does not create. The store makes it when it
    // opens, which lets a test check that a refused identity leaves no directory behind.
    QString dir() const { return m_root->filePath(QStringLiteral("guest")); }
    QByteArray fileBytes() const { return m_root->read(QStringLiteral("guest/schedule-local-v1.json")); }
    // With timers off, the default, the store has no active timer and the status follows the clock
    // only through explicit calls. Tests that check whether a timer stops pass true.
    std::unique_ptr<ScheduleStore> openStore(bool timers = false) const
    {
        return std::make_unique<ScheduleStore>(dir(), profile, pet, m_clock->dateTime(berlin()), timers);
    }
};

void ScheduleTest::init()
{
    m_root = std::make_unique<TempRoot>();
    QVERIFY(m_root->isValid());
    // Monday 2026-01-05 10:00 in Berlin.
    m_clock = std::make_unique<TobrinTest::ManualClock>(berlinAt("2026-01-05T09:00:00Z").toMSecsSinceEpoch());
}

// Opening in an empty directory must write the default document at once. The expected text is
// spelled out by hand, so an error in the shared document builder cannot hide by appearing on both
// sides.
void ScheduleTest::freshStoreWritesDefaultPlan()
{
    auto store = openStore();
    QVERIFY(store->healthy());
    const QByteArray expected = "{\"petInstanceID\":\"" + pet.toLatin1()
        + "\",\"plan\":{\"dateOverrides\":{},\"periods\":[],\"weekdays\":[2,3,4,5,6],"
          "\"weeklyOverrides\":{}},\"product\":\"pet-tobrin\",\"profileID\":\""
        + profile.toLatin1() + "\",\"schemaVersion\":1,\"scope\":\"guest-local\"}";
    QCOMPARE(fileBytes(), expected);
    // The revision is the SHA-256 of the bytes on disk, so it can be recomputed from the file
    // alone.
    QCOMPARE(store->revision(), sha256Hex(expected));
    QCOMPARE(store->plan(), defaultSchedulePlan());
    QCOMPARE(store->status().value(QStringLiteral("state")).toString(), QStringLiteral("unconfigured"));
    QVERIFY(QFile::exists(store->documentPath() + QStringLiteral(".lock")));
    QVERIFY(!store->timerActive());
    // Frees the lock for the second store, which must accept the file as written and leave its
    // bytes unchanged.
    store.reset();

    auto reopened = openStore(true);
    QVERIFY(reopened->healthy());
    QVERIFY(reopened->timerActive());
    QCOMPARE(fileBytes(), expected);
}

void ScheduleTest::interfaceSurface()
{
    // The drawer binds to these by name; the order is the registration order.
    const QMetaObject &meta = ScheduleStore::staticMetaObject;
    // Starting at methodOffset leaves out what QObject itself declares. A renamed or reordered
    // method still compiles, but fails this comparison.
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods.append(QString::fromLatin1(meta.method(i).name()));
    QCOMPARE(methods,
             (QStringList{"changed", "healthyChanged", "errorChanged", "statusChanged", "draftChanged",
                          "beginEditing", "cancelEditing", "saveDraft", "setWeekday", "periods",
                          "hasOverride", "addPeriod", "updatePeriod", "removePeriod", "setRest", "inherit",
                          "applyDateRange", "refresh"}));
    QStringList properties;
    // Joins each property with its notify signal. Bindings update only on that signal, so a
    // property tied to the wrong one would show old values without an error.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        properties.append(QString::fromLatin1(property.name()) + u':'
                          + QString::fromLatin1(property.notifySignal().name()));
    }
    QCOMPARE(properties,
             (QStringList{"healthy:healthyChanged", "error:errorChanged", "status:statusChanged",
                          "editing:draftChanged", "draft:draftChanged"}));
}

void ScheduleTest::validatePlanTable_data()
{
    QTest::addColumn<QJsonObject>("plan");
    QTest::addColumn<bool>("valid");

    // The following objects each start from a valid period or plan and change one thing, so that a
    // refusal has a single cause.
    QJsonObject fifthKey = period(1, 540, 1080);
    fifthKey.insert(QStringLiteral("note"), QStringLiteral("x"));
    QJsonObject upperId = period(1, 540, 1080);
    // Letters are needed here, because an id made of digits alone has no upper case to refuse.
    upperId.insert(QStringLiteral("id"), QStringLiteral("ABCDEF00-0000-4000-8000-000000000001"));
    QJsonObject fractional = period(1, 540, 1080);
    fractional.insert(QStringLiteral("start"), 540.5);
    QJsonObject textEnabled = period(1, 540, 1080);
    textEnabled.insert(QStringLiteral("enabled"), QStringLiteral("true"));
    QJsonObject extraKey = defaultSchedulePlan();
    extraKey.insert(QStringLiteral("note"), 1);
    QJsonObject missingKey = defaultSchedulePlan();
    missingKey.remove(QStringLiteral("dateOverrides"));

    // Covers 3660 consecutive days from 2020-01-01 to 2030-01-07, each with an empty list. The
    // extra date, 2000-01-01, lies outside that span, so inserting it adds a key instead of
    // replacing one and the count becomes 3661.
    QJsonObject dates3660;
    for (int i = 0; i < 3660; ++i)
        dates3660.insert(QDate(2020, 1, 1).addDays(i).toString(Qt::ISODate), QJsonArray());
    QJsonObject dates3661 = dates3660;
    dates3661.insert(QStringLiteral("2000-01-01"), QJsonArray());

    // 5000 periods over the default list, a weekday and a date.
    const QJsonObject spread5000 = makePlan(manyPeriods(0, 2000), {2},
                                            {{QStringLiteral("3"), manyPeriods(2000, 2000)}},
                                            {{QStringLiteral("2026-10-04"), manyPeriods(4000, 1000)}});
    // The sum is 2000 + 2000 + 1001 = 5001 while no single list holds more than 2000. The limit
    // must therefore be counted over the default, weekly and dated lists together.
    const QJsonObject spread5001 = makePlan(manyPeriods(0, 2000), {2},
                                            {{QStringLiteral("3"), manyPeriods(2000, 2000)}},
                                            {{QStringLiteral("2026-10-04"), manyPeriods(4000, 1001)}});

    QTest::addRow("default plan") << defaultSchedulePlan() << true;
    // From 22:00 to 06:00. Only an equal start and end is refused; an end before the start is a
    // valid overnight shift.
    QTest::addRow("overnight shift") << withPeriod(period(1, 1320, 360)) << true;
    QTest::addRow("start equals end") << withPeriod(period(1, 540, 540)) << false;
    // Minutes go from 0 to 1439, so 1440 is not accepted as another way to write midnight.
    QTest::addRow("start 1440") << withPeriod(period(1, 1440, 60)) << false;
    QTest::addRow("start negative") << withPeriod(period(1, -1, 60)) << false;
    QTest::addRow("fractional start") << withPeriod(fractional) << false;
    QTest::addRow("upper-case id") << withPeriod(upperId) << false;
    QTest::addRow("fifth period key") << withPeriod(fifthKey) << false;
    QTest::addRow("enabled as text") << withPeriod(textEnabled) << false;
    QTest::addRow("same id twice in one list")
        << makePlan({period(1, 540, 600), period(1, 700, 800)}) << false;
    // Ids have to be unique within one list only. This matters because copying the default list to
    // a weekday or a date carries the ids along.
    QTest::addRow("same id in two lists")
        << makePlan({period(1, 540, 600)}, {2}, {{QStringLiteral("7"), QJsonArray{period(1, 700, 800)}}})
        << true;
    QTest::addRow("weekdays repeated") << makePlan({}, {1, 1}) << false;
    // An empty weekday list is a valid choice, unlike a repeated or out-of-range day.
    QTest::addRow("no workday") << makePlan({}, {}) << true;
    QTest::addRow("weekday 0") << makePlan({}, {0}) << false;
    QTest::addRow("weekday as text") << makePlan({}, {QStringLiteral("2")}) << false;
    QTest::addRow("weekly key 0") << makePlan({}, {2}, {{QStringLiteral("0"), QJsonArray()}}) << false;
    QTest::addRow("weekly key 8") << makePlan({}, {2}, {{QStringLiteral("8"), QJsonArray()}}) << false;
    QTest::addRow("weekly value not a list")
        << makePlan({}, {2}, {{QStringLiteral("2"), QJsonObject()}}) << false;
    // Date keys must be real calendar dates in the padded form. The three rows break this by month
    // number, by padding and by a day that February does not have.
    QTest::addRow("date month 13") << makePlan({}, {2}, {}, {{QStringLiteral("2026-13-01"), QJsonArray()}})
                                   << false;
    QTest::addRow("date with one-digit month")
        << makePlan({}, {2}, {}, {{QStringLiteral("2026-1-05"), QJsonArray()}}) << false;
    QTest::addRow("date 31 February")
        << makePlan({}, {2}, {}, {{QStringLiteral("2026-02-31"), QJsonArray()}}) << false;
    QTest::addRow("extra plan key") << extraKey << false;
    QTest::addRow("missing plan key") << missingKey << false;
    QTest::addRow("3660 dated days") << makePlan({}, {2}, {}, dates3660) << true;
    QTest::addRow("3661 dated days") << makePlan({}, {2}, {}, dates3661) << false;
    QTest::addRow("5000 periods spread") << spread5000 << true;
    QTest::addRow("5001 periods spread") << spread5001 << false;
}

void ScheduleTest::validatePlanTable()
{
    QFETCH(QJsonObject, plan);
    QFETCH(bool, valid);
    QCOMPARE(validatePlan(plan), valid);
    // The portable form only wraps the plan with a version. With a correct wrapper, its validator
    // has to reach the same verdict as validatePlan in each row.
    const QJsonObject portable{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("plan"), plan}};
    QCOMPARE(validatePortableSchedule(portable), valid);
}

void ScheduleTest::refusedDocuments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QString corrupt = QStringLiteral("日程损坏或所属身份不符，原文件已保留。");
    const QByteArray good = documentBytes(defaultSchedulePlan());
    // Parses a good document and alters one member, leaving the rest valid. Output is compact
    // again, so the layout is not what gets these refused.
    QJsonObject seventh = QJsonDocument::fromJson(good).object();
    seventh.insert(QStringLiteral("extra"), 1);
    QJsonObject version2 = QJsonDocument::fromJson(good).object();
    version2.insert(QStringLiteral("schemaVersion"), 2);
    QJsonObject foreign = QJsonDocument::fromJson(good).object();
    foreign.insert(QStringLiteral("petInstanceID"), otherPet);

    QTest::addRow("schemaVersion 2") << QJsonDocument(version2).toJson(QJsonDocument::Compact) << corrupt;
    QTest::addRow("seventh key") << QJsonDocument(seventh).toJson(QJsonDocument::Compact) << corrupt;
    QTest::addRow("other owner") << QJsonDocument(foreign).toJson(QJsonDocument::Compact) << corrupt;
    // Same content as the good document, but with line breaks and indentation. The store accepts
    // only the exact form it writes itself.
    QTest::addRow("indented") << QJsonDocument::fromJson(good).toJson(QJsonDocument::Indented) << corrupt;
    QTest::addRow("invalid plan") << documentBytes(withPeriod(period(1, 60, 60))) << corrupt;
    QTest::addRow("not JSON") << QByteArray("{plan") << corrupt;
    // An empty file is reported as unreadable and not as corrupt.
    QTest::addRow("empty") << QByteArray() << QStringLiteral("日程无法读取，原文件已保留。");
}

void ScheduleTest::refusedDocuments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // The file must be in place before the store opens, because a store that finds none writes the
    // default plan.
    QVERIFY(m_root->write(QStringLiteral("guest/schedule-local-v1.json"), bytes));

    auto store = openStore();
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), message);
    QCOMPARE(store->status().value(QStringLiteral("text")).toString(), QStringLiteral("日程暂不可用"));
    QVERIFY(store->revision().isEmpty());
    // A store that failed to load ignores beginEditing and refuses saveSchedule. This keeps the
    // rejected file from being replaced by a default plan.
    store->beginEditing();
    QVERIFY(!store->editing());
    QVERIFY(!store->saveSchedule(defaultSchedulePlan()));
    QCOMPARE(fileBytes(), bytes);
}

void ScheduleTest::portableCodecs()
{
    const QJsonObject plan = withPeriod(period(1, 540, 1080));
    const QJsonObject portable{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("plan"), plan}};
    const QJsonObject document = buildScheduleDocument(portable, profile, pet);
    // The six keys are petInstanceID, plan, product, profileID, schemaVersion and scope.
    QCOMPARE(document.size(), 6);
    QVERIFY(validateScheduleDocument(document, profile, pet));
    QVERIFY(!validateScheduleDocument(document, profile, otherPet));

    // Identities are checked before anything is built.
    QVERIFY(buildScheduleDocument(portable, profile.toUpper(), pet).isEmpty());
    // Failure is signalled by an empty object, so a caller has to check for that before writing
    // the result.
    QJsonObject version2 = portable;
    version2.insert(QStringLiteral("schemaVersion"), 2);
    QVERIFY(buildScheduleDocument(version2, profile, pet).isEmpty());
    QJsonObject extra = portable;
    extra.insert(QStringLiteral("x"), 1);
    QVERIFY(!validatePortableSchedule(extra));

    // A bad identity given to the store fails before the directory is made.
    ScheduleStore store(dir(), QStringLiteral("not-a-uuid"), pet, m_clock->dateTime(berlin()), false);
    QVERIFY(!store.healthy());
    QCOMPARE(store.error(), QStringLiteral("日程目录或所属身份无效。"));
    QVERIFY(!QFile::exists(dir()));
}

void ScheduleTest::overridePrecedence()
{
    // The three lists carry different ids and times, so each comparison below tells which rule
    // supplied the periods.
    const QJsonArray standard{period(1, 540, 1080)};
    const QJsonArray weekly{period(2, 600, 900)};
    const QJsonArray dated{period(3, 1200, 1300)};
    const QJsonObject plan = makePlan(
        standard, {2, 3, 4, 5, 6}, {{QStringLiteral("2"), weekly}, {QStringLiteral("7"), weekly}},
        {{QStringLiteral("2026-01-05"), dated}, {QStringLiteral("2026-01-06"), QJsonArray()}});
    QVERIFY(validatePlan(plan));

    // Monday 5th: the date beats the weekly override of Monday.
    QCOMPARE(effectivePeriods(plan, QDate(2026, 1, 5)), dated);
    // Tuesday 6th: a dated rest day beats the workday.
    QCOMPARE(effectivePeriods(plan, QDate(2026, 1, 6)), QJsonArray());
    // Monday 12th: the weekly override beats the default list.
    QCOMPARE(effectivePeriods(plan, QDate(2026, 1, 12)), weekly);
    // Wednesday 7th: an ordinary workday.
    QCOMPARE(effectivePeriods(plan, QDate(2026, 1, 7)), standard);
    // Saturday 10th is no workday but has its weekly override; Sunday 11th rests.
    QCOMPARE(effectivePeriods(plan, QDate(2026, 1, 10)), weekly);
    QCOMPARE(effectivePeriods(plan, QDate(2026, 1, 11)), QJsonArray());

    // An empty Saturday without overrides, then with a dated list.
    const QJsonObject plain = makePlan(standard);
    QCOMPARE(effectivePeriods(plain, QDate(2026, 1, 10)), QJsonArray());
    const QJsonObject datedSaturday = makePlan(standard, {2, 3, 4, 5, 6}, {},
                                               {{QStringLiteral("2026-01-10"), dated}});
    QCOMPARE(effectivePeriods(datedSaturday, QDate(2026, 1, 10)), dated);

    // Inherited lists show as they apply.
    QCOMPARE(periodsForScope(plain, QStringLiteral("weekly"), QStringLiteral("4")), standard);
    // Sunday has no override and is no workday, so it inherits nothing. Wednesday above gets the
    // default list because it is a workday. Asking for a date without its own entry falls through
    // to the list of its weekday.
    QCOMPARE(periodsForScope(plain, QStringLiteral("weekly"), QStringLiteral("1")), QJsonArray());
    QCOMPARE(periodsForScope(plan, QStringLiteral("date"), QStringLiteral("2026-01-12")), weekly);
}

// Minutes are wall time, expected values are UTC. On 2026-03-29 Berlin jumps from 02:00 to 03:00
// at 01:00 UTC, so 120, 150 and 180 all end at that instant. On 2026-10-25 the hour from 02:00
// repeats: its first pass begins at 00:00 UTC, and 03:00 is not reached until 02:00 UTC.
void ScheduleTest::resolveLocalTime_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QString>("expected");

    QTest::addRow("ordinary winter time") << QDate(2026, 1, 5) << 540 << "2026-01-05T08:00:00Z";
    QTest::addRow("gap start moves to 03:00") << QDate(2026, 3, 29) << 120 << "2026-03-29T01:00:00Z";
    QTest::addRow("inside the gap moves to 03:00") << QDate(2026, 3, 29) << 150 << "2026-03-29T01:00:00Z";
    QTest::addRow("first minute after the gap") << QDate(2026, 3, 29) << 180 << "2026-03-29T01:00:00Z";
    QTest::addRow("twice-occurring 02:00 is the first")
        << QDate(2026, 10, 25) << 120 << "2026-10-25T00:00:00Z";
    QTest::addRow("twice-occurring 02:30 is the first")
        << QDate(2026, 10, 25) << 150 << "2026-10-25T00:30:00Z";
    QTest::addRow("03:00 after the overlap") << QDate(2026, 10, 25) << 180 << "2026-10-25T02:00:00Z";
}

void ScheduleTest::resolveLocalTime()
{
    QFETCH(QDate, date);
    QFETCH(int, minute);
    QFETCH(QString, expected);
    const QDateTime resolved = resolveLocalDateTime(date, minute, berlin());
    QVERIFY(resolved.isValid());
    QCOMPARE(resolved.toUTC().toString(Qt::ISODate), expected);
    // The result must stay in the requested zone. A UTC value for the same instant would pass the
    // check above, but show the wrong wall time.
    QCOMPARE(resolved.timeZone(), berlin());
}

void ScheduleTest::statusTable_data()
{
    QTest::addColumn<QJsonObject>("plan");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("detail"); // "until|remaining" when working, the kind when resting
    QTest::addColumn<QString>("text");

    const QJsonObject overnight = withPeriod(period(1, 1320, 360));
    const QJsonObject nineToSix = withPeriod(period(1, 540, 1080));
    const QJsonObject touching = makePlan({period(1, 540, 720), period(2, 720, 1080)});
    const QJsonObject overlapping = makePlan({period(1, 540, 780), period(2, 720, 1080)});
    const QJsonObject lunchBreak = makePlan({period(1, 540, 720), period(2, 780, 1080)});
    const QJsonObject disabled = withPeriod(period(1, 540, 1080, false));
    // No workdays and no default periods, just an override for Sunday. A shift in these plans can
    // therefore only come from the Sunday itself and not from the evening before.
    const auto sunday = [](const QJsonObject &shift) {
        return makePlan({}, {}, {{QStringLiteral("1"), QJsonArray{shift}}});
    };

    // The expected end carries milliseconds and the offset valid at that end, which makes the
    // offset change visible in the rows for March and October.
    const char *tuesday6 = "2026-01-06T06:00:00.000+01:00";
    const char *monday18 = "2026-01-05T18:00:00.000+01:00";

    // Monday 2026-01-05 (even Julian day) in winter time, UTC+1.
    QTest::addRow("overnight, Monday 23:30")
        << overnight << berlinAt("2026-01-05T22:30:00Z") << "working"
        << QStringLiteral("%1|6 小时 30 分钟").arg(tuesday6) << "距离下班还有 6 小时 30 分钟";
    // Tuesday 05:59 still belongs to the shift that began on Monday at 22:00, so the previous day
    // must be considered too.
    QTest::addRow("overnight, Tuesday 05:59")
        << overnight << berlinAt("2026-01-06T04:59:00Z") << "working"
        << QStringLiteral("%1|1 分钟").arg(tuesday6) << "距离下班还有 1 分钟";
    // The end is exclusive: at 06:00 sharp the shift is over. The kind is midday because one shift
    // has ended today and the next starts at 22:00.
    QTest::addRow("overnight, Tuesday 06:00 rests")
        << overnight << berlinAt("2026-01-06T05:00:00Z") << "resting"
        << "midday"
        << "休息时间，伸个懒腰吧。";
    // Monday 10:00 counts to 18:00, not to the end of the first shift at 12:00.
    QTest::addRow("touching shifts are one stretch")
        << touching << berlinAt("2026-01-05T09:00:00Z") << "working"
        << QStringLiteral("%1|8 小时").arg(monday18) << "距离下班还有 8 小时";
    // At 12:50 the first shift has ten minutes left, but the stretch runs on to 18:00, which
    // leaves 5 hours 10 minutes.
    QTest::addRow("overlapping shifts are one stretch")
        << overlapping << berlinAt("2026-01-05T11:50:00Z") << "working"
        << QStringLiteral("%1|5 小时 10 分钟").arg(monday18) << "距离下班还有 5 小时 10 分钟";
    QTest::addRow("lunch break is midday") << lunchBreak << berlinAt("2026-01-05T11:30:00Z") << "resting"
                                           << "midday"
                                           << "先歇一会儿，下一班再一起加油。";
    QTest::addRow("before the shift is morning") << nineToSix << berlinAt("2026-01-05T07:00:00Z") << "resting"
                                                 << "morning"
                                                 << "还没到上班时间，慢慢来。";
    QTest::addRow("after the shift is evening") << nineToSix << berlinAt("2026-01-05T18:00:00Z") << "resting"
                                                << "evening"
                                                << "今天的工作结束啦。";
    QTest::addRow("Saturday is holiday") << nineToSix << berlinAt("2026-01-10T11:00:00Z") << "resting"
                                         << "holiday"
                                         << "休息日，慢慢过也很好。";
    QTest::addRow("disabled shift is holiday") << disabled << berlinAt("2026-01-05T09:00:00Z") << "resting"
                                               << "holiday"
                                               << "今天没有班次，陪豆团歇歇吧。";
    // Below one minute there is a text of its own. From there on, started minutes count as whole
    // ones, so 61 seconds in the next row give 2 minutes.
    QTest::addRow("30 s before the end")
        << nineToSix << berlinAt("2026-01-05T16:59:30Z") << "working"
        << QStringLiteral("%1|不到1分钟").arg(monday18) << "距离下班还有 不到1分钟";
    QTest::addRow("61 s before the end")
        << nineToSix << berlinAt("2026-01-05T16:58:59Z") << "working"
        << QStringLiteral("%1|2 分钟").arg(monday18) << "距离下班还有 2 分钟";
    QTest::addRow("90 min before the end")
        << nineToSix << berlinAt("2026-01-05T15:30:00Z") << "working"
        << QStringLiteral("%1|1 小时 30 分钟").arg(monday18) << "距离下班还有 1 小时 30 分钟";
    // The detail stays empty and is not read, because it applies only to working and resting.
    QTest::addRow("default plan is unconfigured")
        << defaultSchedulePlan() << berlinAt("2026-01-05T09:00:00Z") << "unconfigured"
        << ""
        << "设置班次，豆团陪你等下班";
    QTest::addRow("invalid plan") << withPeriod(period(1, 60, 60)) << berlinAt("2026-01-05T09:00:00Z")
                                  << "unavailable"
                                  << ""
                                  << "暂时无法计算日程";
    QTest::addRow("invalid time") << nineToSix << QDateTime() << "unavailable"
                                  << ""
                                  << "暂时无法计算日程";

    // Sunday 2026-03-29: 02:00-03:00 does not exist; a start at 02:30 moves to 03:00.
    QTest::addRow("gap: 01:59 before a 02:30 start")
        << sunday(period(1, 150, 360)) << berlinAt("2026-03-29T00:59:00Z") << "resting"
        << "morning"
        << "准备好了再出发，豆团陪着你。";
    // The start moves from the missing 02:30 to 03:00, which is now. Until 06:00 that leaves 3
    // hours.
    QTest::addRow("gap: 03:00 works from 02:30 start")
        << sunday(period(1, 150, 360)) << berlinAt("2026-03-29T01:00:00Z") << "working"
        << "2026-03-29T06:00:00.000+02:00|3 小时"
        << "距离下班还有 3 小时";
    // An end in the gap moves forward as well, so 01:59 is one minute before it.
    QTest::addRow("gap: end at 02:30 moves to 03:00")
        << sunday(period(1, 60, 150)) << berlinAt("2026-03-29T00:59:00Z") << "working"
        << "2026-03-29T03:00:00.000+02:00|1 分钟"
        << "距离下班还有 1 分钟";
    // Sunday 2026-10-25: 02:00-03:00 occurs twice; shift edges take the first occurrence.
    QTest::addRow("overlap: end 02:30 passed at first 02:45")
        << sunday(period(1, 0, 150)) << berlinAt("2026-10-25T00:45:00Z") << "resting"
        << "evening"
        << "下班了，一起放松一下。";
    // The start is the first 02:30, at 00:30 UTC, and now is 00:40 UTC. The end at 05:00 winter
    // time is 04:00 UTC, which leaves 3 hours 20 minutes; subtracting wall times would give an
    // hour less.
    QTest::addRow("overlap: start 02:30 begun at first 02:40")
        << sunday(period(1, 150, 300)) << berlinAt("2026-10-25T00:40:00Z") << "working"
        << "2026-10-25T05:00:00.000+01:00|3 小时 20 分钟"
        << "距离下班还有 3 小时 20 分钟";
    // The clock shows 02:15 again, earlier than the start at 02:30. Work goes on because instants
    // are compared: 01:15 UTC is past the start at 00:30 UTC, and 2 hours 45 minutes remain.
    QTest::addRow("overlap: second 02:15 still works")
        << sunday(period(1, 150, 300)) << berlinAt("2026-10-25T01:15:00Z") << "working"
        << "2026-10-25T05:00:00.000+01:00|2 小时 45 分钟"
        << "距离下班还有 2 小时 45 分钟";
}

void ScheduleTest::statusTable()
{
    QFETCH(QJsonObject, plan);
    QFETCH(QDateTime, now);
    QFETCH(QString, state);
    QFETCH(QString, detail);
    QFETCH(QString, text);

    const QVariantMap status = ScheduleStore::computeScheduleStatus(plan, now);
    QCOMPARE(status.value(QStringLiteral("state")).toString(), state);
    QCOMPARE(status.value(QStringLiteral("text")).toString(), text);

    // Collects the keys that the state allows, so the last comparison catches a stray key as well
    // as a missing one. An unavailable status has just these two.
    QStringList keys{QStringLiteral("state"), QStringLiteral("text")};
    if (state != u"unavailable") {
        keys << QStringLiteral("today") << QStringLiteral("zone");
        // Today is the date of now, not the day the shift began: at 05:59 on Tuesday it is the
        // 6th, although the overnight shift started on the 5th.
        QCOMPARE(status.value(QStringLiteral("today")).toString(), now.date().toString(Qt::ISODate));
        QCOMPARE(status.value(QStringLiteral("zone")).toString(), QStringLiteral("Europe/Berlin"));
    }
    if (state == u"working") {
        keys << QStringLiteral("until") << QStringLiteral("remaining");
        // Rebuilds the joined form of the detail column, so the end and the remaining time are
        // checked in one comparison.
        QCOMPARE(status.value(QStringLiteral("until")).toString() + u'|'
                     + status.value(QStringLiteral("remaining")).toString(),
                 detail);
    } else if (state == u"resting") {
        keys << QStringLiteral("kind");
        QCOMPARE(status.value(QStringLiteral("kind")).toString(), detail);
    }
    // QVariantMap returns its keys in sorted order, so the expected list must be sorted before the
    // two can match.
    keys.sort();
    QStringList actual = status.keys();
    QCOMPARE(actual, keys);
}

void ScheduleTest::refreshFollowsTheClock()
{
    QVERIFY(m_root->write(QStringLiteral("guest/schedule-local-v1.json"),
                          documentBytes(withPeriod(period(1, 660, 1080)))));
    auto store = openStore();
    QVERIFY(store->healthy());
    // Monday 10:00: the 11:00 shift is still ahead.
    QCOMPARE(store->status().value(QStringLiteral("kind")).toString(), QStringLiteral("morning"));

    // The signal belongs to visible changes and not to calls. A refresh at an unchanged time must
    // stay silent.
    QSignalSpy changed(store.get(), &ScheduleStore::changed);
    store->refresh();
    QCOMPARE(changed.count(), 0);
    // One hour later it is 11:00, exactly the start of the shift, and 7 hours remain until 18:00.
    m_clock->advanceMs(3'600'000);
    store->refresh();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(store->status().value(QStringLiteral("remaining")).toString(), QStringLiteral("7 小时"));
    // After one more second 6 hours, 59 minutes and 59 seconds remain. That rounds up to 7 hours,
    // so the status is unchanged and the count stays at one.
    m_clock->advanceMs(1000);
    store->refresh();
    QCOMPARE(changed.count(), 1);
}

void ScheduleTest::editThenSaveWritesExpectedBytes()
{
    auto store = openStore();
    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);
    store->beginEditing();
    QVERIFY(store->editing());
    QCOMPARE(draftChanged.count(), 1);
    // The draft starts as a copy of the current plan.
    QCOMPARE(store->draft(), defaultSchedulePlan().toVariantMap());

    // A new period is 09:00 to 18:00 with a generated id. The id is read back here because the
    // expected file below needs it.
    QVERIFY(store->addPeriod(QStringLiteral("default"), QString()));
    const QVariantList added = store->periods(QStringLiteral("default"), QString());
    QCOMPARE(added.size(), 1);
    const QVariantMap first = added.first().toMap();
    QCOMPARE(first.value(QStringLiteral("start")).toInt(), 540);
    QCOMPARE(first.value(QStringLiteral("end")).toInt(), 1080);
    const QString id = first.value(QStringLiteral("id")).toString();
    QVERIFY(isCanonicalUuid(id));

    // Turns the period into a 22:00 to 06:00 shift and then adds Saturday and drops Tuesday from
    // the workdays. The saved weekdays must therefore be 2, 4, 5, 6 and 7, in order.
    QVERIFY(store->updatePeriod(QStringLiteral("default"), QString(), 0, 1320, 360, true));
    QVERIFY(store->setWeekday(7, true));
    QVERIFY(store->setWeekday(3, false));
    // An inherited weekday becomes its own list once edited.
    QVERIFY(!store->hasOverride(QStringLiteral("weekly"), QStringLiteral("2")));
    // Monday has no list of its own yet, so the default list is copied to it first and its only
    // period is then removed. What remains is an empty list, which means rest and is not the same
    // as no override.
    QVERIFY(store->removePeriod(QStringLiteral("weekly"), QStringLiteral("2"), 0));
    QVERIFY(store->hasOverride(QStringLiteral("weekly"), QStringLiteral("2")));
    QVERIFY(store->setRest(QStringLiteral("date"), QStringLiteral("2026-10-01")));
    // The source date is a Wednesday that inherits the default list. Its period is written to both
    // dates with the same id.
    QVERIFY(store->applyDateRange(QStringLiteral("2026-01-07"), QStringLiteral("2026-10-02"),
                                  QStringLiteral("2026-10-03")));
    QVERIFY(store->setRest(QStringLiteral("weekly"), QStringLiteral("1")));
    // Removes the rest day just set for Sunday, so no key "1" may appear in the file. The second
    // call finds nothing left to remove and still succeeds.
    QVERIFY(store->inherit(QStringLiteral("weekly"), QStringLiteral("1")));
    QVERIFY(store->inherit(QStringLiteral("weekly"), QStringLiteral("1")));
    // Nothing reaches the file before the draft is saved.
    const QByteArray before = fileBytes();
    QCOMPARE(before, documentBytes(defaultSchedulePlan()));

    QSignalSpy changed(store.get(), &ScheduleStore::changed);
    QVERIFY(store->saveDraft());
    QVERIFY(!store->editing());
    QVERIFY(store->draft().isEmpty());
    QVERIFY(changed.count() >= 1);

    // Keys are in the sorted order that QJsonObject writes. The id goes in through a placeholder
    // because it is different in each run.
    const QString shift = QStringLiteral(R"({"enabled":true,"end":360,"id":"%1","start":1320})").arg(id);
    const QString expected
        = QStringLiteral(R"({"petInstanceID":"%1","plan":{"dateOverrides":{"2026-10-01":[],)"
                         R"("2026-10-02":[%3],"2026-10-03":[%3]},"periods":[%3],"weekdays":[2,4,5,6,7],)"
                         R"("weeklyOverrides":{"2":[]}},"product":"pet-tobrin","profileID":"%2",)"
                         R"("schemaVersion":1,"scope":"guest-local"})")
              .arg(pet, profile, shift);
    QCOMPARE(QString::fromUtf8(fileBytes()), expected);
    QCOMPARE(store->revision(), sha256Hex(fileBytes()));
    // Monday has its own rest day now, and Sunday and Tuesday are off.
    QCOMPARE(store->status().value(QStringLiteral("kind")).toString(), QStringLiteral("holiday"));

    const QJsonObject saved = store->plan();
    // The reopened store can take the lock only after this one is gone, and must then read back
    // the plan kept in saved.
    store.reset();
    auto reopened = openStore();
    QVERIFY(reopened->healthy());
    QCOMPARE(reopened->plan(), saved);
}

void ScheduleTest::refusedEditsKeepTheDraft()
{
    auto store = openStore();
    const QString scopeMessage = QStringLiteral("请填写有效的星期或日期（YYYY-MM-DD）。");

    // Not editing yet.
    QVERIFY(!store->addPeriod(QStringLiteral("default"), QString()));
    QCOMPARE(store->error(), scopeMessage);
    QVERIFY(store->periods(QStringLiteral("default"), QString()).isEmpty());

    store->beginEditing();
    // Starting to edit clears the message left by the earlier refusal.
    QVERIFY(store->error().isEmpty());
    QVERIFY(store->addPeriod(QStringLiteral("default"), QString()));
    const QVariantMap draft = store->draft();

    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);
    QVERIFY(!store->updatePeriod(QStringLiteral("default"), QString(), 0, 600, 600, true));
    QCOMPARE(store->error(), invalidPlanMessage);
    // The refused update emits draftChanged although the draft keeps its content. A view that
    // already shows the rejected input can thereby return to the old values.
    QCOMPARE(draftChanged.count(), 1);
    QVERIFY(!store->updatePeriod(QStringLiteral("default"), QString(), 0, 1440, 60, true));
    QCOMPARE(store->draft(), draft);
    QVERIFY(store->healthy());

    QVERIFY(!store->addPeriod(QStringLiteral("weekly"), QStringLiteral("8")));
    QCOMPARE(store->error(), scopeMessage);
    QVERIFY(!store->setRest(QStringLiteral("date"), QStringLiteral("2026-13-01")));
    // The default list has no key, so a non-empty one is refused instead of being ignored.
    QVERIFY(!store->addPeriod(QStringLiteral("default"), QStringLiteral("1")));

    // Refusals without a message leave the last one alone.
    store->beginEditing();
    QVERIFY(store->addPeriod(QStringLiteral("default"), QString()));
    QVERIFY(store->error().isEmpty());
    // The error text is empty before these five calls, so the check after them shows that none has
    // set one. They cover a scope that cannot inherit, weekdays on either side of 1 to 7, and
    // indexes outside the list.
    QVERIFY(!store->inherit(QStringLiteral("default"), QString()));
    QVERIFY(!store->setWeekday(8, true));
    QVERIFY(!store->setWeekday(0, true));
    QVERIFY(!store->updatePeriod(QStringLiteral("default"), QString(), 5, 60, 120, true));
    QVERIFY(!store->removePeriod(QStringLiteral("default"), QString(), -1));
    QVERIFY(store->error().isEmpty());

    // Cancelling drops the draft only. The plan and the file were never touched by the accepted
    // edits.
    store->cancelEditing();
    QVERIFY(!store->editing());
    QVERIFY(store->draft().isEmpty());
    QCOMPARE(store->plan(), defaultSchedulePlan());
    QCOMPARE(fileBytes(), documentBytes(defaultSchedulePlan()));
}

void ScheduleTest::applyDateRangeLimits()
{
    const QString rangeMessage = QStringLiteral("日期范围需有效、按先后排列且不超过 365 天。");
    auto store = openStore();
    store->beginEditing();
    QVERIFY(store->addPeriod(QStringLiteral("default"), QString()));

    // Both ends count, so 2026-01-01 to 2027-01-01 is 366 days and one too many. The next two
    // calls fail because of the reversed order and an unpadded source date.
    QVERIFY(!store->applyDateRange(QStringLiteral("2026-01-05"), QStringLiteral("2026-01-01"),
                                   QStringLiteral("2027-01-01")));
    QCOMPARE(store->error(), rangeMessage);
    QVERIFY(!store->applyDateRange(QStringLiteral("2026-01-05"), QStringLiteral("2026-02-02"),
                                   QStringLiteral("2026-02-01")));
    QVERIFY(!store->applyDateRange(QStringLiteral("2026-1-5"), QStringLiteral("2026-02-01"),
                                   QStringLiteral("2026-02-01")));

    // 365 dates from a workday: each holds the Monday list.
    QVERIFY(store->applyDateRange(QStringLiteral("2026-01-05"), QStringLiteral("2026-01-01"),
                                  QStringLiteral("2026-12-31")));
    const QVariantMap dates = store->draft().value(QStringLiteral("dateOverrides")).toMap();
    QCOMPARE(dates.size(), 365);
    // 2026-07-04 is a Saturday and would rest by itself. The one period shows that the list of the
    // source date is copied without regard to the weekday of the target.
    QCOMPARE(dates.value(QStringLiteral("2026-07-04")).toList().size(), 1);
    // Copying a rest day (a Saturday) writes empty lists.
    QVERIFY(store->applyDateRange(QStringLiteral("2027-01-02"), QStringLiteral("2026-07-01"),
                                  QStringLiteral("2026-07-31")));
    // An empty list alone could also mean an inherited rest day. Only hasOverride shows that the
    // date holds its own empty list, which has replaced the period copied before.
    QVERIFY(store->periods(QStringLiteral("date"), QStringLiteral("2026-07-04")).isEmpty());
    QVERIFY(store->hasOverride(QStringLiteral("date"), QStringLiteral("2026-07-04")));
}

void ScheduleTest::staleDraftIsRefused()
{
    auto store = openStore();
    store->beginEditing();
    QVERIFY(store->addPeriod(QStringLiteral("default"), QString()));
    // The plan is saved in between, so the draft's base is gone.
    QVERIFY(store->saveSchedule(withPeriod(period(1, 60, 120))));
    const QByteArray saved = fileBytes();
    QVERIFY(!store->saveDraft());
    QCOMPARE(store->error(), QStringLiteral("日程编辑已过期或内容无效，请重新编辑。"));
    // A stale draft is no failure of the store. It stays healthy and keeps the draft open, so the
    // user's input is not lost.
    QVERIFY(store->healthy());
    QVERIFY(store->editing());
    QCOMPARE(fileBytes(), saved);
}

void ScheduleTest::outsideChangeFailsTheStore()
{
    auto store = openStore(true);
    store->beginEditing();
    QVERIFY(store->addPeriod(QStringLiteral("default"), QString()));
    // The foreign content is a valid document for the same owner. It must be refused for being
    // different from what the store last knew, not for being broken.
    const QByteArray outside = documentBytes(withPeriod(period(9, 100, 200)));
    QVERIFY(m_root->write(QStringLiteral("guest/schedule-local-v1.json"), outside));

    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);
    // The failed save closes the draft, stops the timer and makes the store unhealthy, while the
    // outside content stays on disk.
    QVERIFY(!store->saveDraft());
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), outsideMessage);
    QVERIFY(!store->editing());
    QVERIFY(store->draft().isEmpty());
    QVERIFY(draftChanged.count() >= 1);
    QVERIFY(!store->timerActive());
    QCOMPARE(store->status(),
             (QVariantMap{{QStringLiteral("state"), QStringLiteral("unavailable")},
                          {QStringLiteral("text"), QStringLiteral("日程暂不可用")}}));
    QCOMPARE(fileBytes(), outside);
    // Failed for the rest of the run.
    store->beginEditing();
    QVERIFY(!store->editing());
    QVERIFY(!store->saveSchedule(defaultSchedulePlan()));
    // The message changes from the outside edit to a store that cannot be written, because this
    // call is refused by the failed state before it concerns the file.
    QCOMPARE(store->error(), QStringLiteral("日程不可写。"));
    QCOMPARE(fileBytes(), outside);
}

void ScheduleTest::failedDraftSaveKeepsThePlan()
{
    auto store = openStore(true);
    const QByteArray before = fileBytes();
    const QString revision = store->revision();
    store->beginEditing();
    QVERIFY(store->addPeriod(QStringLiteral("default"), QString()));
    // Writes half of the bytes and returns that smaller count, so the save has to notice a short
    // write that raised no error.
    store->setWriterForTesting([](QIODevice &device, const QByteArray &bytes) {
        return device.write(bytes.left(bytes.size() / 2));
    });

    QSignalSpy changed(store.get(), &ScheduleStore::changed);
    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);
    QVERIFY(!store->saveDraft());
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), QStringLiteral("日程保存失败，操作未提交。"));
    // Exactly one signal of each kind is expected, although the draft, the health, the error and
    // the status all change in this one failure.
    QCOMPARE(draftChanged.count(), 1);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!store->editing());
    QVERIFY(!store->timerActive());
    // Plan and revision still describe the last successful save, and so does the file: the half
    // that was written must not have reached it. Only the status reports the schedule as
    // unavailable.
    QCOMPARE(store->plan(), defaultSchedulePlan());
    QCOMPARE(store->revision(), revision);
    QCOMPARE(fileBytes(), before);
    QCOMPARE(store->status().value(QStringLiteral("text")).toString(), QStringLiteral("日程暂不可用"));
}

void ScheduleTest::endSessionReleasesTheLock()
{
    auto first = openStore(true);
    first->beginEditing();
    QVERIFY(first->addPeriod(QStringLiteral("default"), QString()));
    QVERIFY(first->saveDraft());
    // The saved plan has one period and so differs from the default. That makes the reset in
    // memory after the session ends visible below.
    const QByteArray saved = fileBytes();

    auto second = openStore();
    QVERIFY(!second->healthy());
    QCOMPARE(second->error(), QStringLiteral("另一实例正在使用日程，未修改资料。"));

    // Leaves a draft open on purpose, so that ending the session has one to discard.
    first->beginEditing();
    QSignalSpy draftChanged(first.get(), &ScheduleStore::draftChanged);
    first->endSession();
    QVERIFY(!first->healthy());
    QCOMPARE(first->error(), QStringLiteral("此日程会话已结束。"));
    QVERIFY(!first->editing());
    QCOMPARE(draftChanged.count(), 1);
    QVERIFY(!first->timerActive());
    // The store in memory falls back to the default plan, while the file keeps the saved one.
    QCOMPARE(first->plan(), defaultSchedulePlan());
    QCOMPARE(first->status().value(QStringLiteral("state")).toString(), QStringLiteral("unavailable"));

    // The first store still exists at this point, so the lock must have been released by
    // endSession and not by the destructor.
    auto third = openStore();
    QVERIFY(third->healthy());
    QCOMPARE(third->revision(), sha256Hex(saved));
    QCOMPARE(third->plan().value(QStringLiteral("periods")).toArray().size(), 1);
    // A store whose session has ended must not write any more, since the third store now owns the
    // file.
    QVERIFY(!first->saveSchedule(defaultSchedulePlan()));
    QCOMPARE(fileBytes(), saved);
}

QTEST_GUILESS_MAIN(ScheduleTest)
#include "tst_schedule.moc"
