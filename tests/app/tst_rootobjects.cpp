// The objects the program hands to QML are listed once in C++; the main
// window's document names them again in its `program` object, and the pet's
// window reads its own. Both documents must agree with that one list.

#include "app/qmlsetup.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace TobrinApp;

namespace {

QString document(const QString &name)
{
    QFile file(QStringLiteral(":/tobrin/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QSet<QString> namesFor(RootWindow window)
{
    QSet<QString> names;
    for (const RootObjectEntry &entry : rootObjectEntries) {
        if (entry.window == window)
            names.insert(QString::fromLatin1(entry.name));
    }
    return names;
}

} // namespace

class RootObjectsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainWindowGathersEveryObjectOfItsWindow();
    void petWindowReadsItsObjects();
};

void RootObjectsTest::mainWindowGathersEveryObjectOfItsWindow()
{
    const QString main = document(QStringLiteral("Main.qml"));
    QVERIFY(!main.isEmpty());
    static const QRegularExpression program(QStringLiteral(R"(property var program: \(\{([^}]*)\}\))"));
    const QRegularExpressionMatch match = program.match(main);
    QVERIFY(match.hasMatch());
    QSet<QString> listed;
    static const QRegularExpression separator(QStringLiteral(R"([\s,]+)"));
    for (const QString &name : match.captured(1).split(separator, Qt::SkipEmptyParts))
        listed.insert(name);
    QCOMPARE(listed, namesFor(RootWindow::MainWindow));
}

void RootObjectsTest::petWindowReadsItsObjects()
{
    const QString pet = document(QStringLiteral("DesktopPet.qml"));
    QVERIFY(!pet.isEmpty());
    const QSet<QString> names = namesFor(RootWindow::PetWindow);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QVERIFY2(pet.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name))), qPrintable(name));
}

QTEST_GUILESS_MAIN(RootObjectsTest)
#include "tst_rootobjects.moc"
