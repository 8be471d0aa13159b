/*
 * Parses users-file lines into entries of name, iteration count, salt and PBKDF2-HMAC-SHA256 hash,
 * checks log-ins against them, and makes new lines. load_file and load_default both add entries
 * through parse_line, which refuses a name matching an earlier one without regard to case. check
 * derives a hash from the offered password with the entry's salt and iterations, then compares it
 * with the stored hash.
 */
#include "auth/users.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>
#include <sys/stat.h>

#include <fstream>

namespace qd {

// Made with `qdserver --hash-password DEFAULTUSER`; the password is the driver's shipped default.
const char* const DEFAULT_USER_LINE =
    "DEFAULTUSER:pbkdf2-sha256:100000:2eece502ba16ab75dc285d8cefc3244b:"
    "c670264362dc1c76ad769434b8231cf117a925a5c32c4e4d03ac12fbeac92028";

namespace {

// SHA-256 output size. parse_line refuses any other hash length, so check can compare HASH_LEN
// bytes.
constexpr size_t HASH_LEN = 32;

// Reads two hex digits a byte, either case. Empty or odd-length text, or any other character,
// fails, possibly leaving out partly filled.
bool from_hex(const std::string& text, std::vector<unsigned char>& out) {
    if (text.size() % 2 != 0 || text.empty()) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (size_t k = 0; k < 2; ++k) {
            char c = text[i + k];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

std::string to_hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// True only when OpenSSL reports success. The sizes are narrowed to int as the call takes them.
bool derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out, size_t out_len) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             static_cast<int>(out_len), out) == 1;
}

// Keeps empty parts: "a::b" gives three. A name or hash with an extra ':' therefore yields more
// than five parts and is refused.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = line.find(sep, start);
        parts.push_back(line.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return parts;
}

}  // namespace

bool Users::parse_line(const std::string& raw, std::string& err, int line_number) {
    std::string line = raw;
    // Strips a CR left by CRLF line ends and trailing blanks, so a line of only blanks counts as
    // empty.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // Empty and comment lines succeed without adding an entry.
    if (first == std::string::npos || line[first] == '#') return true;
    line = line.substr(first);
    auto parts = split(line, ':');
    UserEntry e;
    if (parts.size() != 5 || parts[0].empty() || parts[1] != "pbkdf2-sha256") {
        err = "expected USER:pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX";
        return false;
    }
    e.user = parts[0];
    try {
        // stoi throws when there are no digits or the number is outside int. Either case becomes 0
        // and fails the check below. Text after leading digits is ignored: "5000x" reads as 5000.
        e.iterations = std::stoi(parts[2]);
    } catch (...) {
        e.iterations = 0;
    }
    if (e.iterations < 1 || !from_hex(parts[3], e.salt) || !from_hex(parts[4], e.hash) ||
        e.hash.size() != HASH_LEN) {
        err = "bad iteration count, salt or hash";
        return false;
    }
    if (e.iterations < MIN_ITERATIONS) {
        err =
            "iteration count " + std::to_string(e.iterations) + " is under " + std::to_string(MIN_ITERATIONS);
        return false;
    }
    for (const auto& other : entries_) {
        if (strcasecmp(other.user.c_str(), e.user.c_str()) == 0) {
            err = "user " + e.user + " has the name of user " + other.user + " on line " +
                  std::to_string(other.line) + " (names match without regard to case)";
            return false;
        }
    }
    e.line = line_number;
    entries_.push_back(std::move(e));
    return true;
}

bool Users::load_file(const std::string& path, std::string& err) {
    std::ifstream in(path);
    struct stat st {};
    if (!in || stat(path.c_str(), &st) != 0) {
        err = "cannot open users file " + path;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = "users file " + path + " is not a regular file";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        err = "users file " + path + " is writable by group or others; refused (chmod go-w)";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string why;
        // The first bad line stops the load. Entries from earlier lines stay in entries_.
        if (!parse_line(line, why, number)) {
            err = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

void Users::load_default() {
    std::string err;
    // The result is dropped. The fixed line is refused only when an entry of the same name, in any
    // case, is already loaded.
    parse_line(DEFAULT_USER_LINE, err);
}

bool Users::check(const std::string& user, const std::string& password) const {
    const UserEntry* found = nullptr;
    for (const auto& e : entries_) {
        if (strcasecmp(e.user.c_str(), user.c_str()) == 0 && e.user.size() == user.size()) {
            found = &e;
            break;
        }
    }
    // An unknown user costs the same derivation, so timing does not tell which names exist.
    static const std::vector<unsigned char> dummy_salt(16, 0x5A);
    // An unknown name still runs a full derivation with a fixed salt and 100000 iterations.
    const auto& salt = found ? found->salt : dummy_salt;
    int iterations = found ? found->iterations : 100000;
    unsigned char derived[HASH_LEN];
    if (!derive(password, salt, iterations, derived, sizeof derived)) return false;
    // Tested only after deriving, so known and unknown names do the same work.
    if (!found) return false;
    // CRYPTO_memcmp's time does not depend on where the bytes differ.
    return CRYPTO_memcmp(derived, found->hash.data(), HASH_LEN) == 0;
}

std::string make_user_line(const std::string& user, const std::string& password, int iterations) {
    // A ':' in the name would add a field that parse_line refuses. Counts under MIN_ITERATIONS are
    // refused for the same reason.
    if (user.empty() || user.find(':') != std::string::npos || iterations < MIN_ITERATIONS) return {};
    std::vector<unsigned char> salt(16);
    // A 16-byte salt from OpenSSL's generator. Failure yields an empty line, as any refusal does.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
    unsigned char derived[HASH_LEN];
    if (!derive(password, salt, iterations, derived, sizeof derived)) return {};
    return user + ":pbkdf2-sha256:" + std::to_string(iterations) + ":" + to_hex(salt.data(), salt.size()) +
           ":" + to_hex(derived, sizeof derived);
}

}  // namespace qd
