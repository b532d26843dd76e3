// bench/run --quick on this build tree: every scenario yields its figures,
// with a reference where the table compares one, and the JSON parses.

#include "temproot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <algorithm>

class TestBenchSmoke : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quickRunHasEveryFigure()
    {
        TobrinTest::TempRoot root;
        const QString output = root.filePath(QStringLiteral("results.json"));
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QStringLiteral(TOBRIN_BENCH_RUN),
                  {QStringLiteral("--quick"), QStringLiteral("--build-dir"), QStringLiteral(TOBRIN_BUILD_DIR),
                   QStringLiteral("--output"), output});
        QVERIFY(run.waitForFinished(1'400'000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);

        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(root.read(QStringLiteral("results.json")),
                                                               &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject results = document.object();
        QVERIFY(!results.value(QStringLiteral("machine"))[QStringLiteral("cpu")].toString().isEmpty());
        QVERIFY(results.value(QStringLiteral("machine"))[QStringLiteral("cores")].toInt() > 0);
        // The host is named: its processor flags and the load around every scenario.
        const QJsonObject machine = results.value(QStringLiteral("machine")).toObject();
        QVERIFY(machine.value(QStringLiteral("cpuFlags"))[QStringLiteral("sha_ni")].isBool());
        QVERIFY(machine.value(QStringLiteral("cpuMHz")).isDouble());
        const QJsonArray loads = machine.value(QStringLiteral("loadAroundScenarios")).toArray();
        QCOMPARE(loads.size(), 5);
        for (const QJsonValue &load : loads) {
            QCOMPARE(load[QStringLiteral("loadBefore")].toArray().size(), 3);
            QCOMPARE(load[QStringLiteral("loadAfter")].toArray().size(), 3);
        }

        const auto isSpread = [](const QJsonValue &value) {
            return value[QStringLiteral("median")].isDouble() && value[QStringLiteral("min")].isDouble()
                && value[QStringLiteral("max")].isDouble()
                && value[QStringLiteral("min")].toDouble() <= value[QStringLiteral("median")].toDouble()
                && value[QStringLiteral("median")].toDouble() <= value[QStringLiteral("max")].toDouble();
        };
        QSet<QString> scenarios;
        QSet<QString> keys;
        const QJsonArray figures = results.value(QStringLiteral("figures")).toArray();
        for (const QJsonValue &figure : figures) {
            const QString key = figure[QStringLiteral("key")].toString();
            scenarios.insert(figure[QStringLiteral("scenario")].toString().left(1));
            keys.insert(key);
            // A start over a cached content release needs the content key a
            // Release tree of bench/run trusts; this tree says so instead.
            if (key == QLatin1String("start.warmMainCached")
                && !figure[QStringLiteral("unmeasured")].toString().isEmpty())
                continue;
            QVERIFY2(figure[QStringLiteral("unmeasured")].isNull(), qPrintable(key));
            QVERIFY2(isSpread(figure[QStringLiteral("ours")]), qPrintable(key));
            QCOMPARE(figure[QStringLiteral("samples")].toArray().size(), 3);
            if (figure[QStringLiteral("hasReference")].toBool()) {
                QVERIFY2(isSpread(figure[QStringLiteral("reference")]), qPrintable(key));
                QVERIFY2(figure[QStringLiteral("ratio")].isDouble(), qPrintable(key));
            }
        }
        QCOMPARE(scenarios, (QSet<QString>{"1", "2", "3", "4", "5"}));
        // Both references of the idle pet, the main window against the pet
        // alone and rain against cloudy, start-up with a full shortcut list
        // and over a cached content release,
        // the start-up's timing goals against floors of the same run, and
        // frame timing seen on the running program's display.
        const QSet<QString> compared{QStringLiteral("idle.cpu"),
                                     QStringLiteral("start.warmMain"),
                                     QStringLiteral("start.releaseOpen"),
                                     QStringLiteral("idle.cpuVsPng"),
                                     QStringLiteral("main.cloudy.cpu"),
                                     QStringLiteral("main.rainNight.cpu"),
                                     QStringLiteral("main.rainVsCloudy.cpu"),
                                     QStringLiteral("main.rainVsCloudy.wakeups"),
                                     QStringLiteral("start.warmMainCached"),
                                     QStringLiteral("start.warmMain200")};
        for (const QString &key : compared) {
            QVERIFY2(keys.contains(key), qPrintable(key));
            const auto figure = std::find_if(figures.begin(), figures.end(), [&key](const QJsonValue &value) {
                return value[QStringLiteral("key")].toString() == key;
            });
            QVERIFY2((*figure)[QStringLiteral("hasReference")].toBool(), qPrintable(key));
        }
        QVERIFY(keys.contains(QStringLiteral("frames.shownP99")));
    }
};

QTEST_GUILESS_MAIN(TestBenchSmoke)
#include "tst_smoke.moc"
