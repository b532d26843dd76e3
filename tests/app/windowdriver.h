#pragma once

// Drives a QML window offscreen by object name: finds items in the visual
// tree, scrolls them into view, clicks and types, and saves screenshots.

#include "quickitems.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QTest>

namespace TobrinTest {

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
        return AppTest::findItem(m_window->contentItem(), name);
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
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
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
        if (!QTest::qWaitFor([&] { return m_window->size() == size; }))
            return false;
        QTest::qWait(50); // one layout and paint pass at the new size
        const QImage shot = m_window->grabWindow();
        return !shot.isNull() && QDir().mkpath(dir) && shot.save(dir + u'/' + name + QStringLiteral(".png"));
    }

private:
    QQuickWindow *m_window;
};

} // namespace TobrinTest
