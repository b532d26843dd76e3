#pragma once

#include "core/clocks.h"
#include "core/guardedstore.h"
#include "core/propertynotifier.h"
#include "core/storefiles.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTimeZone>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace TobrinStores {

// Weekday numbers of the plan: 1 is Sunday, 2 Monday, ... 7 Saturday.

// Monday to Friday marked as workdays, no shifts yet.
QJsonObject defaultSchedulePlan();

// The whole plan check: key sets, ranges, unique ids per list, at most 5000
// periods across all lists, at most 3660 dated entries, bounded size.
bool validatePlan(const QJsonObject &plan);

// A "YYYY-MM-DD" date of year 1..9999 written exactly in that form.
bool isValidDateText(const QString &text);

// "default" with an empty key, "weekly" with "1".."7", "date" with a date.
bool isValidScopeKey(const QString &scope, const QString &key);

// "weeklyOverrides" for "weekly", "dateOverrides" for every other scope.
QString overridesKeyForScope(const QString &scope);

// The period list that applies on the date: date override, then weekly
// override, then the default list on a workday, else a rest day.
QJsonArray effectivePeriods(const QJsonObject &plan, const QDate &date);

// The list a scope and key show while editing; inherited lists appear as
// they apply.
QJsonArray periodsForScope(const QJsonObject &plan, const QString &scope, const QString &key);

// The instant of the minute of the day on the date in the zone. A time that
// occurs twice resolves to its earlier occurrence; a time skipped by a
// clock change moves to the first minute after the gap. Invalid when no
// minute within two days exists.
QDateTime resolveLocalDateTime(const QDate &date, int minute, const QTimeZone &zone);

// Backup codecs of the schedule document and its portable payload.
bool validatePortableSchedule(const QJsonObject &payload);
QJsonObject buildScheduleDocument(const QJsonObject &portable, const QString &profileID,
                                  const QString &petInstanceID);
bool validateScheduleDocument(const QJsonObject &document, const QString &profileID,
                              const QString &petInstanceID);

// The guest's weekly shift plan in "schedule-local-v1.json", its editing
// draft and the live work or rest status derived from it once a second.
class ScheduleStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY healthyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QVariantMap status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY draftChanged)
    Q_PROPERTY(QVariantMap draft READ draft NOTIFY draftChanged)

public:
    using Now = TobrinCore::DateTimeClock;

    static constexpr qint64 maxFileBytes = TobrinCore::kScheduleFile.maxBytes;
    static constexpr qint64 maxPlanBytes = 1047552;
    static constexpr int maxPeriods = 5000;
    static constexpr int maxDateOverrides = 3660;
    static constexpr int statusIntervalMs = 1000;

    // now returns the current local date and time in its zone; empty means
    // the system clock. With timersEnabled false the status timer never runs.
    ScheduleStore(const QString &dir, const QString &profileID, const QString &petInstanceID, Now now = {},
                  bool timersEnabled = true, QObject *parent = nullptr);
    ~ScheduleStore() override;

    bool healthy() const { return m_file.healthy(); }
    QString error() const { return m_error; }
    QVariantMap status() const { return m_status; }
    bool editing() const { return m_editing; }
    QVariantMap draft() const { return m_draft.toVariantMap(); }
    QJsonObject plan() const { return m_plan; }
    // SHA-256 of the file bytes last read or written, lower-case hex; empty
    // when none.
    QString revision() const { return m_file.revision(); }
    QString documentPath() const { return m_file.documentPath(); }
    bool timerActive() const { return m_timer.isActive(); }
    // Test seam: makes the next writes fail or fall short.
    void setWriterForTesting(TobrinCore::FileWriter writer) { m_file.setWriterForTesting(std::move(writer)); }

    bool saveSchedule(const QJsonObject &plan);
    void markUnhealthy(const QString &message);
    // On quit: fails the store, drops the draft, forgets the plan and
    // releases the lock.
    void endSession();

    static bool parsePeriods(int &counter, const QJsonValue &value);
    static QVariantMap computeScheduleStatus(const QJsonObject &plan, const QDateTime &now);
    static QString formatDuration(qint64 milliseconds);

    Q_INVOKABLE void beginEditing();
    Q_INVOKABLE void cancelEditing();
    Q_INVOKABLE bool saveDraft();
    Q_INVOKABLE bool setWeekday(int weekday, bool enabled);
    Q_INVOKABLE QVariantList periods(const QString &scope, const QString &key) const;
    Q_INVOKABLE bool hasOverride(const QString &scope, const QString &key) const;
    Q_INVOKABLE bool addPeriod(const QString &scope, const QString &key);
    Q_INVOKABLE bool updatePeriod(const QString &scope, const QString &key, int index, int start, int end,
                                  bool enabled);
    Q_INVOKABLE bool removePeriod(const QString &scope, const QString &key, int index);
    Q_INVOKABLE bool setRest(const QString &scope, const QString &key);
    Q_INVOKABLE bool inherit(const QString &scope, const QString &key);
    Q_INVOKABLE bool applyDateRange(const QString &sourceDate, const QString &first, const QString &last);
    // The status tick: recomputes the status from the saved plan.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    // Anything of the store changed, the status tick included.
    void changed();
    void healthyChanged();
    void errorChanged();
    void statusChanged();
    // Whether a draft is open and the draft; emitted by hand, also after a
    // refused edit, so the form shows the draft again.
    void draftChanged();

private:
    bool setPeriods(const QString &scope, const QString &key, const QJsonArray &list);
    bool commitDraft(const QJsonObject &candidate);
    bool refuseEdit(const QString &message);
    QDateTime currentDateTime() const;
    // Emits the signals of what changed, then `changed`.
    void publishChanges();

    TobrinCore::GuardedStore m_file;
    QString m_profileID;
    QString m_petInstanceID;
    Now m_now;
    bool m_timersEnabled = true;
    QString m_error;
    QJsonObject m_plan;
    bool m_editing = false;
    QJsonObject m_draft;
    QString m_baseRevision;
    QVariantMap m_status;
    QTimer m_timer;
    TobrinCore::PropertyNotifier m_notifier{*this, {QMetaMethod::fromSignal(&ScheduleStore::draftChanged)}};
};

} // namespace TobrinStores
