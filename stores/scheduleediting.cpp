/*
 * Computes what the schedule says about a given moment and runs the editing of a plan. For the
 * status, shifts of neighbouring days become instants of the local zone, are sorted and joined,
 * and are compared with the current time. Editing works on a draft: beginEditing copies the plan
 * and notes the file revision, each edit builds a changed copy that commitDraft validates as a
 * whole, and saveDraft writes the draft and makes it the plan. Until then the status keeps
 * following the saved plan.
 */
#include "stores/schedulestore.h"

#include <QHash>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace TobrinStores {

namespace {

constexpr int minutesPerDay = 1440;
// Two days, because a zone that moves across the date line can skip a whole calendar day.
constexpr int maxGapMinutes = 2880;

const QString invalidPlanMessage = QStringLiteral(
    "请检查班次和日期；开始结束不能相同，最多保留 5000 个班次。");
const QString invalidScopeMessage = QStringLiteral("请填写有效的星期或日期（YYYY-MM-DD）。");
const QString invalidRangeMessage = QStringLiteral("日期范围需有效、按先后排列且不超过 365 天。");
const QString staleDraftMessage = QStringLiteral("日程编辑已过期或内容无效，请重新编辑。");

// Turns wall-clock minutes into instants of one zone. Qt resolves a wall
// time that occurs twice to its later occurrence; the schedule wants the
// earlier one, so candidates are built from every offset in force around
// the date and the earliest that reads back unchanged wins.
class LocalTimeResolver
{
public:
    LocalTimeResolver(const QTimeZone &zone, const QDate &first, const QDate &last)
        : m_zone(zone)
    {
        // Gap shifts look up to two days ahead; end dates lie one day later.
        const QDateTime from(first.addDays(-2), QTime(0, 0), QTimeZone::utc());
        const QDateTime to(last.addDays(4), QTime(0, 0), QTimeZone::utc());
        // transitions lists only changes, so the offset already in force at the start is added
        // separately. In a zone without changes it is the single candidate.
        m_offsets.append(zone.offsetFromUtc(from));
        const QTimeZone::OffsetDataList transitions = zone.transitions(from, to);
        for (const QTimeZone::OffsetData &transition : transitions) {
            if (!m_offsets.contains(transition.offsetFromUtc))
                m_offsets.append(transition.offsetFromUtc);
        }
    }

    QDateTime resolve(const QDate &date, int minute)
    {
        // Minutes past midnight carry into the next day, so minute 1500 of one date and minute 60
        // of the next share a key, as they mean the same wall time.
        const qint64 key = date.toJulianDay() * minutesPerDay + minute;
        const auto cached = m_cache.constFind(key);
        if (cached != m_cache.constEnd())
            return *cached;
        QDateTime result;
        // A wall time skipped by a clock change moves forward to the first minute that exists. If
        // clocks jump from 02:00 to 03:00, then 02:30 finds nothing until the search reaches
        // 03:00. If no minute within the limit exists, the result stays invalid, and callers must
        // check it.
        for (int m = minute; m <= minute + maxGapMinutes; ++m) {
            const QDate day = date.addDays(m / minutesPerDay);
            const QTime time((m % minutesPerDay) / 60, m % 60);
            if (const std::optional<qint64> instant = earliest(day, time)) {
                result = QDateTime::fromMSecsSinceEpoch(*instant, m_zone);
                break;
            }
        }
        m_cache.insert(key, result);
        return result;
    }

private:
    std::optional<qint64> earliest(const QDate &date, const QTime &time) const
    {
        // The wall time is first read as if it were UTC; subtracting an offset then gives the
        // instant at which a clock with that offset shows it.
        const qint64 wall = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
        std::optional<qint64> best;
        for (int offset : m_offsets) {
            const qint64 candidate = wall - qint64(offset) * 1000;
            if (best && candidate >= *best)
                continue;
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(candidate, m_zone);
            // An offset may not be in force at its own candidate, so the candidate must read back
            // as the same wall time. When clocks go from UTC+2 to UTC+1, 02:30 occurs at 00:30 and
            // at 01:30 UTC; both read back, and 00:30 wins. Inside a gap none does.
            if (local.date() == date && local.time() == time)
                best = candidate;
        }
        return best;
    }

