/*
 * Checks the diagnostics writer from outside: each test points it at a path inside a fresh
 * temporary directory or at an empty path, then looks at what reached the disk and stderr. Stderr
 * goes to a file for the writer's lifetime, so the two copies can be compared. A capture has to be
 * declared before the writer, because locals are destroyed in reverse order and the writer's
 * destructor still emits closing lines.
 */
#include "desktoppet/inputdiagnostics.h"

#include "temproot.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <unistd.h>

using TobrinDesktopPet::InputDiagnostics;

namespace {

// Returns an empty list when the file can't be opened, so callers notice that through their size
// checks. The empty piece after the final newline is skipped, while a line that is not a JSON
// object still counts, as an empty object.
QList<QJsonObject> readLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray &line : raw) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

int countStage(const QList<QJsonObject> &lines, const QString &stage)
{
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QJsonObject &line) {
        return line.value(QStringLiteral("stage")).toString() == stage;
    }));
}

// Sends stderr to a file while it lives, so the test output stays readable.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
    {
        // Text still buffered in stdio belongs to the old stderr and must leave before the
        // descriptor is switched.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
        dup2(fileno(file), STDERR_FILENO);
        // Descriptor 2 now refers to the open file by itself, so closing the stream leaves the
        // redirection in place.
        std::fclose(file);
    }
    ~StderrCapture()
    {
        // Buffered text has to reach the capture file first; after the next call it would land on
        // the real stderr.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }

private:
    int m_saved = -1;
};

} // namespace

class TestInputDiagnostics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyPathWritesNothing();
    void linesAndKeys();
    void ordinaryLinesLeaveRoomForImportantOnes();
    void byteCapDropsTheLineThatWouldPassIt();
    void unopenableFileStillWritesToStderr();
};

void TestInputDiagnostics::emptyPathWritesNothing()
{
    TobrinTest::TempRoot root;
    const QString err = root.filePath(QStringLiteral("stderr.txt"));
    {
        StderrCapture capture(err);
        auto diagnostics = std::make_unique<InputDiagnostics>(QString());
        QVERIFY(!diagnostics->enabled());
        diagnostics->writeDiagnosticLine("alphaInput.error", {{QStringLiteral("error"), 1}}, true);
        // Destroyed while the capture is still active, so any closing lines would show up in the
        // file and fail the size check.
        diagnostics.reset();
    }
    QCOMPARE(QFileInfo(err).size(), 0);
    QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList{QStringLiteral("stderr.txt")});
}

void TestInputDiagnostics::linesAndKeys()
{
    TobrinTest::TempRoot root;
    const QString path = root.filePath(QStringLiteral("input.jsonl"));
    const QString err = root.filePath(QStringLiteral("stderr.txt"));
    {
        StderrCapture capture(err);
        InputDiagnostics diagnostics(path);
        QVERIFY(diagnostics.enabled());
        diagnostics.writeDiagnosticLine("alphaInput.attached", {{QStringLiteral("rasterSurface"), true}},
                                        true);
    }
    const QList<QJsonObject> lines = readLines(path);
    // Start, attached, destroy begin and destroy end make four. Heartbeats may add more, so the
    // closing pair is looked up from the end of the list.
    QVERIFY(lines.size() >= 4);
    const QJsonObject start = lines.first();
    QCOMPARE(start.value(QStringLiteral("stage")).toString(), QStringLiteral("diagnostics.start"));
    QCOMPARE(start.value(QStringLiteral("schema")).toString(), QStringLiteral("pet-qt-input-diagnostics/v1"));
    QCOMPARE(start.value(QStringLiteral("fileOpened")).toBool(), true);
    QCOMPARE(start.value(QStringLiteral("maxLines")).toInt(), 1024);
    QCOMPARE(start.value(QStringLiteral("maxBytes")).toInt(), 2097152);
    const QJsonObject attached = lines.at(1);
    QCOMPARE(attached.value(QStringLiteral("rasterSurface")).toBool(), true);
    QCOMPARE(attached.value(QStringLiteral("seq")).toInt(), 1);
    QCOMPARE(attached.value(QStringLiteral("dropped")).toInt(), 0);
    QCOMPARE(attached.value(QStringLiteral("writerThreadId")), attached.value(QStringLiteral("guiThreadId")));
    QVERIFY(attached.value(QStringLiteral("guiThreadCpuMs")).toDouble() > 0);
    QVERIFY(attached.contains(QStringLiteral("diagnosticNs")));
    QVERIFY(attached.contains(QStringLiteral("ms")));
    const QJsonObject begin = lines.at(lines.size() - 2);
    QCOMPARE(begin.value(QStringLiteral("stage")).toString(), QStringLiteral("diagnostics.destroy.begin"));
    QCOMPARE(begin.value(QStringLiteral("lastGuiStage")).toString(), QStringLiteral("alphaInput.attached"));
    QCOMPARE(lines.last().value(QStringLiteral("stage")).toString(),
             QStringLiteral("diagnostics.destroy.end"));
    // The same bytes went to stderr.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QFile errFile(err);
    QVERIFY(errFile.open(QIODevice::ReadOnly));
    QCOMPARE(errFile.readAll(), file.readAll());
}

