/*
 * Sets the application's font and Qt's Chinese texts, and readies the QML engine for the main
 * window. The font comes first, because the face openers copy it. setupEngine must run before the
 * window loads, since initial properties reach only root objects created afterwards.
 */
#include "app/qmlsetup.h"

#include "tobrin/farm/farmimages.h"
#include "tobrin/programobjects.h"

#include <QFont>
#include <QFontMetricsF>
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

// Measuring a sample makes Qt load its face; separate steps let the caller serve the loader
// between them and stop early.
QList<std::function<void()>> fontFaceOpeners()
{
    const QFont regular = QGuiApplication::font();
    QFont bold = regular;
    bold.setBold(true);
    const auto open = [](const QFont &font, const QString &sample) {
        return [font, sample] { QFontMetricsF(font).horizontalAdvance(sample); };
    };
    // The emoji takes Qt through font fallback when the main face lacks it.
    return {open(regular, QStringLiteral("豆团")), open(bold, QStringLiteral("豆团")),
            open(regular, QStringLiteral("🌾"))};
}

bool installQtTranslations()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator))
        return true;
    // Reached too when the file loads but installing fails.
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
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("farm"), new TobrinResources::FarmImages(std::move(farmSlot)));
    if (warningsSeen)
        *warningsSeen = false;
    // The handler keeps the bare pointer, so the flag must outlive the engine.
    if (warningsSeen)
        QObject::connect(&engine, &QQmlEngine::warnings, QCoreApplication::instance(),
                         [warningsSeen](const QList<QQmlError> &) { *warningsSeen = true; });
}

} // namespace TobrinApp
