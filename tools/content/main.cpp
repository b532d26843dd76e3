// tobrin-content: draws the pet's two action packs and the farm room, encodes
// the dance tunes and writes the built-in bundle folder with its index, plus a
// header holding the index digest, and the application icon. With --preview it draws a contact sheet of
// an existing bundle instead.

#include "tools/content/appicon.h"
#include "core/fail.h"
#include "tools/content/bundle.h"
#include "tools/content/preview.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <exception>

// Runs in one of two modes, preview or build, and turns any std::exception thrown by the work into
// a message on stderr and exit code 1.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Builds the pet's built-in content."));
    parser.addHelpOption();
    const QCommandLineOption outOpt(QStringLiteral("out"), QStringLiteral("Bundle folder to write."),
                                    QStringLiteral("dir"));
    const QCommandLineOption headerOpt(QStringLiteral("header"), QStringLiteral("Digest header to write."),
                                       QStringLiteral("file"));
    // The last argument is the default value, so the build gets "ffmpeg" when the option is not
    // given.
    const QCommandLineOption ffmpegOpt(QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg program."),
                                       QStringLiteral("path"), QStringLiteral("ffmpeg"));
    const QCommandLineOption previewOpt(QStringLiteral("preview"),
                                        QStringLiteral("Preview sheet to write from --bundle."),
                                        QStringLiteral("png"));
    const QCommandLineOption bundleOpt(QStringLiteral("bundle"), QStringLiteral("Bundle folder to preview."),
                                       QStringLiteral("dir"));
    const QCommandLineOption iconOpt(QStringLiteral("icon"), QStringLiteral("Application icon to write."),
                                     QStringLiteral("png"));
    parser.addOptions({outOpt, headerOpt, ffmpegOpt, previewOpt, bundleOpt, iconOpt});
    // Handles --help and unknown options by ending the process itself, so neither reaches the code
    // below.
    parser.process(app);

    // Declared outside the try block so that the handler can still use it.
    QTextStream err(stderr);
    try {
        // Preview is tested first and returns early: with --preview set, --out, --header and
        // --icon have no effect and nothing is built.
        if (parser.isSet(previewOpt)) {
            if (!parser.isSet(bundleOpt))
                TobrinCore::fail("--preview needs --bundle");
            TobrinContent::writePreview(parser.value(bundleOpt), parser.value(previewOpt));
            return 0;
        }
        // Neither option has a default, so both are checked before any rendering starts.
        if (!parser.isSet(outOpt) || !parser.isSet(headerOpt))
            TobrinCore::fail("--out and --header are required");
        // The bundle comes before the icon; if it throws, no icon is written, while a failing icon
        // leaves the finished bundle and header in place.
        TobrinContent::writeBundle(parser.value(outOpt), parser.value(headerOpt), parser.value(ffmpegOpt));
        if (parser.isSet(iconOpt))
            TobrinContent::writeAppIcon(parser.value(iconOpt));
    } catch (const std::exception &e) {
        err << "tobrin-content: " << e.what() << Qt::endl;
        return 1;
    }
    return 0;
}
