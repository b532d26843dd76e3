#pragma once

#include "app/shellinfo.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

// The --bundle option of the offscreen bench programs: the built-in bundle
// beside the program unless another folder is named.
inline QCommandLineOption bundleOption()
{
    return QCommandLineOption(QStringLiteral("bundle"), QStringLiteral("The built-in bundle folder."),
                              QStringLiteral("folder"));
}

inline QString bundleFolder(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    return parser.isSet(option) ? parser.value(option)
                                : QCoreApplication::applicationDirPath() + u'/' + TobrinApp::kBundleFolder;
}
