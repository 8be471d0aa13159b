// The fetch commands of a session: the GETROW family, which moves the driver's cursor over an
// open result and answers the row it lands on, and DISCARD, which closes a result.
#pragma once

#include "session/cursor.h"
#include "session/outbox.h"
#include "session/results.h"
#include "wire/frame.h"

namespace qd {

class Fetch {
  public:
    Fetch(Outbox& out, OpenResults& results) : out_(out), results_(results) {}

    // A statement id of "********" names the result the request before opened.
    void getrow(const Frame& f, Move move);
    void discard(const Frame& f);

  private:
    Outbox& out_;
    OpenResults& results_;
};

}  // namespace qd
