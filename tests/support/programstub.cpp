// Stands in for the program in update hand-off tests: as the running parent
// with "--wait" it waits until it is ended; started any other way it records
// its id, working folder, program and arguments in
// "$XDG_RUNTIME_DIR/program-stub-<pid>" and exits.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

bool writeWhole(const std::string &path, const std::string &text)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--wait") {
        for (;;)
            ::pause();
    }
    const char *folder = std::getenv("XDG_RUNTIME_DIR");
    char workingFolder[PATH_MAX];
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (!folder || !*folder || !::getcwd(workingFolder, sizeof workingFolder) || length <= 0)
        return 2;
    program[length] = '\0';

    std::string text = "pid=" + std::to_string(::getpid()) + "\ncwd=" + workingFolder + "\nexe=" + program
        + "\n";
    for (int i = 1; i < argc; ++i)
        text += std::string("arg=") + argv[i] + "\n";
    // Written aside under a name readers do not list, then renamed, so a
    // reader never sees half a record.
    const std::string name = "program-stub-" + std::to_string(::getpid());
    const std::string path = std::string(folder) + "/" + name;
    const std::string part = std::string(folder) + "/part-" + name;
    if (!writeWhole(part, text) || std::rename(part.c_str(), path.c_str()) != 0)
        return 3;
    return 0;
}
