// The update helper for tests: the same logic with the tests' release key and
// short waits. Built into build/tests only, never installed.
#include "testreleasekey.h"
#include "updatehelper/updatehelper.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    const QStringList arguments = TobrinSoftware::rawArguments(argc, argv);
    QCoreApplication application(argc, argv);
    const TobrinSoftware::UpdateHelperOptions options{
        QByteArray::fromHex(TOBRIN_TEST_RELEASE_KEY_HEX).toBase64(), {5000, 5000, 10000}};
    return TobrinSoftware::runUpdateHelper(arguments, options);
}
