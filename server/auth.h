// Users file: one user a line, "USER:pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX"; '#' starts a
// comment line. Passwords are never stored in the clear. User names compare without regard to
// ASCII case; passwords exactly, in constant time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qd {

struct UserEntry {
    std::string user;
    int iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

class Users {
  public:
    bool load_file(const std::string& path, std::string& err);
    bool parse_line(const std::string& line, std::string& err);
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
