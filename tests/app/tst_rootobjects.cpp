// The objects the program hands to QML are listed once, as the typed
// properties of ProgramObjects. The main window takes them as its required
// `program`; every one of them is read by some document, and none is
// replaced while a window reads it. The parts the window makes from files of
// their own are the ones the start asks for early, and the first view's
// documents load no Qt Quick Controls style, whose plugins are off the
// start's path.

#include "app/shellinfo.h"
#include "mappedfiles.h"
#include "tobrin/programobjects.h"

#include <QDirIterator>
#include <QFile>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTest>

namespace {

// Every document of the module, as one text.
QString documents()
{
    QString all;
    QDirIterator it(QStringLiteral(":/tobrin"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all;
}

// The Qt Quick Controls plugins mapped into this process: a style's, or the
// parts the styles share.
QStringList controlsPlugins()
{
    return TobrinTest::mappedFiles(QStringLiteral("/qml/QtQuick/Controls/"));
}

} // namespace

class RootObjectsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyObjectIsTypedConstantAndRead();
    void mainWindowRequiresTheObjects();
    void firstViewPartsAreTheOnesAskedForEarly();
    void firstViewLoadsNoControlStyle();
};

void RootObjectsTest::everyObjectIsTypedConstantAndRead()
{
    const QString all = documents();
    QVERIFY(!all.isEmpty());
    const QMetaObject &meta = TobrinUi::ProgramObjects::staticMetaObject;
    QVERIFY(meta.propertyCount() > meta.propertyOffset());
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QString name = QString::fromLatin1(property.name());
        QVERIFY2(property.isConstant(), qPrintable(name));
        QVERIFY2(property.metaType().flags().testFlag(QMetaType::PointerToQObject), qPrintable(name));
        const QRegularExpression read(QStringLiteral(R"(\bprogram\??\.%1\b)").arg(name));
        QVERIFY2(all.contains(read), qPrintable(name + QStringLiteral(" is read by no document")));
    }
}

void RootObjectsTest::mainWindowRequiresTheObjects()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/tobrin/Main.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    std::unique_ptr<QObject> window(component.create());
    QVERIFY(!window);
    QVERIFY2(component.errorString().contains(QStringLiteral("program")),
             qPrintable(component.errorString()));
}

void RootObjectsTest::firstViewPartsAreTheOnesAskedForEarly()
{
    QFile main(QStringLiteral(":/tobrin/Main.qml"));
    QVERIFY(main.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(main.readAll());
    const QRegularExpression named(QStringLiteral("FirstViewPart\\s*\\{[^}]*?document:\\s*\"([^\"]+)\""));
    QStringList made;
    for (const QRegularExpressionMatch &match : named.globalMatch(text))
        made.append(QStringLiteral("qrc:/tobrin/") + match.captured(1));
    made.sort();
    QStringList asked = TobrinApp::kFirstViewParts;
    asked.sort();
    QCOMPARE(made, asked);
    for (const QString &part : asked) {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        const QQmlComponent component(&engine, QUrl(part));
        QVERIFY2(component.isReady(), qPrintable(part + u' ' + component.errorString()));
    }
}

void RootObjectsTest::firstViewLoadsNoControlStyle()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    for (const QString &document : QStringList{TobrinApp::kMainQml} + TobrinApp::kFirstViewParts) {
        const QQmlComponent component(&engine, QUrl(document));
        QVERIFY2(component.isReady(), qPrintable(document + u' ' + component.errorString()));
    }
    QCOMPARE(controlsPlugins(), QStringList());

    // A panel does load the style, as it should.
    const QQmlComponent drawer(&engine, QUrl(QStringLiteral("qrc:/tobrin/shell/CompanionDrawer.qml")));
    QVERIFY2(drawer.isReady(), qPrintable(drawer.errorString()));
    QVERIFY(!controlsPlugins().isEmpty());
}

QTEST_MAIN(RootObjectsTest)
#include "tst_rootobjects.moc"
