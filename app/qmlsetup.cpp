#include "app/qmlsetup.h"

#include "playback/petplaybackcontroller.h"
#include "playback/petspriteitem.h"
#include "tobrin/farm/farmimages.h"
#include "stores/reminderscheduler.h"
#include "tobrin/farm/weatherparticles.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtQml>

namespace TobrinApp {

void registerPlaybackTypes()
{
    static const bool registered = [] {
        const char *uri = "Tobrin.Playback";
        qmlRegisterUncreatableType<TobrinStores::ReminderScheduler>(
            uri, 1, 0, "ReminderScheduler", QStringLiteral("Owned by the local guest session"));
        qmlRegisterUncreatableType<PetPlayback::PetPlaybackController>(
            uri, 1, 0, "PetPlaybackController", QStringLiteral("Owned by a Tobrin content session"));
        qmlRegisterType<PetPlayback::PetSpriteItem>(uri, 1, 0, "PetSprite");
        TobrinFarm::registerFarmTypes();
        return true;
    }();
    Q_UNUSED(registered);
}

void applyApplicationFont()
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(15);
    QGuiApplication::setFont(font);
}

void prepareEngine(QQmlEngine &engine)
{
    // The documents import their own module from the resources.
    engine.addImportPath(QStringLiteral("qrc:/"));
}

void setupEngine(QQmlApplicationEngine &engine, const RootObjects &o,
                 std::shared_ptr<TobrinResources::FarmResourceSlot> farmSlot, bool *warningsSeen)
{
    prepareEngine(engine);
    QQmlContext *root = engine.rootContext();
    for (const RootObjectEntry &entry : rootObjectEntries)
        root->setContextProperty(QString::fromLatin1(entry.name), o.*entry.member);
    engine.addImageProvider(QStringLiteral("farm"), new TobrinResources::FarmImages(std::move(farmSlot)));
    if (warningsSeen)
        *warningsSeen = false;
    if (warningsSeen)
        QObject::connect(&engine, &QQmlEngine::warnings, QCoreApplication::instance(),
                         [warningsSeen](const QList<QQmlError> &) { *warningsSeen = true; });
}

} // namespace TobrinApp
