// A session's replies: built one at a time, then held while a batch of requests is answered and
// written together. Before the log-in each is written at once, as each step of the client waits
// for the reply to the one before. A write that fails breaks the outbox, which ends the session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "codec/reply.h"
#include "wire/channel.h"
#include "wire/frame.h"

namespace qd {

class Outbox {
  public:
    Outbox(Channel& channel, uint64_t session_id) : channel_(channel), id_(session_id) {}

    // From the log-in on: replies are held until flush.
    void hold() { holding_ = true; }
    // A reply built in place: start it, add its data, send it.
    Reply& start(const Frame& f, std::string_view code) {
        reply_.start(f.seq, code);
        return reply_;
    }
    void send(const Frame& f);
    void ok(const Frame& f, std::string_view data = {});
    void err(const Frame& f, const SqlError& e);
    // A row laid out already (its data in wire form), behind the held replies in one copy.
    void row(const Frame& f, const Reply& data);
    // Writes the replies held so far in one write. False when the connection failed.
    bool flush();

    bool empty() const { return out_.empty(); }
    // Held as much as one write should carry: the replies go out before the next request.
    bool full() const { return out_.size() >= FLUSH_BYTES; }
    bool broken() const { return broken_; }
    // The session goes on over a new connection (START), which has not failed.
    void mend() { broken_ = false; }

    // Where the next reply starts among those held; takes the held replies from `at` on away and
    // returns them (a run of statements whose commit failed is answered anew).
    size_t mark() const { return out_.size(); }
    std::string cut(size_t at);
    void put_back(const std::string& replies) { out_ += replies; }

    // Replies held for one write at most.
    static constexpr size_t FLUSH_BYTES = 128 * 1024;

  private:
    Channel& channel_;
    uint64_t id_;
    Reply reply_;
    std::string out_;  // replies of the current batch, not written yet
    bool holding_ = false;
    bool broken_ = false;
};

}  // namespace qd
