/*
 * Runs the update helper on arguments copied before QCoreApplication, which may strip options it
 * recognises from argv.
 */
#include "software/buildsettings.h"
#include "updatehelper/updatehelper.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    const QStringList arguments = TobrinSoftware::rawArguments(argc, argv);
    QCoreApplication application(argc, argv);
    return TobrinSoftware::runUpdateHelper(arguments, {TobrinSoftware::releaseSigningKeyBase64(), {}, {}});
}
