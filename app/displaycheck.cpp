#include "app/displaycheck.h"

#include "core/handle.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>

#include <xcb/xcb.h>

#include <algorithm>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TobrinApp {

namespace {

bool platformOption(const QString &argument)
{
    return argument == QLatin1String("-platform") || argument == QLatin1String("--platform");
}

QString platformName(const QString &entry)
{
    return entry.section(u':', 0, 0).trimmed();
}

bool isWayland(const QString &entry)
{
    return platformName(entry).startsWith(QLatin1String("wayland"));
}

// An X or Wayland display, from the environment or Qt's own -display option.
bool displayPresent(const QStringList &arguments)
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET") || arguments.contains(QLatin1String("-display"));
}

// Qt's -platform option wins over QT_QPA_PLATFORM.
QString platformRequested(const QStringList &arguments)
{
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (platformOption(arguments.at(i)))
            return arguments.at(i + 1);
    }
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

// Whether every platform of a Qt platform list needs a display (xcb and
// Wayland do; offscreen and the others run anywhere).
bool needsDisplay(const QString &platforms)
{
    // Qt tries the platforms of a ';'-separated list in turn, each with its
    // options after a ':'; none at all is its default, xcb.
    const QStringList entries = platforms.split(u';');
    return std::all_of(entries.cbegin(), entries.cend(), [](const QString &entry) {
        const QString name = platformName(entry);
        return name.isEmpty() || name == QLatin1String("xcb") || isWayland(entry);
    });
}

// The value after one of Qt's own options, as Qt reads it.
QString optionValue(const QStringList &arguments, const QString &option)
{
    const qsizetype at = arguments.indexOf(option, 1);
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

// The X display the xcb platform opens: Qt's -display option, else DISPLAY.
QByteArray xDisplayName(const QStringList &arguments)
{
    const QString option = optionValue(arguments, QStringLiteral("-display"));
    return option.isEmpty() ? qgetenv("DISPLAY") : option.toLocal8Bit();
}

// The platforms Qt tries, in its order: the one asked for, else X11, or
// Wayland first in a Wayland session outside GNOME (Qt's own rule).
QStringList platformsTried(const QStringList &arguments)
{
    const QString requested = platformRequested(arguments);
    if (!requested.isEmpty())
        return requested.split(u';');
    QStringList platforms;
    const QByteArray desktops = qgetenv("XDG_CURRENT_DESKTOP").toLower() + ':'
        + qgetenv("XDG_SESSION_DESKTOP").toLower();
    if (qgetenv("XDG_SESSION_TYPE") == "wayland" && !desktops.contains("gnome"))
        platforms.append(QStringLiteral("wayland"));
    platforms.append(QStringLiteral("xcb"));
    return platforms;
}

// Whether one of the folders Qt loads platform plugins from holds a Wayland one.
bool waylandPluginInstalled()
{
    QStringList folders{qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"),
                        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")};
    const QStringList pluginPaths = qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts);
    for (const QString &path : pluginPaths)
        folders.append(path + QStringLiteral("/platforms"));
    return std::any_of(folders.cbegin(), folders.cend(), [](const QString &folder) {
        return !folder.isEmpty()
            && !QDir(folder).entryList({QStringLiteral("*wayland*")}, QDir::Files).isEmpty();
    });
}

// The Wayland display's name, as libwayland resolves it.
QString waylandDisplayName()
{
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    return name.isEmpty() ? QStringLiteral("wayland-0") : name;
}

// Whether a compositor listens on the Wayland display's socket.
bool waylandDisplayAnswers()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return true; // a connection already made, handed over
    QString path = waylandDisplayName();
    if (QDir::isRelativePath(path)) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + u'/' + path;
    }
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::copy(native.cbegin(), native.cend(), address.sun_path);
    const TobrinCore::HandleHolder endpoint{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    return endpoint
        && ::connect(endpoint.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

bool platformStarts(const QString &entry, const QStringList &arguments)
{
    if (platformName(entry) == QLatin1String("xcb"))
        return xDisplayAnswers(xDisplayName(arguments));
    if (isWayland(entry))
        return waylandPluginInstalled() && waylandDisplayAnswers();
    return true;
}

const QString kCheckWithout = QStringLiteral("to check the interface without one, run: TobrinQt --check-ui");

// Names the display that was tried: the X display where one is named,
// else the Wayland display, and why Qt could not use it.
QString unreachableLine(const QStringList &tried, const QStringList &arguments)
{
    const QByteArray x = xDisplayName(arguments);
    if (!x.isEmpty() && std::any_of(tried.cbegin(), tried.cend(), [](const QString &entry) {
            return platformName(entry) == QLatin1String("xcb");
        })) {
        const QString named = optionValue(arguments, QStringLiteral("-display")).isEmpty()
            ? QStringLiteral("DISPLAY")
            : QStringLiteral("-display");
        return QStringLiteral("Cannot connect to the X display \"%1\" (%2): start TobrinQt in a running X11 "
                              "or Xwayland session, or name its display in DISPLAY; %3")
            .arg(QString::fromLocal8Bit(x), named, kCheckWithout);
    }
    const bool waylandTried = std::any_of(tried.cbegin(), tried.cend(), isWayland);
    const QString reason = !waylandTried ? QStringLiteral("DISPLAY is not set, and TobrinQt runs on X11")
        : !waylandPluginInstalled()      ? QStringLiteral("Qt has no Wayland platform plugin")
                                         : QStringLiteral("no Wayland compositor answers there");
    return QStringLiteral("Cannot use the Wayland display \"%1\" (WAYLAND_DISPLAY): %2; set DISPLAY to the "
                          "session's Xwayland display; %3")
        .arg(waylandDisplayName(), reason, kCheckWithout);
}

} // namespace

bool displayNamed(const QStringList &arguments)
{
    return displayPresent(arguments) || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || std::any_of(arguments.cbegin(), arguments.cend(), platformOption);
}

bool xDisplayAnswers(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    xcb_connection_t *c = xcb_connect(name.constData(), nullptr);
    const bool answers = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return answers;
}

std::optional<QString> missingDisplay(const QStringList &arguments)
{
    if (!needsDisplay(platformRequested(arguments)))
        return std::nullopt;
    if (!displayPresent(arguments))
        return QStringLiteral("No display found (DISPLAY and WAYLAND_DISPLAY are not set); ") + kCheckWithout;
    const QStringList tried = platformsTried(arguments);
    if (std::any_of(tried.cbegin(), tried.cend(),
                    [&](const QString &entry) { return platformStarts(entry, arguments); }))
        return std::nullopt;
    return unreachableLine(tried, arguments);
}

} // namespace TobrinApp
