#pragma once

#include "app/qmlsetup.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSize>
#include <QTest>

namespace AppTest {

// Loads Main.qml over the given objects and shows it at a size, as start-up
// does once it has placed the window; null when it did not load or show.
inline QQuickWindow *showMainWindow(QQmlApplicationEngine &engine, const TobrinApp::RootObjects &objects,
                                    const std::shared_ptr<TobrinResources::FarmResourceSlot> &slot, QSize size)
{
    TobrinApp::setupEngine(engine, objects, slot, nullptr);
    engine.load(QUrl(QStringLiteral("qrc:/tobrin/Main.qml")));
    if (engine.rootObjects().size() != 1)
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return nullptr;
    window->resize(size);
    window->show();
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

} // namespace AppTest