    QTimeZone m_zone;
    QList<int> m_offsets;
    QHash<qint64, QDateTime> m_cache;
};

// A stretch of work in milliseconds since the epoch, with the start included and the end excluded.
struct Interval
{
    qint64 start;
    qint64 end;
};

QVariantMap periodMap(const QJsonValue &value)
{
    const QJsonObject period = value.toObject();
    return {{QStringLiteral("id"), period.value(QStringLiteral("id")).toString()},
            {QStringLiteral("start"), period.value(QStringLiteral("start")).toInt()},
            {QStringLiteral("end"), period.value(QStringLiteral("end")).toInt()},
            {QStringLiteral("enabled"), period.value(QStringLiteral("enabled")).toBool()}};
}

// The parity of the day picks between two phrasings, so the text holds for a whole day and
// alternates from one day to the next.
QString restingText(const QString &kind, bool evenDay)
{
    if (kind == u"morning")
        return evenDay ? QStringLiteral("还没到上班时间，慢慢来。")
                       : QStringLiteral("准备好了再出发，豆团陪着你。");
    if (kind == u"midday")
        return evenDay ? QStringLiteral("先歇一会儿，下一班再一起加油。")
                       : QStringLiteral("休息时间，伸个懒腰吧。");
    if (kind == u"evening")
        return evenDay ? QStringLiteral("今天的工作结束啦。") : QStringLiteral("下班了，一起放松一下。");
    return evenDay ? QStringLiteral("今天没有班次，陪豆团歇歇吧。")
                   : QStringLiteral("休息日，慢慢过也很好。");
}

} // namespace

QDateTime resolveLocalDateTime(const QDate &date, int minute, const QTimeZone &zone)
{
    // Minutes of 1440 and more are accepted and count into the following days; negative ones are
    // refused.
    if (!date.isValid() || !zone.isValid() || minute < 0)
        return {};
    return LocalTimeResolver(zone, date, date).resolve(date, minute);
}

QString ScheduleStore::formatDuration(qint64 milliseconds)
{
    if (milliseconds < 60000)
        return QStringLiteral("不到1分钟");
    // Rounds up to whole minutes, so 60001 ms reads as 2 minutes. The rounding comes before the
    // split into hours: 59 minutes and 1 ms becomes 60 minutes and is shown as 1 hour.
    const qint64 minutes = (milliseconds + 59999) / 60000;
    if (minutes < 60)
        return QStringLiteral("%1 分钟").arg(minutes);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest == 0)
        return QStringLiteral("%1 小时").arg(hours);
    return QStringLiteral("%1 小时 %2 分钟").arg(hours).arg(rest);
}

