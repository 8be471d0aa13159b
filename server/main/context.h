// The server's shared context built from its options: the log level, the users, TLS.
#pragma once

#include "main/options.h"
#include "session/context.h"

namespace qd {

// Fills `ctx` from `opts`. Returns -1 to go on, or the exit status when the server cannot start
// (the reason logged or printed).
int build_context(const Options& opts, ServerContext& ctx);

}  // namespace qd
