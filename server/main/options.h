// qdserver's command line: what it asks for, read before anything is set up.
#pragma once

#include <string>

#include "session/context.h"

namespace qd {

struct Options {
    Config config;
    std::string log_level = "info";
    std::string hash_user;  // --hash-password: print a users-file line and exit
    int iterations = 100000;
};

// Parses the command line into `out`. Returns -1 to go on, or the exit status when the server is
// not to start (help printed, an option refused).
int parse_options(int argc, char** argv, Options& out);

}  // namespace qd
