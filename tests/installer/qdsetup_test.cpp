// Runs the real qdsetup in temporary directories with its answer on standard input.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Copied by run into each child's environment, after the overrides.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The exact lines qdsetup writes to standard output. Tests compare whole outputs built from these
// pieces.
const std::string WELCOME = "Welcome to the QD 6 Unix ODBC driver setup utility.\n";
const std::string WARNING =
    "WARNING: Could not find libodbc.so\n"
    "\tMake sure that you have installed unixODBC from https://www.unixodbc.org/.\n";
const std::string PROMPT = "Where would you like to install the ODBC Driver? [/usr/local/lib] ";
const std::string SUCCESS = "Installation successful.\n";
const std::string ABORTED = "** QD 6 ODBC Driver installation aborted! **\n";

// The messages qdsetup prints for each failure reason when it cannot create the destination.
const std::string ENOENT_TEXT =
    "A directory component in pathname does not exist or is a dangling symbolic link.\n";
const std::string ENOTDIR_TEXT =
    "A component used as a directory in pathname is not, in fact, a directory.\n";
const std::string ELOOP_TEXT = "Too many symbolic links were encountered in resolving pathname.\n";
const std::string TOO_LONG = "The path name you have specified was too long.\n";

// Distinct contents, so that a test sees which file went where.
const std::string DRIVER_A = "driver library, ansi name\n";
const std::string DRIVER_U = "driver library, second name\n";

// mkdtemp replaces the six X characters in place and creates the directory. Failure throws, which
// fails the test that asked.
fs::path make_temp_dir(const std::string& prefix) {
    std::string name = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(name.data()))
        throw fs::filesystem_error("mkdtemp", name, std::error_code(errno, std::generic_category()));
    return name;
}

struct Result {
    // Stays -1 when the program could not be spawned at all.
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Spawns argv in cwd with input on standard input; extra_env entries ("NAME=value")
// replace the ones of the same name.
Result run(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input,
           const std::vector<std::string>& extra_env = {}) {
    // Standard input, output and error go through files in a scratch directory that is removed
    // before returning.
    fs::path scratch = make_temp_dir("qdsetup_io_");
    write_file(scratch / "in", input);

    // Overrides come first; an inherited entry is kept only when no override has the same name.
    // For example, an override "PATH=/x" drops the inherited PATH.
    std::vector<std::string> env_strings(extra_env);
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra_env) replaced |= x.substr(0, x.find('=')) == name;
        if (!replaced) env_strings.push_back(entry);
    }
    std::vector<char*> envp;
    // These pointers point into env_strings and arg_strings, which must stay alive until
    // posix_spawnp returns.
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings(args);
    std::vector<char*> argv;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order, so the child changes directory before its three standard
    // descriptors are opened on the scratch files.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, (scratch / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    Result r;
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        int status = 0;
        // Waits again when interrupted by a signal, so the status is never read before the child
        // has ended.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Reported like a shell does: the exit code, or 128 plus the signal number when the child
        // was killed.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read_file(scratch / "out");
        r.err = read_file(scratch / "err");
    } else {
        // On a spawn failure, only the reason is reported, and status stays -1.
        r.err = std::string("cannot run ") + args[0] + ": " + strerror(rc);
    }
    fs::remove_all(scratch);
    return r;
}

// Where this process finds libodbc.so, or "" when it cannot load it.
std::string driver_manager_path() {
    void* h = dlopen("libodbc.so", RTLD_LAZY);
    if (!h) return "";
    link_map* map = nullptr;
    std::string path;
    // The link map gives the path the library was loaded from. canonical resolves links, so the
    // path names the real file that a test can mount over.
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = fs::canonical(map->l_name);
    dlclose(h);
    return path;
}

// What qdsetup prints before it asks, given whether it can load the driver manager.
std::string header() {
    // Expects qdsetup to find or miss libodbc.so just as this process does.
    return WELCOME + (driver_manager_path().empty() ? WARNING : "");
}

