// The listener, the session threads and a clean stop.
#pragma once

#include "session/context.h"

namespace qd {

// Prepares the database (WAL), listens and serves until SIGINT or SIGTERM. Returns the exit status.
int run_server(ServerContext& ctx);

}  // namespace qd
