#include "wire/channel.h"

#include <cstring>

namespace qd {

size_t Channel::buffered_extent(size_t max_data) const {
    if (scanned_ && scan_max_ == max_data) return scan_extent_;
    scan_extent_ = frame_extent(conn_->data(), conn_->size(), max_data, &scan_);
    scan_max_ = max_data;
    scanned_ = scan_extent_ > 0;  // a part of a request may grow into a whole one
    return scan_extent_;
}

bool Channel::take_plain_frame(Frame& frame, size_t max_data) {
    size_t extent = buffered_extent(max_data);
    if (extent == 0 || !scan_.plain) return false;
    const unsigned char* head = conn_->data() + scan_.head_at;
    memcpy(frame.seq, head, 8);
    memcpy(frame.conn, head + 8, 8);
    memcpy(frame.stmt, head + 16, 8);
    memcpy(frame.cmd, head + 24, 8);
    frame.data.assign(reinterpret_cast<const char*>(head + 40), scan_.data_len);
    conn_->consume(extent);
    scanned_ = false;
    return true;
}

FrameStatus Channel::read_frame(Frame& frame, int idle_ms, size_t max_data, std::string& why) {
    if (take_plain_frame(frame, max_data)) return FrameStatus::Ok;
    // The first read, as the piecewise reader makes it, most often brings the whole request.
    Conn::Io io = conn_->await_input(idle_ms);
    if (io != Conn::Io::Ok) return first_read_failed(io, why);
    if (take_plain_frame(frame, max_data)) return FrameStatus::Ok;
    scanned_ = false;
    return read_frame_piecewise(*conn_, frame, idle_ms, max_data, why);
}

}  // namespace qd
