#include "app/qmlsetup.h"

#include "tobrin/farm/farmimages.h"
#include "tobrin/programobjects.h"

#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQmlApplicationEngine>
#include <QTranslator>

namespace TobrinApp {

void applyApplicationFont()
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(15);
    QGuiApplication::setFont(font);
}

bool installQtTranslations()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

void prepareEngine(QQmlEngine &engine)
{
    // The documents import their own module from the resources.
    engine.addImportPath(QStringLiteral("qrc:/"));
}

void setupEngine(QQmlApplicationEngine &engine, TobrinUi::ProgramObjects *objects,
                 std::shared_ptr<TobrinResources::FarmResourceSlot> farmSlot, bool *warningsSeen)
{
    prepareEngine(engine);
    engine.setInitialProperties({{QStringLiteral("program"), QVariant::fromValue(objects)}});
    engine.addImageProvider(QStringLiteral("farm"), new TobrinResources::FarmImages(std::move(farmSlot)));
    if (warningsSeen)
        *warningsSeen = false;
    if (warningsSeen)
        QObject::connect(&engine, &QQmlEngine::warnings, QCoreApplication::instance(),
                         [warningsSeen](const QList<QQmlError> &) { *warningsSeen = true; });
}

} // namespace TobrinApp
