// The update helper for tests: the same logic with the tests' release key and
// short waits. Built into build/tests only, never installed.
// "$XDG_RUNTIME_DIR/tobrin-test-refused-copies" plays a kernel with
// vm.memfd_noexec=2: executable in-memory files are refused with EACCES (and
// with "all" in it, unnamed files as well).
#include "testreleasekey.h"
#include "updatehelper/updatehelper.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <sys/mman.h>

namespace {

TobrinSoftware::CopyCalls refusedCopies()
{
    QFile marker(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/tobrin-test-refused-copies"));
    if (!marker.open(QIODevice::ReadOnly))
        return {};
    TobrinSoftware::CopyCalls calls;
    calls.memfdCreate = [](const char *name, unsigned flags) {
        constexpr unsigned kExec = 0x0010;
        constexpr unsigned kNoExecSeal = 0x0008;
        if (flags & kExec) {
            errno = EACCES;
            return -1;
        }
        return ::memfd_create(name, flags | kNoExecSeal);
    };
    if (marker.readAll().trimmed() == "all") {
        calls.unnamedFile = [](int) {
            errno = EACCES;
            return -1;
        };
    }
    return calls;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList arguments = TobrinSoftware::rawArguments(argc, argv);
    QCoreApplication application(argc, argv);
    const TobrinSoftware::UpdateHelperOptions options{
        QByteArray::fromHex(TOBRIN_TEST_RELEASE_KEY_HEX).toBase64(), {5000, 5000, 10000}, refusedCopies()};
    return TobrinSoftware::runUpdateHelper(arguments, options);
}