void TestInputDiagnostics::ordinaryLinesLeaveRoomForImportantOnes()
{
    TobrinTest::TempRoot root;
    const QString path = root.filePath(QStringLiteral("input.jsonl"));
    {
        StderrCapture capture(root.filePath(QStringLiteral("stderr.txt")));
        InputDiagnostics diagnostics(path);
        // The start line takes one of the 992 places open to ordinary lines, which leaves at most
        // 991 for these 1100 calls.
        for (int i = 0; i < 1100; ++i)
            diagnostics.writeDiagnosticLine("test.ordinary", {}, false);
        // Heartbeats are ordinary too, so the total is exact whatever the timing.
        QCOMPARE(readLines(path).size(), 992);
        // The reserve is 1024 - 992 = 32 lines, so the first 32 of these 40 are written and the
        // last 8 are dropped.
        for (int i = 0; i < 40; ++i)
            diagnostics.writeDiagnosticLine("test.important", {{QStringLiteral("i"), i}}, true);
        const QList<QJsonObject> lines = readLines(path);
        QCOMPARE(lines.size(), 1024);
        QCOMPARE(countStage(lines, QStringLiteral("test.important")), 32);
        const QJsonObject firstImportant = lines.at(992);
        // The number equals the line's index in the file, so dropped lines use up no sequence
        // numbers.
        QCOMPARE(firstImportant.value(QStringLiteral("seq")).toInt(), 992);
        // At least 1100 - 991 = 109 lines were lost. Dropped heartbeats can raise the count, hence
        // a lower bound.
        QVERIFY(firstImportant.value(QStringLiteral("dropped")).toInt() >= 1100 - 991);
    }
    // The closing lines find no room left.
    QCOMPARE(readLines(path).size(), 1024);
}

void TestInputDiagnostics::byteCapDropsTheLineThatWouldPassIt()
{
    TobrinTest::TempRoot root;
    const QString path = root.filePath(QStringLiteral("input.jsonl"));
    StderrCapture capture(root.filePath(QStringLiteral("stderr.txt")));
    InputDiagnostics diagnostics(path);
    const QJsonObject big{{QStringLiteral("pad"), QString(100000, QLatin1Char('x'))}};
    int written = 0;
    // The 100500 leaves 500 bytes for the other fields beside the 100000-character pad, so the
    // loop writes only while a whole line still fits.
    while (QFileInfo(path).size() + 100500 <= qint64(InputDiagnostics::maxOrdinaryBytes)) {
        diagnostics.writeDiagnosticLine("test.big", big, false);
        ++written;
        // Stops the loop if the file no longer grows. With over 100000 bytes a line, the cap of
        // 2097152 bytes holds at most 20.
        QVERIFY(written < 30);
    }
    const qint64 before = QFileInfo(path).size();
    diagnostics.writeDiagnosticLine("test.big", big, false);
    QCOMPARE(QFileInfo(path).size(), before);

    // A small ordinary line still fits, and counts the dropped one.
    diagnostics.writeDiagnosticLine("test.small", {}, false);
    QList<QJsonObject> lines = readLines(path);
    QCOMPARE(lines.last().value(QStringLiteral("stage")).toString(), QStringLiteral("test.small"));
    QVERIFY(lines.last().value(QStringLiteral("dropped")).toInt() >= 1);
    // The line limit was not reached, so it was the byte limit that refused the big line.
    QVERIFY(lines.size() < 992);

    // An important line may use the reserve that ordinary ones may not.
    const QJsonObject reserve{{QStringLiteral("pad"), QString(40000, QLatin1Char('y'))}};
    // No file has size -1, so the loop runs at least once. It ends when a write adds nothing,
    // which means the ordinary share is too full for another such line.
    qint64 full = -1;
    while (QFileInfo(path).size() != full) {
        full = QFileInfo(path).size();
        diagnostics.writeDiagnosticLine("test.reserve", reserve, false);
    }
    QVERIFY(full <= qint64(InputDiagnostics::maxOrdinaryBytes));
    // This payload was just refused as ordinary. Marked important it may pass maxOrdinaryBytes,
    // but the file must stay within maxBytes.
    diagnostics.writeDiagnosticLine("test.reserve", reserve, true);
    lines = readLines(path);
    QCOMPARE(lines.last().value(QStringLiteral("stage")).toString(), QStringLiteral("test.reserve"));
    QVERIFY(QFileInfo(path).size() <= qint64(InputDiagnostics::maxBytes));
}

void TestInputDiagnostics::unopenableFileStillWritesToStderr()
{
    TobrinTest::TempRoot root;
    // The parent directories don't exist, so opening fails, and the later check shows that the
    // writer doesn't create them.
    const QString path = root.filePath(QStringLiteral("missing/dir/input.jsonl"));
    const QString err = root.filePath(QStringLiteral("stderr.txt"));
    {
        StderrCapture capture(err);
        InputDiagnostics diagnostics(path);
        diagnostics.writeDiagnosticLine("alphaInput.error", {{QStringLiteral("error"), 1}}, true);
    }
    QVERIFY(!QFileInfo::exists(path));
    const QList<QJsonObject> lines = readLines(err);
    // Unlike an empty path, a failed open does not silence the writer: stderr gets the whole
    // sequence, with fileOpened false in its first line.
    QVERIFY(lines.size() >= 4);
    QCOMPARE(lines.first().value(QStringLiteral("fileOpened")).toBool(), false);
    QCOMPARE(countStage(lines, QStringLiteral("alphaInput.error")), 1);
    QCOMPARE(lines.last().value(QStringLiteral("stage")).toString(),
             QStringLiteral("diagnostics.destroy.end"));
}

QTEST_GUILESS_MAIN(TestInputDiagnostics)
#include "tst_inputdiagnostics.moc"
