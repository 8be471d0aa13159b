// An error as a reply carries it to the client.
#pragma once

#include <string>

namespace qd {

struct SqlError {
    std::string state;    // five characters
    std::string message;  // sent to the client, never logged (it may quote values)
};

}  // namespace qd
