// A session's connection as a stream of requests: which of them are already whole in the buffer,
// and reading the next one. The connection may be replaced (the session connection of a START).
#pragma once

#include <memory>
#include <string>

#include "net/conn.h"
#include "wire/frame.h"

namespace qd {

class Channel {
  public:
    explicit Channel(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}

    Conn& conn() { return *conn_; }
    const Conn& conn() const { return *conn_; }
    void replace(std::unique_ptr<Conn> next) {
        conn_ = std::move(next);
        scanned_ = false;
    }

    // Whether a whole request (or a header that fails at once) is already buffered, so that
    // read_frame would return without waiting.
    bool frame_buffered(size_t max_data) const { return buffered_extent(max_data) > 0; }
    // Reads one request: a whole plain one straight from the buffer (its fields are its bytes, as
    // almost every request is), anything else piecewise.
    FrameStatus read_frame(Frame& frame, int idle_ms, size_t max_data, std::string& why);

  private:
    // frame_extent of the buffered bytes, kept until they are consumed: the batch loop asks before
    // each request whether another is whole, and read_frame then takes it. More bytes arriving
    // behind a whole request do not change its extent.
    size_t buffered_extent(size_t max_data) const;
    // Takes the buffered request when it is whole and plain; false, with nothing consumed, otherwise.
    bool take_plain_frame(Frame& frame, size_t max_data);

    std::unique_ptr<Conn> conn_;
    mutable bool scanned_ = false;  // the last frame_extent found a whole request at the buffer's start
    mutable size_t scan_max_ = 0;
    mutable size_t scan_extent_ = 0;
    mutable FrameScan scan_{};
};

}  // namespace qd
