// The users file: what is refused at start-up, with the line that says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "auth/users.h"

namespace qd {

namespace {

// make_user_line refuses counts below MIN_ITERATIONS. The helper therefore builds a valid line and
// replaces its ":1000:" field with the requested count.
std::string line_with_iterations(const std::string& user, int iterations) {
    std::string line = make_user_line(user, "pw", MIN_ITERATIONS);
    std::string from = ":" + std::to_string(MIN_ITERATIONS) + ":";
    return line.replace(line.find(from), from.size(), ":" + std::to_string(iterations) + ":");
}

}  // namespace

TEST(ServerUsersFile, RefusedFilesSayWhy) {
    const std::string alice = make_user_line("alice", "pw", MIN_ITERATIONS);
    const std::string bob = make_user_line("bob", "pw", MIN_ITERATIONS);
    ASSERT_FALSE(alice.empty());
    struct Case {
        std::string text;
        mode_t mode;
        std::string error;  // empty: loads
    };
    const Case cases[] = {
        {alice + "\n" + bob + "\n", 0600, ""},
        {alice + "\n", 0644, ""},  // others may read the hashes, not add a user
        {alice + "\n", 0620, "is writable by group or others"},
        {alice + "\n", 0602, "is writable by group or others"},
        {"# users\n" + line_with_iterations("carol", MIN_ITERATIONS - 1) + "\n", 0600,
         ":2: iteration count 999 is under 1000"},
        {line_with_iterations("carol", 1) + "\n", 0600, ":1: iteration count 1 is under 1000"},
        {alice + "\n#\n" + bob + "\n" + make_user_line("ALICE", "other", MIN_ITERATIONS) + "\n", 0600,
         ":4: user ALICE has the name of user alice on line 1"},
    };
    std::string dir = std::filesystem::temp_directory_path() / "qdserver-users-XXXXXX";
    // mkdtemp replaces the XXXXXX in place with a unique new directory, which is removed at the
    // end.
    ASSERT_TRUE(mkdtemp(dir.data()));
    std::string path = dir + "/users";
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.text;
        // chmod sets the exact mode regardless of the umask the file was created with.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        Users users;
        std::string err;
        bool loaded = users.load_file(path, err);
        EXPECT_EQ(loaded, c.error.empty()) << c.text << err;
        if (!c.error.empty()) {
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        }
        if (loaded) {
            // Every file that loads contains alice, so checking "ALICE" shows that name lookup
            // ignores case.
            EXPECT_TRUE(users.check("ALICE", "pw"));
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(ServerUsersFile, HashLinesNeedEnoughIterations) {
    // A line below the minimum count cannot even be made, while one at the minimum parses.
    EXPECT_TRUE(make_user_line("alice", "pw", MIN_ITERATIONS - 1).empty());
    Users users;
    std::string err;
    EXPECT_TRUE(users.parse_line(make_user_line("alice", "pw", MIN_ITERATIONS), err)) << err;
}

}  // namespace qd
