/*
 * Checks that PropertyNotifier's publish() emits the notify signals of the properties whose values
 * changed since it last looked, and no others. Two small owners call start() in their
 * constructors; the tests then write the members directly, call publish() and count the signals
 * with QSignalSpy. Nothing is emitted by the writes themselves, so a count above zero comes from
 * publish().
 */
#include "core/propertynotifier.h"

#include <QSignalSpy>
#include <QTest>

using TobrinCore::PropertyNotifier;

namespace {

// Two properties on their own signals, two sharing one, one constant.
class Watched : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name NOTIFY nameChanged)
    Q_PROPERTY(QVariantList items MEMBER items NOTIFY itemsChanged)
    Q_PROPERTY(int x MEMBER x NOTIFY pointChanged)
    Q_PROPERTY(int y MEMBER y NOTIFY pointChanged)
    Q_PROPERTY(QString id MEMBER id CONSTANT)

public:
    Watched() { notifier.start(); }

    QString name;
    QVariantList items;
    int x = 0;
    int y = 0;
    QString id;
    // Declared after the properties, so they are constructed before the notifier and destroyed
    // after it.
    PropertyNotifier notifier{*this};

Q_SIGNALS:
    void nameChanged();
    void itemsChanged();
    void pointChanged();
};

// A draft whose signal the owner emits itself, also when it stays the same.
class Kept : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString draft MEMBER draft NOTIFY draftChanged)
    Q_PROPERTY(QString error MEMBER error NOTIFY errorChanged)

public:
    Kept() { notifier.start(); }

    QString draft;
    QString error;
    // The second argument lists the signals that publish() has to leave alone.
    PropertyNotifier notifier{*this, {QMetaMethod::fromSignal(&Kept::draftChanged)}};

Q_SIGNALS:
    void draftChanged();
    void errorChanged();
};

} // namespace

class PropertyNotifierTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emitsOnlyWhatChanged_data();
    void emitsOnlyWhatChanged();
    void valueSetBackIsNoChange();
    void keptSignalsAreLeftToTheOwner();
};

void PropertyNotifierTest::emitsOnlyWhatChanged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("items");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QList<int>>("counts"); // name, items, point

    QTest::addRow("nothing") << QString() << QVariantList() << 0 << 0 << QList<int>{0, 0, 0};
    QTest::addRow("name") << u"豆团"_qs << QVariantList() << 0 << 0 << QList<int>{1, 0, 0};
    QTest::addRow("nested record") << QString() << QVariantList{QVariantMap{{u"id"_qs, 1}}} << 0 << 0
                                   << QList<int>{0, 1, 0};
    // x goes from 0 to 3 and y from 0 to 4 in one publish, yet their common signal is expected
    // once, not twice.
    QTest::addRow("shared signal once") << QString() << QVariantList() << 3 << 4 << QList<int>{0, 0, 1};
    // Only y changes here; one of the two properties is enough for pointChanged.
    QTest::addRow("all") << u"a"_qs << QVariantList{1} << 0 << 4 << QList<int>{1, 1, 1};
}

void PropertyNotifierTest::emitsOnlyWhatChanged()
{
    QFETCH(QString, name);
    QFETCH(QVariantList, items);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QList<int>, counts);

    Watched watched;
    QSignalSpy names(&watched, &Watched::nameChanged);
    QSignalSpy lists(&watched, &Watched::itemsChanged);
    QSignalSpy points(&watched, &Watched::pointChanged);
    watched.name = name;
    watched.items = items;
    watched.x = x;
    watched.y = y;
    // Changed in every row, even "nothing": a constant property has no notify signal, so the
    // expected counts leave it out.
    watched.id = u"ignored"_qs;
    watched.notifier.publish();
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE((QList<int>{int(names.size()), int(lists.size()), int(points.size())}), counts);

    // Nothing changed since the last publish, so the counts must stay as they were.
    watched.notifier.publish();
    QCOMPARE((QList<int>{int(names.size()), int(lists.size()), int(points.size())}), counts);
}

void PropertyNotifierTest::valueSetBackIsNoChange()
{
    Watched watched;
    QSignalSpy names(&watched, &Watched::nameChanged);
    watched.name = u"a"_qs;
    // The name is empty again before publish() looks, so the short-lived "a" is never announced.
    watched.name = QString();
    watched.notifier.publish();
    QCOMPARE(names.size(), 0);

    // A slot that changes the owner again is published by its own call.
    QObject::connect(&watched, &Watched::nameChanged, &watched, [&watched] {
        // The guard lets the slot act once. Setting the name to "b" emits nameChanged, the slot
        // sets x to 1 and publishes inside the outer publish, and pointChanged follows. The inner
        // call must not repeat nameChanged, nor the outer one pointChanged, hence one of each
        // below.
        if (watched.x == 0) {
            watched.x = 1;
            watched.notifier.publish();
        }
    });
    QSignalSpy points(&watched, &Watched::pointChanged);
    watched.name = u"b"_qs;
    watched.notifier.publish();
    QCOMPARE(names.size(), 1);
    QCOMPARE(points.size(), 1);
}

void PropertyNotifierTest::keptSignalsAreLeftToTheOwner()
{
    Kept kept;
    QSignalSpy drafts(&kept, &Kept::draftChanged);
    QSignalSpy errors(&kept, &Kept::errorChanged);
    kept.draft = u"new"_qs;
    kept.error = u"refused"_qs;
    kept.notifier.publish();
    // The draft did change, but its signal is the owner's to emit and Kept never does so here. The
    // error changed in the same publish and is still announced.
    QCOMPARE(drafts.size(), 0);
    QCOMPARE(errors.size(), 1);
}

QTEST_GUILESS_MAIN(PropertyNotifierTest)
#include "tst_propertynotifier.moc"
