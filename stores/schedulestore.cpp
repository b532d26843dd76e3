/*
 * Checks, builds, loads and saves a shift plan held as one JSON object, and answers which periods
 * apply on a given day. The free functions keep no state, so the same checks serve the stored
 * document, its portable payload and a plan about to be written. The store opens its file in the
 * constructor, and either loads the plan or writes the default one before the status timer may
 * start. Failures of opening or saving end in markUnhealthy, which stops the timer and drops the
 * draft, and saveSchedule refuses from then on.
 */
#include "stores/schedulestore.h"

#include "core/filesafety.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QSet>

using TobrinCore::GuardedStore;
using TobrinCore::GuardedStoreMessages;
using TobrinCore::GuardedStoreSettings;
using TobrinCore::hasExactKeys;
using TobrinCore::isCanonicalUuid;
using TobrinCore::jsonIntegerInRange;
using TobrinCore::kScheduleFile;
using TobrinCore::pathFreeOfLinks;

namespace TobrinStores {

namespace {

// These four names are the exact key set validatePlan demands, so a changed spelling makes
// existing files fail to load.
const QString keyPeriods = QStringLiteral("periods");
const QString keyWeekdays = QStringLiteral("weekdays");
const QString keyWeekly = QStringLiteral("weeklyOverrides");
const QString keyDates = QStringLiteral("dateOverrides");

// The store hands these texts to m_file and also uses directoryUnsafe and saveTargetChanged
// itself, for refusals it decides before m_file is asked.
GuardedStoreMessages scheduleMessages()
{
    GuardedStoreMessages m;
    m.directoryUnsafe = QStringLiteral("日程目录或所属身份无效。");
    m.pathLinked = m.directoryUnsafe;
    m.lockHeld = QStringLiteral("另一实例正在使用日程，未修改资料。");
    m.unreadable = QStringLiteral("日程无法读取，原文件已保留。");
    m.corrupt = QStringLiteral("日程损坏或所属身份不符，原文件已保留。");
    m.mismatch = m.corrupt;
    m.saveTargetChanged = QStringLiteral("日程不可写。");
    m.outsideChange = QStringLiteral("日程已被外部修改，操作未提交。");
    m.saveFailed = QStringLiteral("日程保存失败，操作未提交。");
    m.readOnly = QStringLiteral("日程目录所在的磁盘是只读的，无法保存。");
    m.diskFull = QStringLiteral("日程目录所在的磁盘已满，无法保存。请清理磁盘空间后重新启动豆团。");
    m.syncFailed = QStringLiteral("日程已保存，但磁盘在保存时报告了错误，请检查磁盘后重新启动豆团。");
    return m;
}

// Qt numbers weekdays Monday 1 .. Sunday 7; the plan counts Sunday 1 .. Saturday 7.
int planWeekday(const QDate &date)
{
    // Sunday gives 7 % 7 + 1 = 1, Monday 1 % 7 + 1 = 2 and Saturday 6 % 7 + 1 = 7. The date must
    // be valid, since an invalid one has day 0 and would also come out as 1.
    return date.dayOfWeek() % 7 + 1;
}

bool isWorkday(const QJsonObject &plan, int weekday)
{
    const QJsonArray days = plan.value(keyWeekdays).toArray();
    for (const QJsonValue &day : days) {
        if (day.toInteger() == weekday)
            return true;
    }
    return false;
}

} // namespace

QJsonObject defaultSchedulePlan()
{
    return {{keyPeriods, QJsonArray()},
            {keyWeekdays, QJsonArray{2, 3, 4, 5, 6}},
            {keyWeekly, QJsonObject()},
            {keyDates, QJsonObject()}};
}

bool isValidDateText(const QString &text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The parsed date must print back to the same text, because the parser may tolerate more than
    // the strict form. Override lookups compare keys as plain strings, so each date needs a single
    // spelling.
    return date.isValid() && date.year() >= 1 && date.year() <= 9999 && date.toString(Qt::ISODate) == text;
}

bool isValidScopeKey(const QString &scope, const QString &key)
{
    if (scope == u"default")
        return key.isEmpty();
    // The size test comes first because at(0) may not be called on an empty key.
    if (scope == u"weekly")
        return key.size() == 1 && key.at(0) >= u'1' && key.at(0) <= u'7';
    if (scope == u"date")
        return isValidDateText(key);
    return false;
}

QString overridesKeyForScope(const QString &scope)
{
    return scope == u"weekly" ? keyWeekly : keyDates;
}

// The counter belongs to the caller and runs on from list to list, while the id set is new for
// each call. The same id may therefore appear in two lists but not twice in one.
bool ScheduleStore::parsePeriods(int &counter, const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    QSet<QString> ids;
    const QJsonArray list = value.toArray();
    for (const QJsonValue &element : list) {
        // Counting before the test lets the 5000th period pass and stops at the 5001st, before its
        // fields are looked at.
        if (++counter > maxPeriods)
            return false;
        const QJsonObject period = element.toObject();
        if (!element.isObject()
            || !hasExactKeys(period,
                             {QStringLiteral("id"), QStringLiteral("start"), QStringLiteral("end"),
                              QStringLiteral("enabled")}))
            return false;
        const QString id = period.value(QStringLiteral("id")).toString();
        if (!isCanonicalUuid(id) || ids.contains(id))
            return false;
        ids.insert(id);
        const QJsonValue start = period.value(QStringLiteral("start"));
        const QJsonValue end = period.value(QStringLiteral("end"));
        // Only equal ends are refused, so a start of 1320 with an end of 360 passes and readers
        // must cope with an end below the start.
        if (!jsonIntegerInRange(start, 0, 1439) || !jsonIntegerInRange(end, 0, 1439)
            || start.toInteger() == end.toInteger())
            return false;
        if (!period.value(QStringLiteral("enabled")).isBool())
            return false;
    }
    return true;
}

bool validatePlan(const QJsonObject &plan)
{
    if (!hasExactKeys(plan, {keyPeriods, keyWeekdays, keyWeekly, keyDates})
        || !plan.value(keyPeriods).isArray() || !plan.value(keyWeekdays).isArray()
        || !plan.value(keyWeekly).isObject() || !plan.value(keyDates).isObject())
        return false;

    QSet<qint64> seen;
    const QJsonArray weekdays = plan.value(keyWeekdays).toArray();
    for (const QJsonValue &day : weekdays) {
        if (!jsonIntegerInRange(day, 1, 7) || seen.contains(day.toInteger()))
            return false;
        seen.insert(day.toInteger());
    }

    // One counter serves the default, weekly and dated lists together: 3000 default periods leave
    // room for 2000 in all the overrides.
    int counter = 0;
    if (!ScheduleStore::parsePeriods(counter, plan.value(keyPeriods)))
        return false;
    const QJsonObject weekly = plan.value(keyWeekly).toObject();
    const QJsonObject dates = plan.value(keyDates).toObject();
    if (weekly.size() > 7 || dates.size() > ScheduleStore::maxDateOverrides)
        return false;
    for (auto it = weekly.constBegin(); it != weekly.constEnd(); ++it) {
        if (!isValidScopeKey(QStringLiteral("weekly"), it.key())
            || !ScheduleStore::parsePeriods(counter, it.value()))
            return false;
    }
    for (auto it = dates.constBegin(); it != dates.constEnd(); ++it) {
        if (!isValidDateText(it.key()) || !ScheduleStore::parsePeriods(counter, it.value()))
            return false;
    }
    // Measured last, on the canonical bytes of the plan alone, without the fields the document
    // adds around it.
    return GuardedStore::canonicalBytes(plan).size() <= ScheduleStore::maxPlanBytes;
}

QJsonArray effectivePeriods(const QJsonObject &plan, const QDate &date)
{
    const QJsonObject dates = plan.value(keyDates).toObject();
    const QString dateKey = date.toString(Qt::ISODate);
    // Presence decides, not content: an override with an empty list makes the day a rest day
    // instead of falling through to the next level.
    if (dates.contains(dateKey))
        return dates.value(dateKey).toArray();
    // For Monday 2024-01-01 without a dated entry this is 2, so the weekly key "2" is tried next,
    // then the default list if 2 is among the weekdays.
    const int weekday = planWeekday(date);
    const QJsonObject weekly = plan.value(keyWeekly).toObject();
    const QString weekKey = QString::number(weekday);
    if (weekly.contains(weekKey))
        return weekly.value(weekKey).toArray();
    if (isWorkday(plan, weekday))
        return plan.value(keyPeriods).toArray();
    return {};
}

QJsonArray periodsForScope(const QJsonObject &plan, const QString &scope, const QString &key)
{
    if (scope == u"default")
        return plan.value(keyPeriods).toArray();
    // Any scope but "default" and "weekly" is looked up among the dates here, so callers should
    // check scope and key with isValidScopeKey first.
    const QJsonObject overrides = plan.value(overridesKeyForScope(scope)).toObject();
    if (overrides.contains(key))
        return overrides.value(key).toArray();
    if (scope == u"weekly")
        return isWorkday(plan, key.toInt()) ? plan.value(keyPeriods).toArray() : QJsonArray();
    // The dated entry is already known to be absent, so this yields the weekly override, the
    // default list or nothing.
    return effectivePeriods(plan, QDate::fromString(key, Qt::ISODate));
}

bool validatePortableSchedule(const QJsonObject &payload)
{
    return hasExactKeys(payload, {QStringLiteral("schemaVersion"), QStringLiteral("plan")})
        && jsonIntegerInRange(payload.value(QStringLiteral("schemaVersion")), 1, 1)
        && payload.value(QStringLiteral("plan")).isObject()
        && validatePlan(payload.value(QStringLiteral("plan")).toObject());
}

QJsonObject buildScheduleDocument(const QJsonObject &portable, const QString &profileID,
                                  const QString &petInstanceID)
{
    // An empty object is the sign of refusal, which validateScheduleDocument tests for.
    if (!validatePortableSchedule(portable) || !isCanonicalUuid(profileID) || !isCanonicalUuid(petInstanceID))
        return {};
    QJsonObject document = portable;
    document.insert(QStringLiteral("product"), QStringLiteral("pet-tobrin"));
    document.insert(QStringLiteral("scope"), QStringLiteral("guest-local"));
    document.insert(QStringLiteral("profileID"), profileID);
    document.insert(QStringLiteral("petInstanceID"), petInstanceID);
    return document;
}

bool validateScheduleDocument(const QJsonObject &document, const QString &profileID,
                              const QString &petInstanceID)
{
    const QJsonObject portable{
        {QStringLiteral("schemaVersion"), document.value(QStringLiteral("schemaVersion"))},
        {QStringLiteral("plan"), document.value(QStringLiteral("plan"))}};
    if (!validatePortableSchedule(portable))
        return false;
    // Rebuilding from the two portable fields and comparing the whole catches extra keys, a
    // different product or scope, and ids of another profile, without a separate check for each.
    const QJsonObject rebuilt = buildScheduleDocument(portable, profileID, petInstanceID);
    return !rebuilt.isEmpty() && rebuilt == document;
}

ScheduleStore::ScheduleStore(const QString &dir, const QString &profileID, const QString &petInstanceID,
                             Now now, bool timersEnabled, QObject *parent)
    : QObject(parent)
    , m_file(GuardedStoreSettings{dir, kScheduleFile.documentName(), dir + u'/' + kScheduleFile.lockName(),
                                  maxFileBytes, scheduleMessages()})
    , m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_now(std::move(now))
    , m_timersEnabled(timersEnabled)
    , m_plan(defaultSchedulePlan())
{
    // However the opening ends, later changes are compared with what it left.
    const auto started = qScopeGuard([this] { m_notifier.start(); });
    m_timer.setInterval(statusIntervalMs);

    // The ids are checked before the file is opened, so a bad identity never touches the disk
    // through m_file.
    if (!isCanonicalUuid(profileID) || !isCanonicalUuid(petInstanceID)) {
        markUnhealthy(scheduleMessages().directoryUnsafe);
        return;
    }

    // A document is accepted unchanged or refused with nullopt; nothing is repaired on loading.
    const auto canonicalize = [&](const QJsonObject &parsed) -> std::optional<QJsonObject> {
        if (!validateScheduleDocument(parsed, m_profileID, m_petInstanceID))
            return std::nullopt;
        return parsed;
    };
    QJsonObject loaded;
    switch (m_file.open(canonicalize, &loaded)) {
    case GuardedStore::Opening::Failed:
        markUnhealthy(m_file.error());
        return;
    case GuardedStore::Opening::Loaded:
        m_plan = loaded.value(QStringLiteral("plan")).toObject();
        break;
    case GuardedStore::Opening::Fresh:
        // A fresh store writes the default plan at once. On failure saveSchedule has already
        // marked the store unhealthy, so returning is enough.
        if (!saveSchedule(m_plan))
            return;
        // A save can return true and still leave m_file unhealthy, so its health is asked
        // separately.
        if (!m_file.healthy()) {
            markUnhealthy(m_file.error());
            return;
        }
        break;
    }

    // Reached only after a successful opening. The first refresh runs even with timers disabled,
    // so the status does not wait for a tick.
    connect(&m_timer, &QTimer::timeout, this, &ScheduleStore::refresh);
    if (m_timersEnabled)
        m_timer.start();
    refresh();
}

ScheduleStore::~ScheduleStore() = default;

void ScheduleStore::publishChanges()
{
    m_notifier.publish();
    Q_EMIT changed();
}

// Writes the given plan but leaves m_plan alone, so the caller must adopt it after success. An
// invalid plan fails the whole store just as a lost lock does, so user input has to be validated
// before it gets here.
bool ScheduleStore::saveSchedule(const QJsonObject &plan)
{
    if (!healthy() || !validatePlan(plan) || !m_file.holdsLock() || !pathFreeOfLinks(m_file.documentPath())) {
        markUnhealthy(scheduleMessages().saveTargetChanged);
        return false;
    }
    const QJsonObject portable{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("plan"), plan}};
    // The plan was checked above and the ids in the constructor, so the builder does not return
    // its empty refusal here.
    if (!m_file.save(buildScheduleDocument(portable, m_profileID, m_petInstanceID))) {
        markUnhealthy(m_file.error());
        return false;
    }
    return true;
}

void ScheduleStore::markUnhealthy(const QString &message)
{
    // The file is marked first, so slots called by the signals below already see healthy() as
    // false.
    m_file.markUnhealthy(message);
    m_timer.stop();
    m_error = message;
    // The draft, its base revision and the editing flag are cleared together before draftChanged,
    // so listeners never read half a draft. m_plan is kept.
    m_draft = QJsonObject();
    m_baseRevision.clear();
    m_editing = false;
    Q_EMIT draftChanged();
    m_status = QVariantMap{{QStringLiteral("state"), QStringLiteral("unavailable")},
                           {QStringLiteral("text"), QStringLiteral("日程暂不可用")}};
    publishChanges();
}

void ScheduleStore::endSession()
{
    // This must come first, as it sets the m_error that close receives below. Its signals go out
    // while m_plan still holds the old plan, and none follows the reset.
    markUnhealthy(QStringLiteral("此日程会话已结束。"));
    m_plan = defaultSchedulePlan();
    m_file.close(m_error);
}

QDateTime ScheduleStore::currentDateTime() const
{
    return m_now();
}

} // namespace TobrinStores
