/*
 * Keeps each countdown in two linked fields: while a reminder counts, dueAt holds the wall-clock
 * moment it falls due and tick refreshes remaining from it; while it is paused, pending or
 * disabled, dueAt is 0 and remaining stands still. tick turns an expired countdown into a pending
 * episode with a fresh id, and complete, snooze or a changed configure ends that episode by
 * starting a new countdown. Both sides share the two-entry array, whose order must match the kind
 * indexes.
 */
#include "stores/reminderscheduler.h"

#include <QDateTime>
#include <QUuid>

#include <stdexcept>

namespace TobrinStores {

int reminderKindIndex(const QString &kind)
{
    if (kind == QLatin1String("water"))
        return 0;
    if (kind == QLatin1String("movement"))
        return 1;
    return -1;
}

QString reminderKindName(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("water");
    case 1:
        return QStringLiteral("movement");
    default:
        return {};
    }
}

ReminderScheduler::ReminderScheduler(const QString &petInstanceID, Clock clock, bool timersEnabled,
                                     QObject *parent)
    : QObject(parent)
    , m_petInstanceID(petInstanceID)
    , m_clock(std::move(clock))
{
    if (m_petInstanceID.isEmpty())
        throw std::invalid_argument("Reminder scheduler requires a pet instance");
    m_reminders[0].minutes = 45;
    m_reminders[1].minutes = 60;
    // Reminders are enabled and unpaused by default, so both countdowns run from here until
    // configure brings other values.
    for (Reminder &reminder : m_reminders)
        startCountdown(reminder, qint64(reminder.minutes) * 60000);

    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ReminderScheduler::tick);
    if (timersEnabled)
        m_timer.start();
    m_notifier.start();
}

qint64 ReminderScheduler::now() const
{
    return m_clock();
}

void ReminderScheduler::startCountdown(Reminder &reminder, qint64 durationMs)
{
    // remaining is set even when no deadline is, because setPaused(false) later builds the
    // deadline from it. A reminder completed during a pause therefore gets its full interval after
    // the pause.
    reminder.remaining = durationMs;
    reminder.dueAt = reminder.enabled && !m_paused ? now() + durationMs : 0;
}

void ReminderScheduler::elapse()
{
    for (Reminder &reminder : m_reminders) {
        if (reminder.dueAt == 0)
            continue;
        const qint64 left = reminder.dueAt - now();
        // A deadline that has already passed, through a late tick for example, leaves 0 and not a
        // negative rest.
        reminder.remaining = left < 1 ? 0 : left;
    }
}

void ReminderScheduler::tick()
{
    if (m_paused)
        return;
    elapse();
    for (int index = 0; index < int(m_reminders.size()); ++index) {
        Reminder &reminder = m_reminders[index];
        if (!reminder.enabled || reminder.pending || reminder.dueAt == 0 || now() < reminder.dueAt)
            continue;
        // The episode must be complete before due is emitted, since a directly connected slot may
        // call complete or snooze at once and both look at pending. Clearing dueAt keeps later
        // ticks from raising the same reminder again.
        reminder.dueAt = 0;
        reminder.pending = true;
        reminder.episode = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Q_EMIT due(reminderKindName(index));
    }
    m_notifier.publish();
}

void ReminderScheduler::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    if (paused) {
        // The rest must be measured before the deadlines are dropped. With 45 minutes set and 10
        // elapsed, remaining freezes at 2100000 ms, and resuming sets a deadline 35 minutes ahead.
        elapse();
        m_paused = true;
        for (Reminder &reminder : m_reminders)
            reminder.dueAt = 0;
    } else {
        m_paused = false;
        for (Reminder &reminder : m_reminders) {
            if (reminder.enabled && !reminder.pending)
                reminder.dueAt = now() + reminder.remaining;
        }
    }
    m_notifier.publish();
}

void ReminderScheduler::snooze(const QString &kind)
{
    const int index = reminderKindIndex(kind);
    if (index < 0 || !m_reminders[index].pending)
        return;
    Reminder &reminder = m_reminders[index];
    reminder.pending = false;
    reminder.episode.clear();
    startCountdown(reminder, snoozeMs);
    m_notifier.publish();
    Q_EMIT snoozed(kind);
}

void ReminderScheduler::complete(const QString &kind)
{
    const int index = reminderKindIndex(kind);
    if (index < 0)
        return;
    Reminder &reminder = m_reminders[index];
    // Saved before the reset below, because the signals at the end still need the old episode.
    // Completing a reminder that is not pending just restarts its interval, without signals about
    // a completion.
    const bool wasPending = reminder.pending;
    const QString episode = reminder.episode;
    reminder.episode.clear();
    reminder.pending = false;
    startCountdown(reminder, qint64(reminder.minutes) * 60000);
    m_notifier.publish();
    if (wasPending) {
        Q_EMIT completed(kind);
        if (!episode.isEmpty())
            Q_EMIT confirmedEpisode(kind, episode, m_petInstanceID);
    }
}

void ReminderScheduler::configure(bool waterEnabled, int waterMinutes, bool movementEnabled,
                                  int movementMinutes)
{
    // One value out of range refuses the whole call, so neither reminder changes.
    if (waterMinutes < 1 || waterMinutes > 240 || movementMinutes < 1 || movementMinutes > 240)
        return;
    const std::array<std::pair<bool, int>, 2> wanted{
        {{waterEnabled, waterMinutes}, {movementEnabled, movementMinutes}}};
    bool any = false;
    for (int index = 0; index < int(m_reminders.size()); ++index) {
        Reminder &reminder = m_reminders[index];
        // An unchanged reminder keeps its running countdown; changing the water interval does not
        // restart movement.
        if (reminder.enabled == wanted[index].first && reminder.minutes == wanted[index].second)
            continue;
        reminder.enabled = wanted[index].first;
        reminder.minutes = wanted[index].second;
        reminder.pending = false;
        reminder.episode.clear();
        startCountdown(reminder, qint64(reminder.minutes) * 60000);
        any = true;
    }
    if (any)
        m_notifier.publish();
}

QString ReminderScheduler::pendingKind() const
{
    if (m_paused)
        return {};
    // When both are pending, water is reported first, and movement follows once water is answered.
    for (int index = 0; index < int(m_reminders.size()); ++index) {
        if (m_reminders[index].enabled && m_reminders[index].pending)
            return reminderKindName(index);
    }
    return {};
}

QString ReminderScheduler::formatCountdown(qint64 remainingMs)
{
    // Adding 999 ms rounds up: 59001 ms becomes 60000 and shows 01:00, while 59000 ms shows 00:59.
    const qint64 minutes = (remainingMs + 999) / 60000;
    const qint64 seconds = (remainingMs + 999) / 1000 - 60 * minutes;
    return QStringLiteral("%1:%2")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

QString ReminderScheduler::countdownText(int index) const
{
    const Reminder &reminder = m_reminders[index];
    if (!reminder.enabled)
        return QStringLiteral("已关闭");
    if (m_paused)
        return QStringLiteral("已暂停");
    if (reminder.pending)
        return QStringLiteral("该休息啦");
    return formatCountdown(reminder.remaining);
}

} // namespace TobrinStores
