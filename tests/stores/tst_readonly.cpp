// Each store opened on a disk mounted read-only, as a failing disk is
// remounted by the kernel, says that the disk is read-only, and writes
// nothing; on a full disk it says the disk is full; on a disk that fails the
// folder's sync after its first save it says the disk reported an error,
// with the document in place.

#include "failingsync.h"
#include "smallfilesystem.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"
#include "temproot.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <functional>

namespace {

// Every store here is opened with this same pair of ids, so the data rows differ only in the store
// class and the expected results.
const QString kProfile = QStringLiteral("1c7a2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e");
const QString kPet = QStringLiteral("2d8b3e4f-5a6b-4c7d-9e8f-0a1b2c3d4e5f");

using Opening = std::function<QString(const QString &folder)>;

// Hides the store class behind one callable type, so a single data column can carry all the
// stores. Store must be constructible from folder, profile and pet, and offer healthy() and
// error().
template<typename Store> Opening opening()
{
    return [](const QString &folder) {
        // The store lives only for this call, so the error text is returned by value and the
        // caller inspects the folder once the store is gone. A healthy store yields an empty text,
        // which matches none of the expected messages and so fails the row.
        const Store store(folder, kProfile, kPet);
        return store.healthy() ? QString() : store.error();
    };
}

} // namespace

// Lets QTest keep an Opening in a data column and QFETCH read it back. The macro has to stand at
// global scope and before addColumn first uses the type.
Q_DECLARE_METATYPE(Opening)

class ReadOnlyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readOnlyDiskIsNamed_data()
    {
        QTest::addColumn<Opening>("open");
        QTest::addColumn<QString>("text");
        QTest::addRow("farm") << opening<TobrinStores::FarmStore>()
                              << QStringLiteral("农场目录所在的磁盘是只读的，无法保存。");
        // Unlike the other rows, this text ends by saying that the manual background is kept, not
        // that saving is impossible.
        QTest::addRow("room") << opening<TobrinStores::RoomSettings>()
                              << QStringLiteral("农场氛围目录所在的磁盘是只读的，保留原手动背景。");
        QTest::addRow("local tools") << opening<TobrinStores::LocalTools>()
                                     << QStringLiteral("本地设置目录所在的磁盘是只读的，无法保存。");
        QTest::addRow("schedule") << opening<TobrinStores::ScheduleStore>()
                                  << QStringLiteral("日程目录所在的磁盘是只读的，无法保存。");
    }

    void readOnlyDiskIsNamed()
    {
        QFETCH(Opening, open);
        QFETCH(QString, text);
        const TobrinTest::TempRoot root;
        const QString folder = root.filePath(QStringLiteral("guest"));
        // Declared after root, so it is destroyed first, before the temporary tree around its
        // mount point goes.
        const TobrinTest::SmallFileSystem disk(folder, true);
        if (!disk.mounted())
            QSKIP("mounting a read-only tmpfs needs root");
        QCOMPARE(open(folder), text);
        QVERIFY(QDir(folder).isEmpty());
    }

    void diskTroubleIsNamed_data()
    {
        QTest::addColumn<Opening>("open");
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("unsynced");
        const QString fullTail = QStringLiteral(
            "目录所在的磁盘已满，无法保存。请清理磁盘空间后重新启动豆团。");
        const QString unsyncedTail = QStringLiteral(
            "已保存，但磁盘在保存时报告了错误，请检查磁盘后重新启动豆团。");
        QTest::addRow("farm") << opening<TobrinStores::FarmStore>() << "farm-v1.json"
                              << QStringLiteral("农场") + fullTail << QStringLiteral("农场") + unsyncedTail;
        // The room store names itself differently in its two messages, so this row needs two
        // prefixes.
        QTest::addRow("room") << opening<TobrinStores::RoomSettings>() << "room-local-v1.json"
                              << QStringLiteral("农场氛围") + fullTail
                              << QStringLiteral("氛围设置") + unsyncedTail;
        QTest::addRow("local tools") << opening<TobrinStores::LocalTools>() << "local-tools-v1.json"
                                     << QStringLiteral("本地设置") + fullTail
                                     << QStringLiteral("本地设置") + unsyncedTail;
        QTest::addRow("schedule") << opening<TobrinStores::ScheduleStore>() << "schedule-local-v1.json"
                                  << QStringLiteral("日程") + fullTail
                                  << QStringLiteral("日程") + unsyncedTail;
    }

    void diskTroubleIsNamed()
    {
        QFETCH(Opening, open);
        QFETCH(QString, document);
        QFETCH(QString, full);
        QFETCH(QString, unsynced);
        const TobrinTest::TempRoot root;
        const QString folder = root.filePath(QStringLiteral("guest"));
        QVERIFY(QDir().mkpath(folder));
        {
            // Only the folder's sync after the first save fails: the
            // document the store holds is the one on disk.
            const TobrinTest::FailingSync disk(folder, TobrinTest::FailingSync::Fails::FoldersOnly);
            QCOMPARE(open(folder), unsynced);
        }
        QVERIFY(QFileInfo(folder + u'/' + document).isFile());

        // A second folder keeps the document saved above from being found by the last check.
        const QString small = root.filePath(QStringLiteral("small"));
        const TobrinTest::SmallFileSystem disk(small, false);
        // The sync half has already run here, so without root only the full-disk half is skipped.
        if (!disk.mounted())
            QSKIP("mounting a small tmpfs needs root");
        // The space has to be used up before the store opens, since opening is what triggers the
        // first save.
        QVERIFY(disk.fill());
        QCOMPARE(open(small), full);
        QVERIFY(!QFileInfo::exists(small + u'/' + document));
    }
};

QTEST_GUILESS_MAIN(ReadOnlyTest)
#include "tst_readonly.moc"
