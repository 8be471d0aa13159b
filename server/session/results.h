// A session's open results by id: each with the reader connection it runs on and the driver's
// cursor over it. Which result a request's statement id field names, the "********" of a request
// that follows the one that opened it included.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>

#include "base/errors.h"
#include "session/cursor.h"
#include "storage/readers.h"
#include "storage/result.h"

namespace qd {

// The answer to a statement id that names no open result.
const SqlError& no_open_result();

struct OpenResult {
    int id = 0;
    std::unique_ptr<Result> result;
    sqlite3* reader = nullptr;  // borrowed from the pool, in a read transaction; null: none
    DriverCursor cursor;
};

class OpenResults {
  public:
    explicit OpenResults(ReaderPool& readers) : readers_(readers) {}
    ~OpenResults() { close_all(); }
    OpenResults(const OpenResults&) = delete;
    OpenResults& operator=(const OpenResults&) = delete;

    // A new request: the result the request before opened becomes the previous one.
    void next_request() {
        previous_ = opened_;
        opened_ = 0;
    }
    // Keeps `res` under the next free id, as the result of the request being answered, with the
    // cursor its description leaves. `reader`: its connection, given back when it closes.
    OpenResult& keep(std::unique_ptr<Result> res, sqlite3* reader);
    // The result an 8-character statement id field names; null when none does. `previous`: the
    // field "********" names the result opened by the request before this one.
    OpenResult* find(const char* field, bool previous = false);
    void close(int id);
    void close_all();
    // As many results open as a session may hold.
    bool full() const;

  private:
    ReaderPool& readers_;
    std::map<int, OpenResult> open_;
    int next_id_ = 0;
    int opened_ = 0;    // by the request being answered (0: none)
    int previous_ = 0;  // by the request before it
    // The last statement id field read, and its value: most requests name the result the one
    // before named.
    char field_[8] = {};
    int64_t value_ = 0;
    bool known_ = false;
};

}  // namespace qd
