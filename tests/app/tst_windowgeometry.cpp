// Where the main window and the pet are placed when the values a window
// manager tells come from any X client: the work area (_NET_WORKAREA on the
// root window) and a window's frame (_NET_FRAME_EXTENTS), hostile ones
// included: negative, near ±2^31, too many or too few, of another format or
// type. On an Xvfb of its own with no window manager; the test tells what a
// manager would.

#include "app/windowgeometry.h"
#include "desktoppet/desktopscreens.h"
#include "xserver.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include <vector>

namespace {

const QSize kScreen(1024, 768);
const QRect kWhole(QPoint(0, 0), kScreen);

constexpr quint32 kMinus1 = 0xffffffffu;    // -1 read as a signed value
constexpr quint32 kMinus100 = 0xffffff9cu;  // -100
constexpr quint32 kHuge = 0x7fffffffu;      // 2^31 - 1
constexpr quint32 kMinusHuge = 0x80000000u; // -2^31

// What the placement makes of a work area without a frame.
QPoint cornerIn(const QRect &area)
{
    return area.topLeft() + QPoint(12, 12);
}

QSize sizeIn(const QRect &area, const QMargins &frame = QMargins())
{
    return QSize(qMin(area.width() - frame.left() - frame.right() - 24, 1120),
                 qMin(area.height() - frame.top() - frame.bottom() - 24, 820));
}

// Notices when a property of the root window changed, as Qt reads it.
class RootNotices : public QAbstractNativeEventFilter
{
public:
    xcb_atom_t atom = XCB_ATOM_NONE;
    int seen = 0;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if (type == "xcb_generic_event_t" && (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
            && static_cast<const xcb_property_notify_event_t *>(message)->atom == atom)
            ++seen;
        return false;
    }
};

} // namespace

class TestWindowGeometry : public QObject
{
    Q_OBJECT

    // A connection of the test's own, as any other client has.
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_check = XCB_WINDOW_NONE;
    RootNotices m_notices;

    xcb_atom_t atom(const QByteArray &name) { return TobrinTest::internAtom(m_c, name); }

