// Where the start looks for the Wayland display, against libwayland itself:
// for each row a compositor's socket listens in a folder of the test's own,
// and libwayland's own connect tells whether the name leads there.

#include "app/displaycheck.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// libwayland-client, opened at run time: the program does not link it.
class Libwayland
{
public:
    Libwayland()
        : m_library(::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL))
    {
        if (m_library) {
            m_connect = reinterpret_cast<Connect>(::dlsym(m_library, "wl_display_connect"));
            m_disconnect = reinterpret_cast<Disconnect>(::dlsym(m_library, "wl_display_disconnect"));
        }
    }
    ~Libwayland()
    {
        if (m_library)
            ::dlclose(m_library);
    }
    Libwayland(const Libwayland &) = delete;
    Libwayland &operator=(const Libwayland &) = delete;

    bool loaded() const { return m_connect && m_disconnect; }

    // Whether libwayland reaches a compositor with the environment as it is.
    bool connects() const
    {
        void *display = m_connect(nullptr);
        if (display)
            m_disconnect(display);
        return display != nullptr;
    }

private:
    using Connect = void *(*)(const char *);
    using Disconnect = void (*)(void *);
    void *m_library;
    Connect m_connect = nullptr;
    Disconnect m_disconnect = nullptr;
};

// A socket that takes connections, as a compositor's does.
int listenAt(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket >= 0
        && (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(socket, 8) != 0)) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// "%T" stands for the test's folder; a null value leaves the variable unset.
void setVariable(const char *name, const QByteArray &value, const QByteArray &folder)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, QByteArray(value).replace("%T", folder));
}

} // namespace

class TestDisplayCheck : public QObject
{
    Q_OBJECT

private slots:
    void waylandSocketAsLibwaylandFindsIt_data()
    {
        QTest::addColumn<QByteArray>("display"); // WAYLAND_DISPLAY
        QTest::addColumn<QByteArray>("runtime"); // XDG_RUNTIME_DIR
        QTest::addColumn<QByteArray>("socket");  // where the compositor listens, in the test's folder
        QTest::addColumn<bool>("found");
        const QByteArray run("%T/run");
        QTest::addRow("a name") << QByteArray("wayland-7") << run << QByteArray("run/wayland-7") << true;
        QTest::addRow("no name") << QByteArray() << run << QByteArray("run/wayland-0") << true;
        QTest::addRow("a name not in UTF-8")
            << QByteArray("wl-\xff\xfe") << run << QByteArray("run/wl-\xff\xfe") << true;
        QTest::addRow("a name starting with ':'") << QByteArray(":1") << run << QByteArray("run/:1") << true;
        QTest::addRow("an absolute path")
            << QByteArray("%T/elsewhere/wl") << QByteArray() << QByteArray("elsewhere/wl") << true;
        QTest::addRow("no runtime folder")
            << QByteArray("wayland-7") << QByteArray() << QByteArray("run/wayland-7") << false;
        QTest::addRow("a relative runtime folder")
            << QByteArray("wayland-7") << QByteArray("run") << QByteArray("run/wayland-7") << false;
        QTest::addRow("an empty runtime folder")
            << QByteArray("wayland-7") << QByteArray("") << QByteArray("run/wayland-7") << false;
        QTest::addRow("a path too long for a socket")
            << QByteArray(120, 'w') << run << QByteArray("run/wayland-0") << false;
    }

    void waylandSocketAsLibwaylandFindsIt()
    {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, runtime);
        QFETCH(QByteArray, socket);
        QFETCH(bool, found);
        const Libwayland libwayland;
        QVERIFY2(libwayland.loaded(), ::dlerror());
        const QTemporaryDir dir(QStringLiteral("/tmp/tobrin-wl-XXXXXX"));
        QVERIFY(dir.isValid());
        const QByteArray folder = QFile::encodeName(dir.path());
        const QByteArray path = folder + '/' + socket;
        QVERIFY(QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/')))));
        const int listening = listenAt(path);
        QVERIFY(listening >= 0);
        // From the test's folder: a relative name must not be found from here.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        qunsetenv("WAYLAND_SOCKET");
        setVariable("WAYLAND_DISPLAY", display, folder);
        setVariable("XDG_RUNTIME_DIR", runtime, folder);

        const QByteArray resolved = TobrinApp::waylandSocketPath();
        const bool reached = libwayland.connects();
        QDir::setCurrent(before);
        ::close(listening);
        QCOMPARE(reached, found);
        QCOMPARE(resolved, found ? path : QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestDisplayCheck)
#include "tst_displaycheck.moc"