// A private mount namespace, so that mounts made for a test never reach the machine.
// Empty when that is possible here; otherwise the reason it is not.
std::string sandbox_unavailable() {
    // A trial run of true in a new private mount namespace. Exit status 0 means the sandboxed
    // tests can run.
    Result r = run("/", {"unshare", "--mount", "--propagation", "private", "--", "true"}, "");
    if (r.status == 0) return "";
    return "cannot make a private mount namespace (unshare --mount): " + r.err;
}

// Exit status of a sandbox whose mount failed, told apart from qdsetup's own.
constexpr int MOUNT_FAILED = 97;

// Runs qdsetup in a private mount namespace after the shell command mount_command,
// which sees args as $1, $2, ...
Result run_sandboxed(const fs::path& cwd, const std::string& mount_command, std::vector<std::string> args,
                     const std::string& input) {
    // The shell script runs the mount command. If the mount fails, it exits with MOUNT_FAILED,
    // otherwise it execs $0, which is qdsetup. The args become $1 onward, feed only the mount
    // command, and are not passed to qdsetup. Private propagation keeps the mount inside this
    // namespace.
    std::vector<std::string> argv = {
        "unshare",
        "--mount",
        "--propagation",
        "private",
        "--",
        "sh",
        "-c",
        mount_command + " || exit " + std::to_string(MOUNT_FAILED) + "; exec \"$0\"",
        QDSETUP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(cwd, argv, input);
}

class QdSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        // With umask 022, a directory qdsetup creates gets mode 755, which one test checks.
        umask(022);
        root = make_temp_dir("qdsetup_test_");
        src = root / "src";
        // qdsetup looks for its two files in the current directory, so src holds them and is the
        // working directory of each run.
        fs::create_directory(src);
        write_file(src / "qdodbc.a", DRIVER_A);
        write_file(src / "qdodbcu.a", DRIVER_U);
    }
    void TearDown() override { fs::remove_all(root); }

    Result qdsetup(const std::string& answer, const std::vector<std::string>& extra_env = {}) {
        return run(src, {QDSETUP_PATH}, answer, extra_env);
    }

    void expect_installed(const fs::path& dir) {
        EXPECT_EQ(read_file(dir / "qdodbc.a"), DRIVER_A) << dir;
        EXPECT_EQ(read_file(dir / "qdodbcu.a"), DRIVER_U) << dir;
    }

    fs::path root, src;
};

