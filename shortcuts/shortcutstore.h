#pragma once

#include "core/clocks.h"
#include "core/guardedstore.h"
#include "core/propertynotifier.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace TobrinShortcuts {

class NativeTargets;

// The guest's launcher shortcuts on this machine, kept in
// "shortcuts-local-v1.json" under its lock, for one profile, pet and device.
class ShortcutStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY healthyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QVariantList pinned READ pinned NOTIFY pinnedChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(QString advice READ advice NOTIFY adviceChanged)

public:
    using Opener = std::function<bool(const QUrl &)>;
    using Clock = TobrinCore::MonotonicSecondsClock;

    // Never throws: an unusable store is built unhealthy with a message. An
    // empty opener opens through the desktop with this process's environment,
    // an empty clock is the steady clock.
    ShortcutStore(QString dataDir, QString profileID, QString petInstanceID,
                  std::shared_ptr<NativeTargets> targets, Opener opener, Clock clock,
                  QObject *parent = nullptr);
    ~ShortcutStore() override;

    bool healthy() const { return m_file.healthy() && m_sessionLive; }
    QString message() const { return m_message; }
    // What to do when the file was refused at start (damaged, or carried from
    // another machine or home); empty otherwise.
    QString advice() const { return m_advice; }
    QVariantList items() const;
    QVariantList pinned() const;
    QVariantList groups() const;
    bool canUndo() const { return healthy() && !m_undoItem.isEmpty(); }

    // The hexadecimal SHA-256 of the file bytes last read or written.
    QString revision() const { return m_file.revision(); }
    QString filePath() const { return m_file.documentPath(); }

    // The one guarded save: the document gets a fresh revision, must pass the
    // document check, and replaces the in-memory one only once committed.
    bool writeShortcutDocument(QVariantMap document);

    // Always false. Sets the message; with `disable` the store stops for the
    // rest of the run.
    bool rejectWith(const QString &text, bool disable);

    // At quit: drops pending work and refuses every later save. The lock is
    // kept until the store is destroyed.
    void endSession();

    // Editing. A dialog, provider or opener call may be overtaken by a quit,
    // a cancel or another save; the generation guard then turns its result
    // into a no-op.

    // {token, target} after a dialog picked and bound an item, else empty.
    Q_INVOKABLE QVariantMap chooseTarget(const QString &kind);
    Q_INVOKABLE void cancelSelection();
    Q_INVOKABLE bool saveShortcut(const QString &id, const QString &name, const QString &kind,
                                  const QString &website, const QString &selection, bool pinned,
                                  const QString &group, const QString &color);
    Q_INVOKABLE bool saveShortcut(const QString &id, const QString &name, const QString &kind,
                                  const QString &website, const QString &selection, bool pinned,
                                  const QString &group);
    Q_INVOKABLE bool saveShortcut(const QString &id, const QString &name, const QString &kind,
                                  const QString &website, const QString &selection, bool pinned);
    Q_INVOKABLE bool pin(const QString &id, bool pinned);
    // Swaps a pinned item with its pinned neighbour (offset -1 or +1).
    Q_INVOKABLE bool move(const QString &id, int offset);
    Q_INVOKABLE bool remove(const QString &id);
    Q_INVOKABLE bool undo();
    Q_INVOKABLE bool saveGroup(const QString &id, const QString &name);
    Q_INVOKABLE bool removeGroup(const QString &id);
    Q_INVOKABLE bool open(const QString &id);

    // Binds a path just chosen in a dialog as the pending selection.
    QVariantMap captureSelection(const QString &kind, const QString &path);

    // Append-copy of a portable payload. The merge changes nothing; the
    // preview and the commit wrap it.
    QVariantMap mergeShortcuts(const QJsonObject &payload, QVariantMap *preview, QString *error) const;
    QVariantMap previewCopy(const QJsonObject &payload, QString *error) const;
    bool commitCopy(const QJsonObject &payload, const QString &expectedRevision,
                    const std::function<bool()> &stillValid);

    // Test seam: how many times the lists above were built from the document.
    int listBuildsForTesting() const { return m_listBuilds; }

    // Test seam: makes the next writes fail or fall short.
    void setWriterForTesting(TobrinCore::FileWriter writer) { m_file.setWriterForTesting(std::move(writer)); }

Q_SIGNALS:
    // After every save, refusal or end, even when no value changed: the
    // editor shows each answer once.
    void changed();
    void healthyChanged();
    void messageChanged();
    void itemsChanged();
    void pinnedChanged();
    void groupsChanged();
    void canUndoChanged();
    void adviceChanged();

private:
    void load();
    void dropSelection();
    // The selection is consumed by a save from the editor, not by a pin.
    bool storeShortcut(const QString &id, const QString &name, const QString &kind, const QString &website,
                       const QString &selection, bool pinned, const QString &group, const QString &color,
                       bool consumeSelection);
    bool resolveSelection(const QString &kind, const QString &selection, QVariantMap *binding);
    bool liveProvider() const;
    bool saveLists(const QVariantList &items, const QVariantList &groups);
    QVariantList itemList() const;
    QVariantList groupList() const;
    void setDocument(QVariantMap document);
    // Emits the signals of what changed, then `changed`.
    void publishChanges();

    // What QML reads, built once per document change: QML reads the lists
    // far more often than they change.
    struct Lists
    {
        QVariantList items;
        QVariantList pinned;
        QVariantList groups;
    };
    const Lists &lists() const;

    QVariantMap m_document;
    mutable std::optional<Lists> m_lists;
    mutable int m_listBuilds = 0;
    QVariantMap m_pendingSelection;
    QVariantMap m_undoItem;
    QString m_profileID;
    QString m_petInstanceID;
    QString m_deviceKey;
    QString m_message;
    QString m_advice;
    TobrinCore::GuardedStore m_file;
    std::shared_ptr<NativeTargets> m_targets;
    Opener m_opener;
    Clock m_clock;
    double m_selectionTime = 0;
    qint64 m_changeGeneration = 0;
    int m_undoIndex = -1;
    bool m_sessionLive = true;
    TobrinCore::PropertyNotifier m_notifier{*this};
};

} // namespace TobrinShortcuts
