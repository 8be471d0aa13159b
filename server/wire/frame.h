// Requests as they travel: a 40-byte header (sequence number, connection id, statement id, command,
// data length) and data, in text mode: every character of the driver (one byte, 0x00-0xFF) as
// UTF-8 (0x00 as C0 80), every length counting characters, not wire bytes. "ALIVEACK" may stand
// between requests.
#pragma once

#include <cstddef>
#include <string>

#include "net/conn.h"

namespace qd {

struct Frame {
    char seq[8];
    char conn[8];
    char stmt[8];
    char cmd[8];
    std::string data;
};

// What frame_extent saw of a whole request besides its extent.
struct FrameScan {
    size_t head_at = 0;   // where its header starts, after the "ALIVEACK"s before it
    size_t data_len = 0;  // its data's characters, when plain
    bool plain = false;   // a good header, and every byte up to its end below 0x80
};

// Bytes of the first whole request at the start of `p` (with the "ALIVEACK"s before it), decoded
// as read_frame_piecewise decodes them; 0 when more bytes are needed. A header whose length field
// is bad or over max_data counts as whole: the reader refuses it without reading further.
// `scan`, when given, receives what else the scan saw.
size_t frame_extent(const unsigned char* p, size_t n, size_t max_data, FrameScan* scan = nullptr);

enum class FrameStatus { Ok, Closed, Idle, Malformed };

// What a failed wait for the first byte of a request means, and `why`.
FrameStatus first_read_failed(Conn::Io io, std::string& why);

// Reads one request character by character as the bytes arrive; "ALIVEACK" between frames is
// consumed. idle_ms bounds the wait for the first byte (negative: no limit). `why` says what was
// wrong for Closed and Malformed.
FrameStatus read_frame_piecewise(Conn& conn, Frame& frame, int idle_ms, size_t max_data, std::string& why);

}  // namespace qd