QVariantMap ScheduleStore::computeScheduleStatus(const QJsonObject &plan, const QDateTime &now)
{
    if (!now.isValid() || !validatePlan(plan))
        return {{QStringLiteral("state"), QStringLiteral("unavailable")},
                {QStringLiteral("text"), QStringLiteral("暂时无法计算日程")}};

    // Default shifts count only together with at least one weekday, since neither has an effect
    // alone. Any override, even one that holds an empty list, also makes the plan configured.
    const bool configured = (!plan.value(QStringLiteral("periods")).toArray().isEmpty()
                             && !plan.value(QStringLiteral("weekdays")).toArray().isEmpty())
        || !plan.value(QStringLiteral("weeklyOverrides")).toObject().isEmpty()
        || !plan.value(QStringLiteral("dateOverrides")).toObject().isEmpty();

    const QTimeZone zone = now.timeZone();
    const QDate today = now.date();
    QVariantMap status{{QStringLiteral("today"), today.toString(Qt::ISODate)},
                       {QStringLiteral("zone"), QString::fromUtf8(zone.id())}};
    if (!configured) {
        status.insert(QStringLiteral("state"), QStringLiteral("unconfigured"));
        status.insert(QStringLiteral("text"), QStringLiteral("设置班次，豆团陪你等下班"));
        return status;
    }

    // The range reaches the day after tomorrow because a shift that starts tomorrow may end there.
    LocalTimeResolver resolver(zone, today.addDays(-1), today.addDays(2));
    QList<Interval> intervals;
    // Yesterday matters for a night shift still running: with 22:00 to 06:00, at 01:00 today five
    // hours are left. Tomorrow matters because its first shift may continue one that ends at
    // midnight.
    for (int offset = -1; offset <= 1; ++offset) {
        const QDate date = today.addDays(offset);
        const QJsonArray periods = effectivePeriods(plan, date);
        for (const QJsonValue &value : periods) {
            const QJsonObject period = value.toObject();
            if (!period.value(QStringLiteral("enabled")).toBool())
                continue;
            const int startMinute = period.value(QStringLiteral("start")).toInt();
            const int endMinute = period.value(QStringLiteral("end")).toInt();
            const QDateTime start = resolver.resolve(date, startMinute);
            // An end earlier than the start belongs to the next day.
            const QDateTime end = resolver.resolve(endMinute < startMinute ? date.addDays(1) : date,
                                                   endMinute);
            // A clock change can leave nothing of a shift. If 02:00 to 03:00 is skipped, a shift
            // from 02:10 to 02:50 has both ends moved to 03:00 and is dropped.
            if (start.isValid() && end.isValid() && start < end)
                intervals.append({start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch()});
        }
    }
    // The joining below looks only at the last stretch, so the shifts must be in order of their
    // start.
    std::sort(intervals.begin(), intervals.end(), [](const Interval &a, const Interval &b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });

    QList<Interval> merged;
    for (const Interval &interval : std::as_const(intervals)) {
        // Shifts that touch are joined as well: with 09:00 to 12:00 and 12:00 to 18:00, the
        // countdown at 11:00 says 7 hours, not 1. The larger end is kept because a later shift may
        // lie entirely inside an earlier one.
        if (!merged.isEmpty() && interval.start <= merged.last().end)
            merged.last().end = std::max(merged.last().end, interval.end);
        else
            merged.append(interval);
    }

    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const Interval &stretch : std::as_const(merged)) {
        // At the exact end the stretch no longer matches, so the remaining time passed on is above
        // zero.
        if (stretch.start <= nowMs && nowMs < stretch.end) {
            const QString remaining = formatDuration(stretch.end - nowMs);
            status.insert(QStringLiteral("state"), QStringLiteral("working"));
            status.insert(QStringLiteral("until"),
                          QDateTime::fromMSecsSinceEpoch(stretch.end, zone).toString(Qt::ISODateWithMs));
            status.insert(QStringLiteral("remaining"), remaining);
            status.insert(QStringLiteral("text"), QStringLiteral("距离下班还有 %1").arg(remaining));
            return status;
        }
    }

    const auto localDate = [&zone](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, zone).date(); };
    bool upcoming = false;
    bool ended = false;
    // Starts and ends are judged by their own local date. A night shift that ended at 06:00 today
    // counts as ended today although it began yesterday, and one that starts at 22:00 tonight
    // counts as upcoming although it ends tomorrow.
    for (const Interval &interval : std::as_const(intervals)) {
        if (interval.start > nowMs && localDate(interval.start) == today)
            upcoming = true;
        if (interval.end <= nowMs && localDate(interval.end) == today)
            ended = true;
    }
    const QString kind = upcoming && ended ? QStringLiteral("midday")
        : upcoming                         ? QStringLiteral("morning")
        : ended                            ? QStringLiteral("evening")
                                           : QStringLiteral("holiday");
    status.insert(QStringLiteral("state"), QStringLiteral("resting"));
    status.insert(QStringLiteral("kind"), kind);
    status.insert(QStringLiteral("text"), restingText(kind, today.toJulianDay() % 2 == 0));
    return status;
}

void ScheduleStore::refresh()
{
    if (!healthy())
        return;
    const QVariantMap next = computeScheduleStatus(m_plan, currentDateTime());
    // Signals are sent only when the computed status differs, so frequent calls within the same
    // displayed minute stay silent.
    if (next == m_status)
        return;
    m_status = next;
    publishChanges();
}

void ScheduleStore::beginEditing()
{
    // A second call while editing does nothing, which protects the changes already made in the
    // draft.
    if (!healthy() || m_editing)
        return;
    m_draft = m_plan;
    // saveDraft compares this revision with the file's, so a draft based on an older file is
    // refused instead of overwriting the newer one.
    m_baseRevision = m_file.revision();
    m_editing = true;
    m_error.clear();
    Q_EMIT draftChanged();
    publishChanges();
}

