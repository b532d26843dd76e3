// Qt's own texts in the program's boxes and dialogs: Simplified Chinese from
// Qt's translations, which scripts/deps.sh installs.

#include "app/qmlsetup.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

class TestQtTexts : public QObject
{
    Q_OBJECT

private slots:
    void standardButtonsSpeakChinese_data()
    {
        QTest::addColumn<QDialogButtonBox::StandardButton>("button");
        QTest::addColumn<QString>("text");
        QTest::addRow("OK") << QDialogButtonBox::Ok << QStringLiteral("确定");
        QTest::addRow("Cancel") << QDialogButtonBox::Cancel << QStringLiteral("取消");
    }

    void standardButtonsSpeakChinese()
    {
        QFETCH(QDialogButtonBox::StandardButton, button);
        QFETCH(QString, text);
        static const bool installed = TobrinApp::installQtTranslations();
        QVERIFY2(installed, "Qt's translations (qt6-translations-l10n) are missing: run make deps");
        QDialogButtonBox box(button);
        QCOMPARE(box.button(button)->text().remove(u'&'), text);
    }

    // The stop boxes of the start are message boxes with OK.
    void stopBoxSaysOkInChinese()
    {
        QVERIFY(TobrinApp::installQtTranslations());
        QMessageBox box(QMessageBox::Critical, QStringLiteral("豆团无法启动"), QStringLiteral("text"),
                        QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text().remove(u'&'), QStringLiteral("确定"));
    }
};

QTEST_MAIN(TestQtTexts)
#include "tst_qttexts.moc"
