// Links above a root are resolved once (a linked home, a data folder moved to
// another disk); a link planted inside the resolved root is still refused
// and nothing is written through it.

#include "farmstore.h"
#include "core/filesafety.h"
#include "localtools.h"
#include "temproot.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using TobrinCore::pathFreeOfLinks;
using TobrinCore::resolvedPath;
using TobrinCore::resolvedPickedFile;
using namespace TobrinStores;

namespace {

// Well-formed identities, so that the LocalTools case does not fail over a bad UUID instead of the
// link.
const QString kProfile = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kPet = QStringLiteral("22222222-2222-4222-8222-222222222222");

// real/ with a file, "home" -> real, "home2" -> home, "dangling" -> a missing
// folder, and real/final.json -> real/a.json.
struct LinkedTree
{
    // Members are initialised in the order of their declaration. root has to come first because
    // the paths and links below are built from it.
    TobrinTest::TempRoot root;
    QString real = root.filePath(QStringLiteral("real"));
    // Builds the tree step by step and stops at the first failure. The tests check made before
    // anything else, since without the links their results would mean nothing. QFile::link is
    // called on the target, and its second argument names the link.
    bool made = root.write(QStringLiteral("real/a.json"), "{}")
        && QFile::link(real, root.filePath(QStringLiteral("home")))
        && QFile::link(root.filePath(QStringLiteral("home")), root.filePath(QStringLiteral("home2")))
        && QFile::link(root.filePath(QStringLiteral("gone")), root.filePath(QStringLiteral("dangling")))
        && QFile::link(real + QStringLiteral("/a.json"), real + QStringLiteral("/final.json"));

    // "@" stands for the root in the table.
    QString expand(const QString &path) const { return QString(path).replace(u'@', root.path()); }
};

} // namespace