// Also ends a successful save, so it must not touch the plan or the error. It emits just the draft
// signal; saveDraft publishes the rest itself.
void ScheduleStore::cancelEditing()
{
    m_draft = QJsonObject();
    m_baseRevision.clear();
    m_editing = false;
    Q_EMIT draftChanged();
}

bool ScheduleStore::refuseEdit(const QString &message)
{
    m_error = message;
    publishChanges();
    // The draft itself is unchanged, but the signal lets a view read it again and drop a refused
    // input. The false returned lets callers refuse in a single statement.
    if (m_editing)
        Q_EMIT draftChanged();
    return false;
}

// Edits reach the draft through here. The candidate replaces it only if the complete plan is
// valid, so a refused edit leaves the previous draft as it was.
bool ScheduleStore::commitDraft(const QJsonObject &candidate)
{
    if (!healthy() || !m_editing || !validatePlan(candidate))
        return refuseEdit(invalidPlanMessage);
    m_draft = candidate;
    m_error.clear();
    Q_EMIT draftChanged();
    publishChanges();
    return true;
}

bool ScheduleStore::setPeriods(const QString &scope, const QString &key, const QJsonArray &list)
{
    if (!m_editing || !isValidScopeKey(scope, key))
        return refuseEdit(invalidScopeMessage);
    QJsonObject candidate = m_draft;
    // The default list is replaced directly, while other scopes store the list under their key. An
    // empty list stored there is still an override and means rest, unlike a missing key, which
    // inherits.
    if (scope == u"default") {
        candidate.insert(QStringLiteral("periods"), list);
    } else {
        const QString overridesKey = overridesKeyForScope(scope);
        QJsonObject overrides = candidate.value(overridesKey).toObject();
        overrides.insert(key, list);
        candidate.insert(overridesKey, overrides);
    }
    return commitDraft(candidate);
}

QVariantList ScheduleStore::periods(const QString &scope, const QString &key) const
{
    QVariantList result;
    if (!m_editing || !isValidScopeKey(scope, key))
        return result;
    // Reads the draft and not the saved plan, so edits show before they are saved.
    const QJsonArray list = periodsForScope(m_draft, scope, key);
    for (const QJsonValue &value : list)
        result.append(periodMap(value));
    return result;
}

bool ScheduleStore::hasOverride(const QString &scope, const QString &key) const
{
    if (!m_editing || scope == u"default" || !isValidScopeKey(scope, key))
        return false;
    return m_draft.value(overridesKeyForScope(scope)).toObject().contains(key);
}

bool ScheduleStore::addPeriod(const QString &scope, const QString &key)
{
    if (!m_editing || !isValidScopeKey(scope, key))
        return refuseEdit(invalidScopeMessage);
    QJsonArray list = periodsForScope(m_draft, scope, key);
    // The new shift runs from 09:00 to 18:00, given as minutes after midnight, with a fresh id.
    list.append(QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                            {QStringLiteral("start"), 540},
                            {QStringLiteral("end"), 1080},
                            {QStringLiteral("enabled"), true}});
    return setPeriods(scope, key, list);
}

bool ScheduleStore::updatePeriod(const QString &scope, const QString &key, int index, int start, int end,
                                 bool enabled)
{
    if (!m_editing || !isValidScopeKey(scope, key))
        return false;
    QJsonArray list = periodsForScope(m_draft, scope, key);
    // A wrong index fails without a message, while times the plan rejects are reported through
    // setPeriods.
    if (index < 0 || index >= list.size())
        return false;
    // Changing a copy of the stored object preserves its id.
    QJsonObject period = list.at(index).toObject();
    period.insert(QStringLiteral("start"), start);
    period.insert(QStringLiteral("end"), end);
    period.insert(QStringLiteral("enabled"), enabled);
    list.replace(index, period);
    return setPeriods(scope, key, list);
}

