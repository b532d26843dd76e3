// The least a Qt Quick desktop pet can cost: a 320 x 320 transparent,
// frameless, always-on-top window that flips prepared frames on a Timer at
// the idle clip's rate, with the software scene graph. The benchmark
// compares the real pet with it in two modes: decoding a PNG at every flip,
// and with every frame kept decoded (one hidden Image per frame, only the
// current one shown).
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QUrl>

static const char *const kScene = R"(
import QtQuick
Window {
    width: 320; height: 320; visible: true; color: "transparent"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    title: "Tobrin reference pet"
    property int frame: 0
    function frameSource(index) { return framesUrl + "/idle-" + String(index).padStart(3, "0") + ".png" }
    Image {
        anchors.fill: parent
        visible: !keepDecoded
        source: keepDecoded ? "" : frameSource(frame)
    }
    Repeater {
        model: keepDecoded ? frameCount : 0
        Image {
            anchors.fill: parent
            source: frameSource(index)
            visible: index === frame
        }
    }
    Timer {
        interval: 1000 / frameRate; running: true; repeat: true
        onTriggered: frame = (frame + 1) % frameCount
    }
}
)";

int main(int argc, char *argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    // <frames folder> <frame count> <fps> [--keep-decoded]
    const QStringList args = app.arguments();
    const bool keepDecoded = args.size() == 5 && args.at(4) == QLatin1String("--keep-decoded");
    if (args.size() != 4 && !keepDecoded)
        return 1;
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("framesUrl"), QUrl::fromLocalFile(args.at(1)));
    engine.rootContext()->setContextProperty(QStringLiteral("frameCount"), args.at(2).toInt());
    engine.rootContext()->setContextProperty(QStringLiteral("frameRate"), args.at(3).toDouble());
    engine.rootContext()->setContextProperty(QStringLiteral("keepDecoded"), keepDecoded);
    engine.loadData(kScene);
    return engine.rootObjects().isEmpty() ? 2 : app.exec();
}
