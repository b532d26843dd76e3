// The helper's result file, written through core's writer: owner-only, and
// left exactly as it was when the disk loses the write.

#include "failingsync.h"
#include "temproot.h"
#include "software/handoffsecurity.h"
#include "updatehelper/updatehelper.h"

#include <QDir>
#include <QTest>

using namespace TobrinSoftware;
using TobrinTest::FailingSync;
using TobrinTest::TempRoot;

// Runs one test twice, with and without an earlier result in the stage folder. The folder's
// listing and the result's bytes are taken first; a write made while a FailingSync is alive must
// then leave both unchanged. Once that object's scope has ended, the same write must go through
// with the exact bytes and mode expected.
class ResultTest : public QObject
{
    Q_OBJECT

private slots:
    void losingDiskKeepsTheResult_data()
    {
        QTest::addColumn<bool>("earlierResult");
        QTest::addRow("no result yet") << false;
        QTest::addRow("an earlier result") << true;
    }

    void losingDiskKeepsTheResult()
    {
        QFETCH(bool, earlierResult);
        TempRoot root;
        const QString stage = root.filePath(QStringLiteral("stage"));
        createPrivateDirectory(stage);
        const QString result = stage + QStringLiteral("/handoff-result.json");
        if (earlierResult)
            writeHandoffResult(stage, kResultRejected, kHandoffRefusedExit, false);
        const QStringList before = QDir(stage).entryList(QDir::AllEntries | QDir::Hidden
                                                         | QDir::NoDotAndDotDot);
        const QByteArray bytes = root.read(QStringLiteral("stage/handoff-result.json"));
        // A missing file must read as empty and an earlier result must not, or the later
        // comparison of bytes would prove nothing.
        QCOMPARE(bytes.isEmpty(), !earlierResult);
        {
            const FailingSync disk(stage);
            // The count is compared with its value here, not with zero; its growth shows that the
            // write really met a failing sync.
            const unsigned failedBefore = FailingSync::failedSoFar();
            writeHandoffResult(stage, kResultInstalled, 0, true);
            QVERIFY(FailingSync::failedSoFar() > failedBefore);
        }
        QCOMPARE(root.read(QStringLiteral("stage/handoff-result.json")), bytes);
        // Hidden names are listed too, so a leftover temporary file would show up.
        QCOMPARE(QDir(stage).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

        writeHandoffResult(stage, kResultInstalled, 0, true);
        QCOMPARE(root.read(QStringLiteral("stage/handoff-result.json")),
                 QByteArray("{\"installerExit\":0,\"installerRemoved\":true,"
                            "\"schema\":\"tobrin-windows-update-handoff/v1\",\"status\":\"installed\"}"));
        QCOMPARE(TobrinTest::modeOf(result), mode_t(0600));
    }
};

QTEST_GUILESS_MAIN(ResultTest)
#include "tst_result.moc"
