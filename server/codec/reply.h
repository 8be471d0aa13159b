// Replies as they travel: a 24-byte header (sequence number, reply code, data length) and data
// whose length counts the driver's characters, not the bytes on the wire.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qd {

// Most characters of data in one request or reply. The 8-digit length field would allow 99,999,999;
// 16 MiB bounds what one session makes the server hold while still carrying any value a client
// sends whole.
constexpr size_t MAX_FRAME_DATA = 16u << 20;

// Appends a whole reply whose data is already in wire form: `chars` characters, at most
// MAX_FRAME_DATA.
void append_reply(std::string& out, const char* seq8, std::string_view code, std::string_view wire,
                  size_t chars);

// A reply under construction: header, then data whose length in characters is counted.
class Reply {
  public:
    void start(const char* seq8, std::string_view code);
    void ascii(std::string_view s);   // characters below 0x80 only (not 0x00)
    void latin1(std::string_view s);  // any driver characters
    void blanks(size_t n);
    void right(std::string_view ascii, size_t width);  // right-aligned in `width` >= its size
    // A field of exactly `width` characters from UTF-8 text, padded with blanks. False when the
    // text is longer: the field then holds only its first `width` characters.
    bool utf8_field(const unsigned char* s, size_t n, size_t width);
    void raw(const char* wire, size_t wire_len, size_t chars);  // already encoded data
    void finish();                                              // writes the data length into the header
    void reserve(size_t bytes) { buf_.reserve(bytes); }
    void reset() {  // data only, no header (rows kept for later replies)
        buf_.clear();
        chars_ = 0;
    }
    const std::string& bytes() const { return buf_; }
    size_t chars() const { return chars_; }

  private:
    std::string buf_;
    size_t chars_ = 0;
};

}  // namespace qd
