// qdserver's request reading: frames from a byte stream in text mode (ALIVEACK between them,
// lengths that lie, truncated headers), then the tokens and the decimal fields of each request;
// and the test of whether a whole request is buffered, which must agree with what read_frame reads;
// and read_frame's step for a whole plain request, which must read what the character-by-character
// reader reads.
// Input: the bytes a client sends, as they arrive on the socket.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/numbers.h"
#include "net/conn.h"
#include "wire/channel.h"
#include "wire/frame.h"
#include "wire/tokens.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The client's form of a token (as the driver writes START and CONNECT arguments).
std::string quote_token(const std::string& value) {
    if (value.empty()) return "\"\"";
    std::string out;
    bool quoted = false;
    for (char c : value) {
        if (c == ' ' && !quoted) {
            out.push_back('"');
            quoted = true;
        }
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    if (quoted) out.push_back('"');
    return out;
}

// Short enough to sit in the socket buffer whole, so one thread can write it and read it back.
constexpr size_t INPUT_LIMIT = 60000;
constexpr size_t DATA_LIMIT = 1u << 20;

// The read end of a socket that holds `size` bytes and then the end of the stream; -1 on failure.
int stream_of(const uint8_t* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    int sndbuf = static_cast<int>(2 * INPUT_LIMIT);
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = write(fds[1], data + sent, size - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(fds[1]);
    return fds[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INPUT_LIMIT) return 0;
    int fd = stream_of(data, size);
    if (fd < 0) return 0;
    qd::Channel channel(std::make_unique<qd::Conn>(fd, "127.0.0.1"));
    qd::Frame frame;
    std::string why;

    // The first request: whole by the buffered test exactly when read_frame needs no byte beyond it.
    size_t extent = qd::frame_extent(data, size, DATA_LIMIT);
    if (extent > 0) {
        check(qd::frame_extent(data, extent - 1, DATA_LIMIT) == 0);
        int cut = stream_of(data, extent);
        if (cut >= 0) {
            qd::Channel alone(std::make_unique<qd::Conn>(cut, "127.0.0.1"));
            qd::FrameStatus st = alone.read_frame(frame, 0, DATA_LIMIT, why);
            check(st == qd::FrameStatus::Ok ||
                  (st == qd::FrameStatus::Malformed &&
                   (why == "bad data length field" || why == "request data too long")));
        }
    }

    int again = stream_of(data, size);
    if (again < 0) return 0;
    qd::Conn piecewise(again, "127.0.0.1");
    qd::Frame other;
    std::string other_why;
    for (int frames = 0; frames < 1000; ++frames) {
        qd::FrameStatus st = channel.read_frame(frame, 0, DATA_LIMIT, why);
        if (frames == 0 && st == qd::FrameStatus::Ok) check(extent > 0);
        check(qd::read_frame_piecewise(piecewise, other, 0, DATA_LIMIT, other_why) == st);
        if (st != qd::FrameStatus::Ok) break;
        check(memcmp(frame.seq, other.seq, 8) == 0 && memcmp(frame.conn, other.conn, 8) == 0 &&
              memcmp(frame.stmt, other.stmt, 8) == 0 && memcmp(frame.cmd, other.cmd, 8) == 0 &&
              frame.data == other.data);
        check(frame.data.size() <= DATA_LIMIT);
        int64_t value = 0;
        qd::parse_decimal(std::string_view(frame.stmt, 8), value);
        qd::parse_decimal(frame.data, value);

        std::vector<std::string> tokens = qd::parse_tokens(frame.data);
        // Tokens written the client's way come back as they were.
        std::string again;
        for (const auto& t : tokens) again += (again.empty() ? "" : " ") + quote_token(t);
        check(qd::parse_tokens(again) == tokens);
    }
    return 0;
}
