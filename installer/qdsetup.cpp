// qdsetup: copies the Unix driver libraries from the current directory into a
// directory the user names. Talks on standard output, reads one answer from
// standard input, exits 0 after a successful installation and 1 after an abort.

#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

extern char** environ;

namespace {

constexpr const char* DEFAULT_DESTINATION = "/usr/local/lib";
constexpr const char* DRIVER_FILES[] = {"./qdodbc.a", "./qdodbcu.a"};
// The longest answer taken from standard input, line feed not counted.
constexpr size_t MAX_ANSWER = 255;

constexpr const char* TOO_LONG = "The path name you have specified was too long.\n";
constexpr const char* NOT_A_DIRECTORY =
    "A component used as a directory in pathname is not, in fact, a directory.\n";

struct DirectoryError {
    int number;
    const char* message;
};

constexpr DirectoryError DIRECTORY_ERRORS[] = {
    {EPERM, "The filesystem does not support the creation of directories in the given path.\n"},
    {ENOENT, "A directory component in pathname does not exist or is a dangling symbolic link.\n"},
    {EACCES,
     "The parent directory does not allow write permission to the process, or one of the directories in "
     "pathname did not allow search (execute) permission.\n"},
    {ENOTDIR, NOT_A_DIRECTORY},
    {ENOSPC,
     "The  device containing pathname has no room for the new directory or your disk quota is exhausted.\n"},
    {ENAMETOOLONG, TOO_LONG},
    {ELOOP, "Too many symbolic links were encountered in resolving pathname.\n"},
};

const char* directory_error_message(int number) {
    for (const auto& e : DIRECTORY_ERRORS)
        if (e.number == number) return e.message;
    return "Unknown error creating destination directory.\n";
}

int error(const char* message) {
    std::printf("%s", message);
    std::printf("** QD 6 ODBC Driver installation aborted! **\n");
    return 1;
}

bool file_readable(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

enum class Answer { READ, END_OF_INPUT, TOO_LONG };

// One line from standard input. Only a final line feed is dropped: a last line
// without one is taken whole. A line longer than the limit is refused rather than
// cut, so that nothing is installed into a path the user did not type.
Answer read_answer(std::string& line) {
    line.clear();
    for (;;) {
        int c = std::getchar();
        if (c == EOF) return line.empty() ? Answer::END_OF_INPUT : Answer::READ;
        if (c == '\n') return Answer::READ;
        if (line.size() == MAX_ANSWER) return Answer::TOO_LONG;
        line.push_back(static_cast<char>(c));
    }
}

// The destination as it will be used: created when missing, and a directory.
// Returns null when it is fit, else the message to abort with.
const char* prepare_destination(const std::string& destination) {
    if (mkdir(destination.c_str(), 0755) == 0) return nullptr;
    if (errno != EEXIST) return directory_error_message(errno);
    // Something is there already; cp would overwrite a file of that name and still
    // report success, so only a directory (or a link to one) will do.
    struct stat st {};
    if (stat(destination.c_str(), &st) != 0) return directory_error_message(errno);
    if (!S_ISDIR(st.st_mode)) return NOT_A_DIRECTORY;
    return nullptr;
}

// Runs cp with an argument vector: the destination reaches it as one argument, and
// "--" keeps a destination that begins with "-" from being read as an option.
bool copy_file(const char* source, const std::string& destination) {
    std::fflush(stdout);
    char cp[] = "cp";
    char end_of_options[] = "--";
    std::string src(source);
    std::string dst(destination);
    char* argv[] = {cp, end_of_options, src.data(), dst.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return false;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    std::printf("Welcome to the QD 6 Unix ODBC driver setup utility.\n");

    // The driver manager is only probed: the driver is usable without it here, so a
    // missing library is a warning and the installation goes on.
    if (void* odbc = dlopen("libodbc.so", RTLD_LAZY)) {
        dlclose(odbc);
    } else {
        std::printf("WARNING: ");
        std::printf("Could not find libodbc.so\n");
        std::printf("\tMake sure that you have installed unixODBC from https://www.unixodbc.org/.\n");
    }

    for (const char* file : DRIVER_FILES) {
        if (!file_readable(file)) {
            char message[128];
            std::snprintf(message, sizeof message, "Could not find %s in the current directory.\n", file);
            return error(message);
        }
    }

    std::printf("Where would you like to install the ODBC Driver? [%s] ", DEFAULT_DESTINATION);
    std::fflush(stdout);
    std::string destination;
    switch (read_answer(destination)) {
        case Answer::END_OF_INPUT:
            return error("\nNo answer was given (standard input ended); nothing was installed.\n");
        case Answer::TOO_LONG:
            return error(TOO_LONG);
        case Answer::READ:
            break;
    }
    if (destination.empty()) destination = DEFAULT_DESTINATION;

    if (const char* message = prepare_destination(destination)) return error(message);

    for (const char* file : DRIVER_FILES) {
        if (!copy_file(file, destination)) {
            char message[128];
            std::snprintf(message, sizeof message, "Copy of %s to destination failed.\n", file);
            return error(message);
        }
    }

    std::printf("Installation successful.\n");
    return 0;
}