TEST_F(QdSetup, MissingLibraryFilesAbortBeforeAsking) {
    struct Case {
        const char* present;
        const char* reported;
    };
    // When neither file is present, qdodbc.a is the one reported, so it is checked first. The
    // answer on input is never used, and no destination appears.
    const Case cases[] = {{nullptr, "./qdodbc.a"}, {"qdodbcu.a", "./qdodbc.a"}, {"qdodbc.a", "./qdodbcu.a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.present ? c.present : "neither file");
        fs::path dir = root / "empty";
        fs::create_directory(dir);
        if (c.present) fs::copy_file(src / c.present, dir / c.present);
        Result r = run(dir, {QDSETUP_PATH}, (root / "dest").string() + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  header() + "Could not find " + c.reported + " in the current directory.\n" + ABORTED);
        EXPECT_FALSE(fs::exists(root / "dest"));
        fs::remove_all(dir);
    }
}

// Answers that name a usable directory: both files end up in it.
TEST_F(QdSetup, InstallsIntoTheNamedDirectory) {
    // If any of these characters reached a shell, one of the touch commands would create INJECTED.
    // The check at the end looks for that file.
    const std::string shell_text = "a b; touch INJECTED $(touch INJECTED) `touch INJECTED` 'q\" & | > x";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::string answer;  // relative names are taken from the current directory (src)
        fs::path installed;  // where the files must be, relative to root
    };
    // Cases run in order against the same root. A relative answer resolves against src, and a link
    // answer must put the files in the link's target.
    const std::vector<Case> cases = {
        {"new directory", nullptr, "ROOT/new\n", "new"},
        {"existing directory", [](const fs::path& r) { fs::create_directory(r / "old"); }, "ROOT/old\n",
         "old"},
        {"link to a directory",
         [](const fs::path& r) {
             fs::create_directory(r / "target");
             fs::create_directory_symlink(r / "target", r / "link");
         },
         "ROOT/link\n", "target"},
        {"last line without a line feed", nullptr, "ROOT/noeol", "noeol"},
        {"blanks and shell characters", nullptr, "ROOT/" + shell_text + "\n", shell_text},
        {"name that looks like an option", nullptr, "-rf\n", "src/-rf"},
        {"255 characters", nullptr, std::string(255, 'n') + "\n", "src/" + std::string(255, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare(root);
        std::string answer = c.answer;
        // Replaces the whole "ROOT/" prefix with the temporary root.
        if (answer.starts_with("ROOT/")) answer = (root / answer.substr(5)).string();
        Result r = qdsetup(answer);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, header() + PROMPT + SUCCESS);
        expect_installed(root / c.installed);
    }
    // Only the directory qdsetup created itself is checked for mode 755.
    EXPECT_EQ(fs::status(root / "new").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    // Nothing of the answer was run as a command.
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_NE(e.path().filename(), "INJECTED") << e.path();
}

// Answers that cannot be installed into: the message, the aborted line, status 1.
TEST_F(QdSetup, RefusesUnusableDestinations) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::string answer;
        std::string message;
        std::vector<std::string> env;
        std::function<void(const fs::path&)> check;
    };
    const std::vector<Case> cases = {
        {"missing parent",
         nullptr,
         "ROOT/missing/child",
         ENOENT_TEXT,
         {},
         [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "missing")); }},
        {"file as a parent",
         [](const fs::path& r) { write_file(r / "file", "mine"); },
         "ROOT/file/child",
         ENOTDIR_TEXT,
         {},
         nullptr},
        {"existing file",
         [](const fs::path& r) { write_file(r / "file", "mine"); },
         "ROOT/file",
         ENOTDIR_TEXT,
         {},
         [](const fs::path& r) { EXPECT_EQ(read_file(r / "file"), "mine"); }},
        {"dangling link",
         [](const fs::path& r) { fs::create_symlink(r / "nowhere", r / "dangling"); },
         "ROOT/dangling",
         ENOENT_TEXT,
         {},
         [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "nowhere")); }},
        {"link loop",
         [](const fs::path& r) { fs::create_symlink(r / "loop", r / "loop"); },
         "ROOT/loop/child",
         ELOOP_TEXT,
         {},
         nullptr},
        {"256 characters",
         nullptr,
         std::string(256, 'n'),
         TOO_LONG,
         {},
         [](const fs::path& r) {
             // The relative 256-character answer would land in src, one past the 255 characters
             // accepted in the install test. Nothing may be created there.
             EXPECT_FALSE(fs::exists(r.parent_path() / "src" / std::string(255, 'n')));
         }},
        {"first copy fails",
         [](const fs::path& r) { fs::create_directories(r / "d" / "qdodbc.a"); },
         "ROOT/d",
         "Copy of ./qdodbc.a to destination failed.\n",
         {},
         [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "d" / "qdodbcu.a")); }},
        {"second copy fails",
         [](const fs::path& r) { fs::create_directories(r / "d" / "qdodbcu.a"); },
         "ROOT/d",
         "Copy of ./qdodbcu.a to destination failed.\n",
         {},
         // The first file stays installed.
         [](const fs::path& r) { EXPECT_EQ(read_file(r / "d" / "qdodbc.a"), DRIVER_A); }},
        {"cp cannot be run",
         [](const fs::path& r) { fs::create_directory(r / "nobin"); },
         "ROOT/d",
         "Copy of ./qdodbc.a to destination failed.\n",
         {"PATH=ROOT/nobin"},
         [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "d" / "qdodbc.a")); }},
    };
    const fs::path base = root / "case";
    // Replaces the four letters ROOT and keeps the slash: "ROOT/d" becomes base followed by "/d".
    auto expand = [&](std::string s) {
        if (auto at = s.find("ROOT/"); at != std::string::npos) s.replace(at, 4, base.string());
        return s;
    };
    // Each case gets a fresh base directory, which is removed afterwards, so cases cannot see each
    // other's files.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(base);
        if (c.prepare) c.prepare(base);
        std::vector<std::string> env;
        for (const auto& e : c.env) env.push_back(expand(e));
        Result r = qdsetup(expand(c.answer) + "\n", env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, header() + PROMPT + c.message + ABORTED);
        if (c.check) c.check(base);
        fs::remove_all(base);
    }
}

