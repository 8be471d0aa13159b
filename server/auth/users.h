// Users file: one user a line, "USER:pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX"; '#' starts a
// comment line. Passwords are never stored in the clear. User names compare without regard to
// ASCII case; passwords exactly, in constant time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qd {

// Fewer PBKDF2 iterations than this make a stolen users file cheap to guess from.
constexpr int MIN_ITERATIONS = 1000;

struct UserEntry {
    std::string user;
    int line = 0;  // in the users file, for messages
    int iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

class Users {
  public:
    // Refuses a file that group or others may write (anyone who can add a line can log in), an
    // iteration count under MIN_ITERATIONS, and a name that repeats another one but for case
    // (names match without regard to case, so the second could never log in).
    bool load_file(const std::string& path, std::string& err);
    bool parse_line(const std::string& line, std::string& err, int line_number = 0);
    void load_default();  // admits DEFAULTUSER with the driver's shipped default password
    bool check(const std::string& user, const std::string& password) const;
    size_t size() const { return entries_.size(); }

  private:
    std::vector<UserEntry> entries_;
};

// Makes a users-file line with a fresh random salt; empty on failure.
std::string make_user_line(const std::string& user, const std::string& password, int iterations);

// The line built into the server: DEFAULTUSER and the driver's default password.
extern const char* const DEFAULT_USER_LINE;

}  // namespace qd