    // Sets a property as any client may: of this type and format (8, 16 or
    // 32 bits a value), with these values.
    void set(xcb_window_t window, const QByteArray &name, const QByteArray &type, int format,
             const QList<quint32> &values)
    {
        std::vector<quint8> data;
        for (const quint32 value : values) {
            for (int byte = 0; byte < format / 8; ++byte)
                data.push_back(quint8(value >> (8 * byte))); // the server's byte order is the client's
        }
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, atom(name), atom(type), uint8_t(format),
                            uint32_t(values.size()), data.data());
        xcb_flush(m_c);
    }

    // Waits until Qt has read every property change made so far: the
    // server reports them in order, and the last one is the test's mark.
    void settle()
    {
        const int before = m_notices.seen;
        set(m_root, "_TOBRIN_TEST_MARK", "CARDINAL", 32, {quint32(before)});
        QTRY_VERIFY(m_notices.seen > before);
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        m_c = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(m_c));
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        m_notices.atom = atom("_TOBRIN_TEST_MARK");
        QCoreApplication::instance()->installNativeEventFilter(&m_notices);
        // A manager that tells work areas and frames, as EWMH has it.
        m_check = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_check, m_root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        set(m_check, "_NET_SUPPORTING_WM_CHECK", "WINDOW", 32, {m_check});
        set(m_root, "_NET_SUPPORTING_WM_CHECK", "WINDOW", 32, {m_check});
        set(m_root, "_NET_SUPPORTED", "ATOM", 32, {atom("_NET_WORKAREA"), atom("_NET_FRAME_EXTENTS")});
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kWhole);
    }

    void cleanupTestCase()
    {
        QCoreApplication::instance()->removeNativeEventFilter(&m_notices);
        xcb_disconnect(m_c);
    }

    void workAreaAnyClientSets_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("format");
        QTest::addColumn<QList<quint32>>("values");
        QTest::addColumn<QRect>("used"); // the work area the pet and the main window use

        const QRect panel(0, 40, 1024, 728);
        const QByteArray cardinal("CARDINAL");
        QTest::addRow("below a panel") << cardinal << 32 << QList<quint32>{0, 40, 1024, 728} << panel;
        QTest::addRow("two desktops")
            << cardinal << 32 << QList<quint32>{0, 40, 1024, 728, 0, 0, 1024, 768} << panel;
        QTest::addRow("negative x") << cardinal << 32 << QList<quint32>{kMinus100, 0, 1024, 768} << kWhole;
        QTest::addRow("negative height") << cardinal << 32 << QList<quint32>{0, 0, 1024, kMinus1} << kWhole;
        QTest::addRow("near 2^31") << cardinal << 32 << QList<quint32>{kHuge, kHuge, kHuge, kHuge} << kWhole;
        QTest::addRow("near -2^31") << cardinal << 32 << QList<quint32>{kMinusHuge, kMinusHuge, kHuge, kHuge}
                                    << kWhole;
        QTest::addRow("wider than the screen")
            << cardinal << 32 << QList<quint32>{0, 40, 2048, 728} << kWhole;
        QTest::addRow("empty") << cardinal << 32 << QList<quint32>{0, 40, 0, 0} << kWhole;
        QTest::addRow("three values") << cardinal << 32 << QList<quint32>{0, 40, 1024} << kWhole;
        QTest::addRow("five values") << cardinal << 32 << QList<quint32>{0, 40, 1024, 728, 7} << kWhole;
        QTest::addRow("16-bit values") << cardinal << 16 << QList<quint32>{0, 40, 1024, 728} << kWhole;
        QTest::addRow("8-bit values") << cardinal << 8 << QList<quint32>{0, 40, 255, 255} << kWhole;
        QTest::addRow("atoms") << QByteArray("ATOM") << 32 << QList<quint32>{0, 40, 1024, 728} << kWhole;
    }

    // A work area that cannot be one of this screen is the whole screen,
    // for the pet and for the main window alike.
    void workAreaAnyClientSets()
    {
        QFETCH(QByteArray, type);
        QFETCH(int, format);
        QFETCH(QList<quint32>, values);
        QFETCH(QRect, used);
        set(m_root, "_NET_WORKAREA", type, format, values);
        settle();
        const QScreen *screen = QGuiApplication::primaryScreen();
        QCOMPARE(TobrinDesktopPet::workArea(*screen), used);
        QCOMPARE(TobrinDesktopPet::DesktopScreens().workAreas(), QList<QRect>{used});

        QQuickWindow window;
        TobrinApp::placeMainWindow(&window);
        QCOMPARE(window.framePosition(), cornerIn(used));
        QCOMPARE(window.size(), sizeIn(used));
        QCOMPARE(window.minimumSize(), QSize(640, 480));
    }

    void workAreaNarrowerThanTheInset_data()
    {
        QTest::addColumn<QList<quint32>>("values");
        QTest::addRow("8 pixels wide, at the right") << QList<quint32>{1016, 40, 8, 728};
        QTest::addRow("24 pixels wide") << QList<quint32>{1000, 40, 24, 728};
        QTest::addRow("8 pixels tall, at the bottom") << QList<quint32>{0, 760, 1024, 8};
    }

    // A work area with no room for the inset on both sides would put the main
    // window off it, or off the screen: it opens on the whole screen instead.
    void workAreaNarrowerThanTheInset()
    {
        QFETCH(QList<quint32>, values);
        set(m_root, "_NET_WORKAREA", "CARDINAL", 32, values);
        settle();
        QQuickWindow window;
        TobrinApp::placeMainWindow(&window);
        QCOMPARE(window.framePosition(), cornerIn(kWhole));
        QCOMPARE(window.size(), sizeIn(kWhole));
        QCOMPARE(window.minimumSize(), QSize(640, 480));
    }

    void frameAnyClientSets_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("format");
        QTest::addColumn<QList<quint32>>("values"); // set before the manager's own, empty for none

        const QByteArray cardinal("CARDINAL");
        QTest::addRow("the manager's alone") << cardinal << 32 << QList<quint32>();
        QTest::addRow("a negative side") << cardinal << 32 << QList<quint32>{kMinus1, 4, 30, 4};
        QTest::addRow("near 2^31") << cardinal << 32 << QList<quint32>{kHuge, kHuge, kHuge, kHuge};
        QTest::addRow("near -2^31") << cardinal << 32
                                    << QList<quint32>{kMinusHuge, kMinusHuge, kMinusHuge, kMinusHuge};
        QTest::addRow("wider than the screen") << cardinal << 32 << QList<quint32>{600, 600, 30, 4};
        QTest::addRow("taller than the screen") << cardinal << 32 << QList<quint32>{4, 4, 400, 400};
        QTest::addRow("three values") << cardinal << 32 << QList<quint32>{1, 1, 1};
        QTest::addRow("five values") << cardinal << 32 << QList<quint32>{1, 1, 1, 1, 5};
        QTest::addRow("16-bit values") << cardinal << 16 << QList<quint32>{1, 1, 1, 1};
        QTest::addRow("atoms") << QByteArray("ATOM") << 32 << QList<quint32>{1, 1, 1, 1};
    }

    // A frame no manager can have drawn is not taken; the size fits the
    // frame the manager tells after it.
    void frameAnyClientSets()
    {
        QFETCH(QByteArray, type);
        QFETCH(int, format);
        QFETCH(QList<quint32>, values);
        set(m_root, "_NET_WORKAREA", "CARDINAL", 32, {0, 0, 1024, 768});
        settle();
        QQuickWindow window;
        TobrinApp::placeMainWindow(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), sizeIn(kWhole));

        const xcb_window_t id = xcb_window_t(window.winId());
        if (!values.isEmpty()) {
            set(id, "_NET_FRAME_EXTENTS", type, format, values);
            settle();
        }
        const QMargins frame(4, 30, 4, 4);
        set(id, "_NET_FRAME_EXTENTS", "CARDINAL", 32, {4, 4, 30, 4}); // left, right, top, bottom
        QTRY_COMPARE(window.size(), sizeIn(kWhole, frame));
        QCOMPARE(window.minimumSize(), QSize(640, 480));
    }
};

int main(int argc, char *argv[])
{
    TobrinTest::XServer server;
    if (!server.startAsDisplay(kScreen, false))
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("QT_SCALE_FACTOR");
    // The program draws with the software renderer; OpenGL would load Mesa's
    // driver, which leaks on its unload and fails the sanitizer's leak check.
    qputenv("QT_QUICK_BACKEND", "software");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        TestWindowGeometry test;
        result = QTest::qExec(&test, argc, argv);
    }
    server.stop();
    return result;
}

#include "tst_windowgeometry.moc"