// Each call of a test builds a LinkedTree of its own, so files or links made for one row cannot
// reach the next.
class LinkedRootsTest : public QObject
{
    Q_OBJECT

private slots:
    // The results are compared as text, so the temporary root itself has to be free of links;
    // otherwise even the "no link" row would come back changed.
    void resolvedPath_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::addRow("linked parent") << "@/home/a.json"
                                       << "@/real/a.json";
        QTest::addRow("link to a link") << "@/home2/a.json"
                                        << "@/real/a.json";
        // Neither new nor deeper exists. The existing part is resolved and the rest is kept, which
        // lets a caller resolve a folder before it is created.
        QTest::addRow("missing tail kept") << "@/home/new/deeper"
                                           << "@/real/new/deeper";
        // A link in last place is followed too, whereas pickedFile() expects a linked file to be
        // refused.
        QTest::addRow("the link itself") << "@/home"
                                         << "@/real";
        QTest::addRow("no link") << "@/real/a.json"
                                 << "@/real/a.json";
        QTest::addRow("unclean") << "@/home//x/./y/"
                                 << "@/real/x/y";
        // The target is missing, so the path comes back with its link still in it and a later link
        // check can refuse it.
        QTest::addRow("dangling link left to the checks") << "@/dangling/x"
                                                          << "@/dangling/x";
        QTest::addRow("relative left alone") << "home/a.json"
                                             << "home/a.json";
        QTest::addRow("empty") << ""
                               << "";
    }

    void resolvedPath()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        LinkedTree tree;
        QVERIFY(tree.made);
        // Qualified because the test function of the same name hides the imported one inside this
        // class.
        const QString resolved = TobrinCore::resolvedPath(tree.expand(given));
        QCOMPARE(resolved, tree.expand(expected));
        // The dangling row keeps its link, and the relative and empty rows are not absolute, so
        // the link check is skipped for them.
        if (!expected.startsWith(QLatin1String("@/dangling")) && QDir::isAbsolutePath(resolved))
            QVERIFY(pathFreeOfLinks(resolved));
    }

    // An empty expected path means that the picked file is refused.
    void pickedFile_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("expected");
        QTest::addRow("file in a linked folder") << "@/home/a.json"
                                                 << "@/real/a.json";
        // The file does not exist yet, so its folder is resolved and the name is kept.
        QTest::addRow("new file in a linked folder") << "@/home/new.json"
                                                     << "@/real/new.json";
        // The linked folder is accepted, but final.json is itself a link and would lead to a file
        // other than the one picked.
        QTest::addRow("the file is a link") << "@/home/final.json"
                                            << "";
        QTest::addRow("a dangling link as the file") << "@/dangling"
                                                     << "";
        // Refused here, although resolvedPath() hands a relative path back unchanged.
        QTest::addRow("relative") << "home/a.json"
                                  << "";
        QTest::addRow("empty") << ""
                               << "";
    }

    void pickedFile()
    {
        QFETCH(QString, picked);
        QFETCH(QString, expected);
        LinkedTree tree;
        QVERIFY(tree.made);
        QCOMPARE(resolvedPickedFile(tree.expand(picked)), tree.expand(expected));
    }

    // The root is found through the link; the stores open and save in the
    // real folder.
    void storesOpenBelowAResolvedRoot()
    {
        LinkedTree tree;
        QVERIFY(tree.made);
        const QString linked = tree.root.filePath(QStringLiteral("home/data"));
        {
            // The store does not resolve the path itself, so the unresolved one fails and a caller
            // has to go through resolvedPath() first.
            FarmStore refused(linked, QString(), QString());
            QVERIFY(!refused.healthy());
        }
        const QString root = TobrinCore::resolvedPath(linked);
        QCOMPARE(root, tree.real + QStringLiteral("/data"));
        FarmStore farm(root, QString(), QString());
        QVERIFY2(farm.healthy(), qPrintable(farm.error()));
        const QByteArray before = tree.root.read(QStringLiteral("real/data/farm-v1.json"));
        // The bytes in the real folder have to differ after this change, which shows that the save
        // landed there.
        QVERIFY(farm.loosen(1));
        QVERIFY(tree.root.read(QStringLiteral("real/data/farm-v1.json")) != before);
    }

    // A link at a document's path inside the resolved root: refused at open,
    // and its target keeps its bytes.
    void linkInsideTheRootStaysRefused_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addRow("farm") << "farm-v1.json";
        QTest::addRow("companion settings") << "local-tools-v1.json";
    }

    void linkInsideTheRootStaysRefused()
    {
        QFETCH(QString, document);
        LinkedTree tree;
        QVERIFY(tree.made);
        QVERIFY(tree.root.write(QStringLiteral("outside/victim.json"), "victim"));
        // The folder has to exist before a link can be placed in it.
        QVERIFY(QDir().mkpath(tree.real + QStringLiteral("/data")));
        QVERIFY(QFile::link(tree.root.filePath(QStringLiteral("outside/victim.json")),
                            tree.real + QStringLiteral("/data/") + document));
        // Resolves home but not the document, so the store is left to find the planted link by
        // itself.
        const QString root = TobrinCore::resolvedPath(tree.root.filePath(QStringLiteral("home/data")));
        if (document == QLatin1String("farm-v1.json")) {
            FarmStore farm(root, QString(), QString());
            QVERIFY(!farm.healthy());
            QCOMPARE(farm.error(), QStringLiteral("农场文件是链接，已保留原文件。"));
            QVERIFY(!farm.loosen(1));
        } else {
            LocalTools tools(root, kProfile, kPet, {}, {}, false);
            QVERIFY(!tools.healthy());
            QVERIFY(!tools.setSetting(QStringLiteral("soundEnabled"), false));
        }
        QCOMPARE(tree.root.read(QStringLiteral("outside/victim.json")), QByteArray("victim"));
        // No lock or temporary file may appear beside the link's target.
        QCOMPARE(QDir(tree.root.filePath(QStringLiteral("outside"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("victim.json")});
        // Renaming a new file over the path would spare the target but lose the link, so the link
        // is checked as well.
        QVERIFY(QFileInfo(tree.real + QStringLiteral("/data/") + document).isSymLink());
    }
};

QTEST_GUILESS_MAIN(LinkedRootsTest)
#include "tst_linkedroots.moc"