// The default directory is the machine's /usr/local/lib: these cases run in a
// private mount namespace with a temporary directory mounted over it.
TEST_F(QdSetup, DefaultDirectoryAndNoAnswer) {
    if (std::string why = sandbox_unavailable(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        std::string answer;
        std::string tail;
        bool installed;
    };
    // Enter takes the default directory. An empty input ends standard input at the prompt, which
    // prints a line feed before its message.
    const Case cases[] = {
        {"Enter", "\n", SUCCESS, true},
        {"end of input", "",
         "\nNo answer was given (standard input ended); nothing was installed.\n" + ABORTED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path fake = root / "usr_local_lib";
        fs::create_directory(fake);
        // Each case mounts a fresh empty directory over /usr/local/lib, so the machine's directory
        // is never touched.
        Result r = run_sandboxed(src, "mount --bind \"$1\" /usr/local/lib", {fake.string()}, c.answer);
        // A mount that failed returns MOUNT_FAILED, which is kept apart from qdsetup's statuses 0
        // and 1, and the test is skipped rather than failed.
        if (r.status == MOUNT_FAILED) GTEST_SKIP() << "cannot mount over /usr/local/lib: " << r.err;
        EXPECT_EQ(r.status, c.installed ? 0 : 1) << r.err;
        EXPECT_EQ(r.out, header() + PROMPT + c.tail);
        if (c.installed)
            expect_installed(fake);
        else
            EXPECT_TRUE(fs::is_empty(fake));
        fs::remove_all(fake);
    }
}

TEST_F(QdSetup, WarnsWithoutTheDriverManagerAndGoesOn) {
    const std::string answer = (root / "dest").string() + "\n";
    std::string library = driver_manager_path();
    Result r;
    // When this process cannot load the library either, a plain run already shows the warning.
    if (library.empty()) {
        r = qdsetup(answer);
    } else {
        // Make the library unloadable for qdsetup alone: an empty file over it.
        if (std::string why = sandbox_unavailable(); !why.empty()) GTEST_SKIP() << why;
        // Binding /dev/null over the canonical library file leaves an empty file there, so the
        // load fails inside the namespace only.
        r = run_sandboxed(src, "mount --bind /dev/null \"$1\"", {library}, answer);
        if (r.status == MOUNT_FAILED) GTEST_SKIP() << "cannot hide " << library << ": " << r.err;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    // Uses WARNING directly rather than header(), because the warning must appear even where this
    // process can load the library.
    EXPECT_EQ(r.out, WELCOME + WARNING + PROMPT + SUCCESS);
    expect_installed(root / "dest");
}

// Failures that need a file system of their own: a full one and a read-only one
// (an error without a message of its own).
TEST_F(QdSetup, DirectoryErrorsOfTheFileSystem) {
    if (std::string why = sandbox_unavailable(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* options;
        std::string message;
    };
    const Case cases[] = {
        {"nr_inodes=1",
         "The  device containing pathname has no room for the new directory or your disk quota is "
         "exhausted.\n"},
        {"ro", "Unknown error creating destination directory.\n"},
    };
    const fs::path mount_point = root / "fs";
    fs::create_directory(mount_point);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // Each run mounts its own tmpfs in its own namespace, so the shared mount point starts
        // empty for every case.
        Result r = run_sandboxed(src, "mount -t tmpfs -o \"$1\" tmpfs \"$2\"",
                                 {c.options, mount_point.string()}, (mount_point / "new").string() + "\n");
        if (r.status == MOUNT_FAILED) GTEST_SKIP() << "cannot mount a tmpfs: " << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, header() + PROMPT + c.message + ABORTED);
    }
}

}  // namespace
