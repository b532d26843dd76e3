#include "software/buildsettings.h"
#include "updatehelper/updatehelper.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return TobrinSoftware::runUpdateHelper(
        application.arguments(), {TobrinSoftware::releaseSigningKeyBase64(), {}});
}
