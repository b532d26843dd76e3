#pragma once

// Drives Qt Quick windows in tests by object name: finds items in the visual
// tree (popups and list delegates included), scrolls them into view, clicks
// and types, and saves screenshots.

#include "drawnwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QString>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace TobrinTest {

// Searches the visual tree by object name, where repeaters put their delegates.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// The item's centre in window coordinates.
inline QPointF centreOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// Clicks the item's centre; fails the test when it is missing, hidden or
// disabled.
inline void clickItem(QQuickWindow *window, QQuickItem *target, const QString &name)
{
    QVERIFY2(target && target->isVisible() && target->isEnabled(), qPrintable(name));
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(target).toPoint());
}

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

class WindowDriver
{
public:
    explicit WindowDriver(QQuickWindow *window = nullptr)
        : m_window(window)
    { }
    void setWindow(QQuickWindow *window) { m_window = window; }
    QQuickWindow *window() const { return m_window; }

    // Items a repeater dropped are gone first, so a name finds the live one.
    QQuickItem *item(const QString &name) const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return findItem(m_window->contentItem(), name);
    }

    // Scrolls every flickable above the item so that the item is on screen.
    void reveal(QQuickItem *target) const
    {
        for (QQuickItem *p = target->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable"))
                continue;
            const QRectF r = target->mapRectToItem(p, QRectF(0, 0, target->width(), target->height()));
            const qreal contentY = p->property("contentY").toReal();
            const qreal maxY = qMax<qreal>(0, p->property("contentHeight").toReal() - p->height());
            qreal next = contentY;
            if (r.top() < 0)
                next = contentY + r.top() - 8;
            else if (r.bottom() > p->height())
                next = contentY + r.bottom() - p->height() + 8;
            p->setProperty("contentY", qBound<qreal>(0, next, maxY));
        }
    }

    // False when the item is missing, hidden, disabled or off screen.
    bool click(const QString &name) const
    {
        // Layouts place new rows when polished; click where they really are.
        if (!QQuickTest::qWaitForPolish(m_window))
            return false;
        QQuickItem *target = item(name);
        if (!target || !target->isVisible() || !target->isEnabled()) {
            qWarning("cannot click %s", qPrintable(name));
            return false;
        }
        reveal(target);
        const QPointF centre = centreOf(target);
        if (!QRectF(QPointF(0, 0), QSizeF(m_window->size())).contains(centre)) {
            qWarning("%s is off screen", qPrintable(name));
            return false;
        }
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }

    // Replaces the text of the named field with plain ASCII and presses Enter.
    bool type(const QString &name, const QString &text) const
    {
        if (!click(name))
            return false;
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
        QTest::keyClick(m_window, Qt::Key_Return);
        return true;
    }

    bool shoot(const QSize &size, const QString &dir, const QString &name) const
    {
        m_window->resize(size);
        return QTest::qWaitFor([&] { return m_window->size() == size; }, kDrawnWaitMs)
            && saveShot(grabDrawn(m_window), dir, name);
    }

private:
    QQuickWindow *m_window;
};

} // namespace TobrinTest