bool ScheduleStore::removePeriod(const QString &scope, const QString &key, int index)
{
    if (!m_editing || !isValidScopeKey(scope, key))
        return false;
    QJsonArray list = periodsForScope(m_draft, scope, key);
    if (index < 0 || index >= list.size())
        return false;
    // Removing the last shift leaves an empty list in place, so an override then means rest and
    // does not fall back to inheriting.
    list.removeAt(index);
    return setPeriods(scope, key, list);
}

bool ScheduleStore::setRest(const QString &scope, const QString &key)
{
    return setPeriods(scope, key, QJsonArray());
}

bool ScheduleStore::inherit(const QString &scope, const QString &key)
{
    if (!m_editing || scope == u"default" || !isValidScopeKey(scope, key))
        return false;
    QJsonObject candidate = m_draft;
    const QString overridesKey = overridesKeyForScope(scope);
    QJsonObject overrides = candidate.value(overridesKey).toObject();
    // Removing a key that is not there changes nothing but still counts as a successful edit.
    overrides.remove(key);
    candidate.insert(overridesKey, overrides);
    return commitDraft(candidate);
}

bool ScheduleStore::setWeekday(int weekday, bool enabled)
{
    if (!m_editing || weekday < 1 || weekday > 7)
        return false;
    // Indexed by weekday number, with entry 0 unused. Going through flags removes duplicates and
    // restores the order: enabling 3 in [5, 1, 1] gives [1, 3, 5].
    bool workday[8] = {};
    const QJsonArray days = m_draft.value(QStringLiteral("weekdays")).toArray();
    for (const QJsonValue &day : days) {
        const qint64 number = day.toInteger();
        if (number >= 1 && number <= 7)
            workday[number] = true;
    }
    workday[weekday] = enabled;
    QJsonArray sorted;
    for (int day = 1; day <= 7; ++day) {
        if (workday[day])
            sorted.append(day);
    }
    QJsonObject candidate = m_draft;
    candidate.insert(QStringLiteral("weekdays"), sorted);
    return commitDraft(candidate);
}

bool ScheduleStore::applyDateRange(const QString &sourceDate, const QString &first, const QString &last)
{
    if (!m_editing || !isValidDateText(sourceDate) || !isValidDateText(first) || !isValidDateText(last))
        return refuseEdit(invalidRangeMessage);
    const QDate from = QDate::fromString(first, Qt::ISODate);
    const QDate to = QDate::fromString(last, Qt::ISODate);
    // daysTo leaves out the first day, so 364 means 365 dates: 2025-01-01 to 2025-12-31 is
    // accepted, and one day more is refused.
    if (from > to || from.daysTo(to) >= 365)
        return refuseEdit(invalidRangeMessage);

    // The list is taken once, before any date is written, so the source date may lie inside the
    // range. Existing overrides in the range are replaced, and the single commit applies either
    // the whole range or nothing.
    const QJsonArray list = effectivePeriods(m_draft, QDate::fromString(sourceDate, Qt::ISODate));
    QJsonObject candidate = m_draft;
    QJsonObject dates = candidate.value(QStringLiteral("dateOverrides")).toObject();
    for (QDate day = from; day <= to; day = day.addDays(1))
        dates.insert(day.toString(Qt::ISODate), list);
    candidate.insert(QStringLiteral("dateOverrides"), dates);
    return commitDraft(candidate);
}

bool ScheduleStore::saveDraft()
{
    if (!healthy() || !m_editing || m_baseRevision != m_file.revision() || !validatePlan(m_draft))
        return refuseEdit(staleDraftMessage);
    // A copy is needed because cancelEditing empties m_draft before the work here is done.
    const QJsonObject draft = m_draft;
    // If the write fails, the plan is not replaced and editing is not ended here.
    if (!saveSchedule(draft))
        return false;
    // The plan is replaced before cancelEditing emits its signal, so a listener that reacts to the
    // end of editing already finds the new plan.
    m_plan = draft;
    m_error.clear();
    cancelEditing();
    // The plan and the file revision changed: notify even when the status
    // text stays the same.
    m_status = computeScheduleStatus(m_plan, currentDateTime());
    // In place, but the disk reported an error: the plan is the one on disk,
    // and the store says so and writes no more.
    if (!m_file.healthy())
        markUnhealthy(m_file.error());
    else
        publishChanges();
    return true;
}

} // namespace TobrinStores
