// Reply frames as they arrive on the connection's socket, read by server_exchange: the reply
// header (sequence, code, data length), the data, text mode's UTF-8 and what is left over.
// The other end of a socket pair plays the server: it holds the reply before the request is
// sent and closes its side, so every read ends. Nothing is written past the reply buffer;
// a well-formed frame comes back as it was framed, read to its last byte and no further.
// With the choice of a pipelined connection the same reply goes through the queues that
// keep several requests in flight (receive buffer, reply scan, sinks).
// Input: a byte of choices, then either the raw bytes of the reply or (well-formed) a byte
// choosing the reply code and the reply data.
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "protocol/internal.h"
#include "protocol/protocol.h"
#include "transport/transport.h"

namespace {
ConnHandle* connection() {
    static ConnHandle* conn = [] {
        SQLHANDLE env, dbc;
        if (SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env) != SQL_SUCCESS) __builtin_trap();
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) __builtin_trap();
        ConnHandle* c = static_cast<ConnHandle*>(dbc);
        std::memcpy(c->connection_id, "CONNFUZZ", 8);
        return c;
    }();
    return conn;
}

// Choices in the first byte.
constexpr uint8_t TEXT_MODE = 1, WELL_FORMED = 2, NO_REPLY_BUFFER = 0x20, STAMP_SEQUENCE = 0x40,
                  PIPELINED = 0x80;
constexpr int32_t capacities[] = {0, 1, 7, 24, 100, 513, 4096, 65536};
constexpr size_t INPUT_LIMIT = 30000;  // its text-mode form sits in the socket buffer whole

struct Code {
    const char* wire;
    int16_t kind;
};
constexpr Code codes[] = {{"OK      ", REPLY_OK},  {"OKTRUNC ", REPLY_OKTRUNC},  {"NONE    ", REPLY_NONE},
                          {"SET     ", REPLY_SET}, {"SQL20000", REPLY_SQL20000}, {"ERR42S02", REPLY_ERR}};

constexpr int GUARD = 16;
constexpr char FILL = '\x5A';

// The sequence field of the driver's next request: it counts every exchange of the process.
int32_t next_sequence = 1;

std::string field8(int64_t v) {
    char f[9];
    std::snprintf(f, sizeof f, "%8lld", static_cast<long long>(v));
    return f;
}

// Each byte as text mode sends it: ASCII as itself, NUL and the upper half in two bytes.
std::string to_wire(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b && b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > INPUT_LIMIT) return 0;
    const uint8_t choices = data[0];
    const bool text_mode = choices & TEXT_MODE;
    const bool well_formed = (choices & WELL_FORMED) && size >= 2;
    const int32_t capacity = capacities[(choices >> 2) & 7];
    const bool with_reply = !(choices & NO_REPLY_BUFFER);

    const std::string sequence = field8(next_sequence);
    std::string wire, payload;
    const Code* code = nullptr;
    if (well_formed) {
        code = &codes[data[1] % (sizeof codes / sizeof codes[0])];
        payload.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
        wire = sequence + code->wire + field8(static_cast<int64_t>(payload.size())) + payload;
        if (text_mode) wire = to_wire(wire);
    } else {
        wire.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
        if ((choices & STAMP_SEQUENCE) && wire.size() >= 8) wire.replace(0, 8, sequence);
    }

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
    const int server = fds[1];
    const int sndbuf = 1 << 20;
    setsockopt(server, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    const bool whole = write_all(server, wire);
    shutdown(server, SHUT_WR);

    ConnHandle* conn = connection();
    conn->socket = fds[0];
    conn->transport_flags = text_mode ? TRANSPORT_UTF8 : 0;
    conn->pipeline = (choices & PIPELINED) ? 8 : 1;
    std::vector<char> reply(static_cast<size_t>(capacity) + 2 * GUARD, FILL);
    int32_t reply_length = capacity;
    DiagArea diag{};
    int16_t kind;
    {
        DriverLock lock;
        kind = server_exchange(conn, nullptr, "GETROWN ", nullptr, 0, &diag,
                               with_reply ? reply.data() + GUARD : nullptr,
                               with_reply ? &reply_length : nullptr);
    }
    pipe_release(conn);
    conn->pipeline = 1;
    const bool still_open = conn->socket == fds[0];
    // Whether the driver left bytes of the reply unread (a peek that finds the end: none).
    char left;
    const bool unread = still_open && recv(fds[0], &left, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    if (still_open) close(fds[0]);
    conn->socket = 0;

    // The request: one bare frame with the expected sequence.
    char request[64];
    const ssize_t sent = recv(server, request, sizeof request, MSG_DONTWAIT);
    close(server);
    const std::string expected_request =
        sequence + "CONNFUZZ" + std::string(8, ' ') + "GETROWN " + "       0";
    if (sent != 40 || std::memcmp(request, expected_request.data(), 40) != 0) __builtin_trap();
    ++next_sequence;

    for (int i = 0; i < GUARD; ++i)
        if (reply[i] != FILL || reply[reply.size() - 1 - i] != FILL) __builtin_trap();
    switch (kind) {
        case REPLY_FAILED:
            if (diag.record_count == 0) __builtin_trap();
            break;
        case REPLY_ERR:
            if (diag.record_count == 0) __builtin_trap();
            [[fallthrough]];
        case REPLY_OK:
        case REPLY_OKTRUNC:
        case REPLY_NONE:
        case REPLY_SET:
        case REPLY_SQL20000:
            if (with_reply && reply_length < 0) __builtin_trap();
            if (!text_mode && kind != REPLY_ERR && kind != REPLY_SQL20000 && with_reply) {
                // The data delivered is the bytes after the 24-byte header.
                const size_t n = std::min<size_t>(capacity, reply_length);
                if (wire.size() < 24 + n || std::memcmp(reply.data() + GUARD, wire.data() + 24, n) != 0)
                    __builtin_trap();
            }
            break;
        default:
            __builtin_trap();
    }

    if (well_formed && whole) {
        if (kind != code->kind || unread || !still_open) __builtin_trap();
        if (with_reply && reply_length != static_cast<int32_t>(payload.size())) __builtin_trap();
        const size_t delivered = with_reply && kind != REPLY_ERR && kind != REPLY_SQL20000
                                     ? std::min<size_t>(capacity, payload.size())
                                     : 0;
        if (std::memcmp(reply.data() + GUARD, payload.data(), delivered) != 0) __builtin_trap();
        for (size_t i = GUARD + delivered; i < reply.size(); ++i)
            if (reply[i] != FILL) __builtin_trap();
        if (kind == REPLY_ERR && std::strcmp(diag.records[diag.record_count - 1].sqlstate, "42S02") != 0)
            __builtin_trap();
    }
    return 0;
}
