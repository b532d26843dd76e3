#pragma once

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QString>

// Finding things in a Qt Quick window by object name, popups and list
// delegates included.
namespace TobrinTest {

// Every object below the window: QObject children, and visual children
// such as list delegates and popups.
inline QList<QObject *> quickObjects(QQuickWindow *window)
{
    QList<QObject *> found;
    QList<QObject *> pending = window->children();
    pending.append(window->contentItem());
    QSet<QObject *> seen;
    while (!pending.isEmpty()) {
        QObject *next = pending.takeLast();
        if (!next || seen.contains(next))
            continue;
        seen.insert(next);
        found.append(next);
        pending += next->children();
        if (auto *visual = qobject_cast<QQuickItem *>(next)) {
            for (QQuickItem *child : visual->childItems())
                pending.append(child);
        }
    }
    return found;
}

inline QObject *quickObject(QQuickWindow *window, const QString &name)
{
    for (QObject *candidate : quickObjects(window)) {
        if (candidate->objectName() == name)
            return candidate;
    }
    return nullptr;
}

inline QQuickItem *quickItem(QQuickWindow *window, const QString &name)
{
    for (QObject *candidate : quickObjects(window)) {
        if (candidate->objectName() == name && qobject_cast<QQuickItem *>(candidate))
            return qobject_cast<QQuickItem *>(candidate);
    }
    return nullptr;
}

} // namespace TobrinTest
