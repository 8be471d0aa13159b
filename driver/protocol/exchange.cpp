// The framed request/reply exchange: the only code that frames, sends and reads
// requests and replies.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

#include "core/heap.h"
#include "core/unicode.h"
#include "protocol/internal.h"
#include "transport/transport.h"

namespace {
constexpr int32_t HEADER_SIZE = 40;
constexpr int32_t REPLY_HEADER_SIZE = 24;
constexpr int32_t INLINE_DATA = 513;
constexpr int32_t FIRST_READ = 544;
constexpr int32_t PIECE = 553;
constexpr int32_t MAX_ERROR_TEXT = 552;
constexpr int32_t SEND_LIMIT = 30;
constexpr int32_t DRAIN_TIMEOUT = 3;
// A server that keeps sending after a protocol failure past this much is not going to
// give a clean stream back: the connection is closed instead.
constexpr int64_t DRAIN_LIMIT = 1 << 20;

// One request counter for the process, shared by every connection, and its 8-byte field
// kept by counting in place, which costs less than formatting every request's number afresh.
// Both are guarded by a spin flag held for those few instructions only.
std::atomic_flag sequence_busy = ATOMIC_FLAG_INIT;
int32_t sequence_counter = 0;
char sequence_text[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', '0'};

// Writes n consecutive numbers into the fields at field, field + stride, ...
[[gnu::always_inline]] inline void next_sequences(char* field, int32_t n, int32_t stride) {
    while (sequence_busy.test_and_set(std::memory_order_acquire)) {
    }
    for (int32_t k = 0; k < n; ++k, field += stride) {
        if (++sequence_counter >= 100000000) {
            sequence_counter = 1;
            format_decimal_field(sequence_counter, sequence_text, 8);
        } else {
            int i = 7;
            while (sequence_text[i] == '9')
                sequence_text[i--] = '0';  // stops: the counter has at most 8 digits
            sequence_text[i] = sequence_text[i] == ' ' ? '1' : static_cast<char>(sequence_text[i] + 1);
        }
        std::memcpy(field, sequence_text, 8);
    }
    sequence_busy.clear(std::memory_order_release);
}
[[gnu::always_inline]] inline void next_sequence(char* field) {
    next_sequences(field, 1, 0);
}

// The reply's length field: right-aligned digits; anything else goes the general way.
int parse_length_field(const char* field, int32_t* value) {
    uint64_t w;
    std::memcpy(&w, field, 8);
    const uint64_t other = w ^ 0x2020202020202020ULL;  // non-zero bytes where there is no blank
    if (!other) {
        *value = 0;
        return 0;
    }
    int i = std::endian::native == std::endian::little ? std::countr_zero(other) >> 3
                                                       : std::countl_zero(other) >> 3;
    int32_t v = 0;
    for (; i < 8; ++i) {
        unsigned d = static_cast<unsigned>(static_cast<unsigned char>(field[i])) - '0';
        if (d > 9) return parse_decimal_field(field, 8, value);
        v = v * 10 + static_cast<int32_t>(d);
    }
    *value = v;
    return 0;
}

struct ReplyCode {
    const char* code;
    ReplyKind kind;
};
constexpr ReplyCode reply_codes[] = {
    {"OK      ", REPLY_OK},  {"OKTRUNC ", REPLY_OKTRUNC},  {"NONE    ", REPLY_NONE},
    {"SET     ", REPLY_SET}, {"SQL20000", REPLY_SQL20000},
};

ReplyKind classify(const char* code) {
    for (const ReplyCode& r : reply_codes)
        if (std::memcmp(code, r.code, 8) == 0) return r.kind;
    if (std::memcmp(code, "ERR", 3) == 0) return REPLY_ERR;
    return REPLY_FAILED;
}

const char* detail() {
    return transport_error[0] ? transport_error : nullptr;
}

// Reads that fill the reply one piece at a time, each bounded by what is left of the
// reply's time limit.
struct ReplyReader {
    ConnHandle* conn;
    int64_t deadline_ms;         // negative = wait without limit
    const DiagCode* on_timeout;  // what a time-out is reported as; null: a lost link

    static int64_t now_ms() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    }
    ReplyReader(ConnHandle* c, int32_t timeout, const DiagCode* timeout_code)
        : conn(c), deadline_ms(timeout < 0 ? -1 : now_ms() + timeout * 1000LL), on_timeout(timeout_code) {}

    // Records a read that failed (n: its result, 0 = timed out). A time-out leaves the
    // stream somewhere inside a reply that may still come: the socket is closed. Either
    // way the connection is dead.
    void lost(int32_t n, DiagArea* diag) {
        if (n == 0 && on_timeout) {
            diag_add(diag, *on_timeout);
            fail_connection_socket(conn);
            return;
        }
        // The peer is gone; the socket stays, and every later exchange fails alike.
        diag_add(diag, diag::server_disconnected, detail());
        conn->connection_dead = SQL_CD_TRUE;
    }

    int32_t read(char* buffer, int32_t size) {
        int32_t timeout = -1;
        if (deadline_ms >= 0) {
            int64_t left = deadline_ms - now_ms();
            if (left <= 0) {
                std::snprintf(transport_error, sizeof transport_error, "receive timed out");
                return 0;
            }
            timeout = static_cast<int32_t>((left + 999) / 1000);
        }
        return tcp_recv(conn->socket, buffer, size, conn->transport_flags, timeout);
    }
};

// Empties whatever the server still sends so the next exchange starts on a clean stream.
void drain(ConnHandle* conn) {
    char piece[PIECE];
    int64_t total = 0;
    const int32_t flags = conn->transport_flags & ~TRANSPORT_UTF8;
    for (int32_t n; (n = tcp_recv(conn->socket, piece, PIECE, flags, DRAIN_TIMEOUT)) > 0;) {
        total += n;
        if (total > DRAIN_LIMIT) {
            fail_connection_socket(conn);
            return;
        }
    }
}

// Where a reply's characters end. The length field counts characters, and in text mode
// each arrives as one UTF-8 sequence whose length its lead byte gives; counting them is the
// only way to know where the reply stops.
struct CharCount {
    int64_t total;        // characters the reply announced
    int64_t begun = 0;    // characters whose lead byte has arrived
    int32_t pending = 0;  // bytes the last begun character still needs
    bool text_mode;

    bool complete() const { return begun == total && pending == 0; }
    // The most bytes a read may ask for without taking any of what follows the reply.
    int64_t safe() const { return total - begun + pending; }
    // Counts n bytes and returns how many of them belong to the reply.
    int32_t feed(const unsigned char* p, int32_t n) {
        if (!text_mode) {
            const int64_t take = std::min<int64_t>(n, total - begun);
            begun += take;
            return static_cast<int32_t>(take);
        }
        int32_t i = 0;
        while (i < n) {
            if (pending > 0) {
                const int32_t take = std::min(pending, n - i);
                pending -= take;
                i += take;
                continue;
            }
            if (begun == total) break;
            const int32_t left = static_cast<int32_t>(std::min<int64_t>(n - i, total - begun));
            const int32_t plain = text_ascii_prefix(p + i, left);
            begun += plain;
            i += plain;
            if (plain == left) continue;
            pending = utf8_wire_length(p[i]) - 1;
            ++begun;
            ++i;
        }
        return i;
    }
};

// Receives the reply's data after the header into dest (capacity bytes). keep: the bytes
// as they came, whole characters only; otherwise one byte per character, its Latin-1 form
// or "?" when Latin-1 lacks it, for the callers that parse descriptions, counts and names.
// What does not fit is read and dropped, unless area_of is given: then dest is that
// connection's exchange area, grown by the bytes that arrive, and a reply is never cut.
// Returns the bytes stored, -1 when a read failed, RECEIVE_OVER_LIMIT when the area would
// pass EXCHANGE_LIMIT (the rest is left unread), RECEIVE_NO_MEMORY when it could not grow
// (the rest read and dropped).
constexpr int32_t RECEIVE_OVER_LIMIT = -2;
constexpr int32_t RECEIVE_NO_MEMORY = -3;
[[gnu::noinline]] int32_t receive_data(ReplyReader& r, CharCount& count, const char* early,
                                       int32_t early_count, char* dest, int32_t capacity, bool keep,
                                       ConnHandle* area_of, DiagArea* diag) {
    int32_t used = 0;
    unsigned char seq[4];
    int32_t seq_have = 0, seq_need = 0;
    bool over = false, starved = false;
    // Makes room for more bytes after used in the growable area; false when it cannot.
    auto make_room = [&](int64_t more) {
        if (!area_of || starved || over || !dest) return false;
        if (int64_t{used} + more > EXCHANGE_LIMIT) {
            if (used >= EXCHANGE_LIMIT) {
                over = true;
                return false;
            }
            more = EXCHANGE_LIMIT - used;
        }
        if (!exchange_area_reserve(area_of, static_cast<int32_t>(used + more))) {
            starved = true;
            return false;
        }
        dest = area_of->exchange_area;
        capacity = area_of->exchange_capacity;
        return true;
    };
    // Stores the bytes in p (already counted) by the chosen form.
    auto store = [&](const unsigned char* p, int32_t n) {
        if (keep) {
            if (n > capacity - used) make_room(n);
            if (n > capacity - used && area_of && !starved) over = true;
            const int32_t room = std::min(n, capacity - used);
            if (room > 0) std::memcpy(dest + used, p, room);
            used += room > 0 ? room : 0;
            return;
        }
        for (int32_t i = 0; i < n; ++i) {
            if (seq_need == 0) {
                seq_need = count.text_mode ? utf8_wire_length(p[i]) : 1;
                seq_have = 0;
            }
            seq[seq_have++] = p[i];
            if (seq_have < seq_need) continue;
            seq_need = 0;
            if (used >= capacity) continue;
            unsigned char c = seq[0];
            if (seq_have > 1) {
                const CodePoint cp = utf8_decode_wire(seq, static_cast<size_t>(seq_have));
                c = cp.length == static_cast<size_t>(seq_have) && cp.value <= 0xFF
                        ? static_cast<unsigned char>(cp.value)
                        : '?';
            }
            dest[used++] = static_cast<char>(c);
        }
    };
    const auto* first = reinterpret_cast<const unsigned char*>(early);
    store(first, count.feed(first, early_count));
    char piece[PIECE];
    while (!count.complete() && !over) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(count.safe(), INT32_MAX));
        if (keep && used == capacity) make_room(want);
        if (over) break;
        // Straight into dest while it has room and the bytes stay as they are.
        const bool direct = keep && used < capacity;
        char* at = direct ? dest + used : piece;
        const int32_t n = r.read(at, direct ? std::min(want, capacity - used) : std::min(want, PIECE));
        if (n <= 0) {
            r.lost(n, diag);
            return -1;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(at);
        const int32_t counted = count.feed(bytes, n);
        if (direct)
            used += counted;
        else
            store(bytes, counted);
    }
    if (over) return RECEIVE_OVER_LIMIT;
    if (starved) return RECEIVE_NO_MEMORY;
    if (keep && used == capacity && used > 0 && count.text_mode) {
        // A character cut by the capacity is dropped whole.
        int32_t start = used - 1;
        while (start > 0 && used - start < 4 && (static_cast<unsigned char>(dest[start]) & 0xC0) == 0x80)
            --start;
        if (start + utf8_wire_length(static_cast<unsigned char>(dest[start])) > used) used = start;
    }
    return used;
}

// Zero when the eight bytes at p are all 0x01 to 0x7F, which text mode sends unchanged.
uint64_t odd_bytes(const char* p) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    uint64_t w;
    std::memcpy(&w, p, 8);
    return (w | ((w - ones) & ~w)) & highs;  // high bit set where a byte is 0 or >= 0x80
}

// Whether a request can be sent at all: a connection without a server cannot, nor data
// past the exchange limit. A missing data pointer or a negative length means no data.
[[gnu::always_inline]] inline bool request_acceptable(const ConnHandle* conn, const char* data,
                                                      int32_t* data_length, DiagArea* diag) {
    if (conn->socket == 0) {
        diag_add(diag, diag::driver_type_connection);
        return false;
    }
    if (!data || *data_length < 0) *data_length = 0;
    if (*data_length > EXCHANGE_LIMIT) {
        diag_addf(diag, diag::program_limit, "request longer than %d bytes", EXCHANGE_LIMIT);
        return false;
    }
    return true;
}

// The request header after its sequence field: connection, statement, command and the data's
// length, which counts the characters text mode sends (the bytes, for plain text).
[[gnu::always_inline]] inline void fill_header(const ConnHandle* conn, char* frame, const char* statement_id,
                                               const char* command, const char* data, int32_t data_length) {
    std::memcpy(frame + 8, conn->connection_id, 8);
    std::memcpy(frame + 16, statement_id ? statement_id : NO_STATEMENT_ID, 8);
    std::memcpy(frame + 24, command, 8);
    if (data_length == 0)
        std::memcpy(frame + 32, "       0", 8);
    else if (!(conn->transport_flags & TRANSPORT_UTF8))
        format_decimal_field(data_length, frame + 32, 8);
    else
        format_decimal_field(tcp_text_chars(data, data_length), frame + 32, 8);
}

// Sends the frame; -1 with a record when it did not leave whole. A frame torn half way
// would make the server read the next request as the rest of this one, so its socket is
// closed.
int send_frame(ConnHandle* conn, char* frame, const char* data, int32_t data_length, DiagArea* diag,
               int32_t reply_timeout) {
    const int64_t sock = conn->socket;
    const int32_t send_timeout = reply_timeout > 0 && reply_timeout < SEND_LIMIT ? reply_timeout : SEND_LIMIT;
    int32_t flags = conn->transport_flags;
    bool sent_any = false;
    // A frame without data is the header alone, whose sequence and length fields are digits
    // and blanks: when the other three fields are plain ASCII too, text mode has nothing to
    // encode and the transport need not look at the bytes again.
    if (data_length == 0 && !(odd_bytes(frame + 8) | odd_bytes(frame + 16) | odd_bytes(frame + 24)))
        flags &= ~TRANSPORT_UTF8;
    if (data_length <= INLINE_DATA) {
        if (data_length) std::memcpy(frame + HEADER_SIZE, data, data_length);
        int32_t total = HEADER_SIZE + data_length;
        if (tcp_send(sock, frame, total, flags, send_timeout, &sent_any) != total) {
            diag_add(diag, diag::write_failed, detail(), 0);
            if (sent_any) fail_connection_socket(conn);
            return -1;
        }
        return 0;
    }
    if (tcp_send(sock, frame, HEADER_SIZE, flags, send_timeout, &sent_any) != HEADER_SIZE) {
        diag_add(diag, diag::write_failed, detail(), 0);
        if (sent_any) fail_connection_socket(conn);
        return -1;
    }
    if (tcp_send(sock, data, data_length, flags, send_timeout) != data_length) {
        diag_add(diag, diag::write_failed, detail(), 1);
        fail_connection_socket(conn);
        return -1;
    }
    return 0;
}
}  // namespace

namespace {
// The reply's data after its header (head): the ERR text recorded, or the data delivered
// into reply, or with grow into the connection's exchange area. early holds the bytes that
// came with the header; the rest is read through reader.
[[gnu::always_inline]] inline int16_t deliver_reply(ConnHandle* conn, const char* head, int32_t announced,
                                                    ReplyKind kind, ReplyReader& reader, const char* early,
                                                    int32_t early_count, DiagArea* diag, char* reply,
                                                    int32_t* reply_length, bool grow, int32_t* reply_bytes) {
    int32_t capacity = 0;
    bool starved = false;  // the area could not take the reply: it is read and dropped
    if (grow && kind != REPLY_ERR && kind != REPLY_SQL20000) {
        if (announced > EXCHANGE_LIMIT) {
            // Reading it would take the stream through data nobody can keep.
            diag_addf(diag, diag::reply_too_long, "reply of %d characters, the limit is %d bytes", announced,
                      EXCHANGE_LIMIT);
            fail_connection_socket(conn);
            return REPLY_FAILED;
        }
        // At least a byte per character; a text reply may need more, grown as it comes.
        if (!exchange_area_reserve(conn, announced)) {
            diag_add(diag, diag::no_memory);
            starved = true;
        } else {
            reply = conn->exchange_area;
            capacity = conn->exchange_capacity;
        }
    } else if (reply && reply_length) {
        capacity = *reply_length < 0 ? 0 : *reply_length;
    }
    if (reply_length) *reply_length = announced;
    if (reply_bytes) *reply_bytes = 0;

    CharCount count{announced, 0, 0, (conn->transport_flags & TRANSPORT_UTF8) != 0};
    if (kind == REPLY_ERR) {
        char text[MAX_ERROR_TEXT + 1];
        const int32_t n =
            receive_data(reader, count, early, early_count, text, MAX_ERROR_TEXT, false, nullptr, diag);
        if (n < 0) return REPLY_FAILED;
        text[n] = '\0';
        char sqlstate[6];
        std::memcpy(sqlstate, head + 11, 5);
        sqlstate[5] = '\0';
        diag_add(diag, sqlstate, text);
        return kind;
    }
    const bool deliver = kind != REPLY_SQL20000 && reply;
    if (!deliver) capacity = 0;
    int32_t n;
    // Nearly every reply came whole with its header and is plain ASCII: one character per
    // byte, the same in both forms.
    if (early_count >= announced &&
        (!count.text_mode ||
         text_ascii_prefix(reinterpret_cast<const unsigned char*>(early), announced) == announced)) {
        n = announced < capacity ? announced : capacity;
        if (n > 0) std::memcpy(reply, early, n);
    } else {
        n = receive_data(reader, count, early, early_count, deliver ? reply : nullptr, capacity,
                         reply_bytes != nullptr, grow && deliver ? conn : nullptr, diag);
        if (n == RECEIVE_OVER_LIMIT) {
            // The rest of it cannot be kept, and the stream stands inside it.
            diag_addf(diag, diag::reply_too_long, "reply of more than %d bytes", EXCHANGE_LIMIT);
            fail_connection_socket(conn);
            return REPLY_FAILED;
        }
        if (n == RECEIVE_NO_MEMORY) diag_add(diag, diag::no_memory);
        if (n < 0) return REPLY_FAILED;
    }
    if (starved) return REPLY_FAILED;
    if (reply_bytes) *reply_bytes = n;
    return kind;
}

}  // namespace

namespace {
// One framed request and its reply. With grow, the reply data is read whole into the
// connection's exchange area, grown by the bytes that arrive up to EXCHANGE_LIMIT; else at
// most the capacity *reply_length gives is delivered into reply and the rest read and
// dropped. reply_bytes as for server_exchange.
int16_t exchange(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
                 int32_t data_length, DiagArea* diag, char* reply, int32_t* reply_length, bool grow,
                 int32_t reply_timeout, const DiagCode* on_timeout, int32_t* reply_bytes) {
    if (!request_acceptable(conn, data, &data_length, diag)) return REPLY_FAILED;
    char frame[HEADER_SIZE + INLINE_DATA];
    next_sequence(frame);
    fill_header(conn, frame, statement_id, command, data, data_length);
    if (send_frame(conn, frame, data, data_length, diag, reply_timeout) != 0) return REPLY_FAILED;

    ReplyReader reader(conn, reply_timeout, on_timeout);
    char head[FIRST_READ];
    int32_t got = 0;
    while (got < REPLY_HEADER_SIZE) {
        int32_t n = reader.read(head + got, FIRST_READ - got);
        if (n <= 0) {
            reader.lost(n, diag);
            return REPLY_FAILED;
        }
        got += n;
    }
    if (std::memcmp(head, frame, 8) != 0) {
        diag_add(diag, diag::sync_error);
        drain(conn);
        return REPLY_FAILED;
    }
    int32_t announced = 0;
    if (parse_length_field(head + 16, &announced) != 0 || announced < 0) {
        diag_add(diag, diag::invalid_data_length);
        drain(conn);
        return REPLY_FAILED;
    }
    const ReplyKind kind = classify(head + 8);
    if (kind == REPLY_FAILED) {
        diag_add(diag, diag::unknown_reply_code);
        drain(conn);
        return REPLY_FAILED;
    }
    return deliver_reply(conn, head, announced, kind, reader, head + REPLY_HEADER_SIZE,
                         got - REPLY_HEADER_SIZE, diag, reply, reply_length, grow, reply_bytes);
}
// The limit of the call in progress: a statement's query time-out or the connection time-out.
const DiagCode* timeout_code(const ConnHandle* conn) {
    return conn->call_is_statement ? &diag::query_timeout : &diag::connection_timeout;
}
int32_t call_limit(const ConnHandle* conn) {
    return conn->call_timeout > 0 ? conn->call_timeout : -1;
}
}  // namespace

// Pipelined requests (Pipeline above 1): requests are framed into the connection's send
// queue, several leave in one send, and replies are read in order from a receive buffer
// that takes whatever has arrived. Each request in flight names where its reply goes, so
// that a reply read while the driver waits for a later one reaches its own owner.
namespace {
constexpr int32_t PIPE_READ = 65536;
constexpr int32_t PIPE_SEND = 4096;
// Queued requests past this size are sent before another is added: large parameter sets posted
// together would otherwise pile up toward the queue's limit.
constexpr int32_t PIPE_SEND_BATCH = 256 * 1024;
// The receive buffer holds one whole reply: its characters may take up to four bytes.
constexpr int64_t PIPE_IN_LIMIT = int64_t{EXCHANGE_LIMIT} * 4 + REPLY_HEADER_SIZE;
// A read-ahead entry: kind, data bytes, characters and the SQLSTATE of an error, then the bytes.
struct RowHead {
    int16_t kind;
    char sqlstate[6];
    int32_t bytes;
    int32_t chars;
};

// Grows a heap buffer to hold need bytes (doubling); false when it cannot.
bool reserve_bytes(char*& buffer, int32_t& capacity, int64_t need, int32_t first, int64_t limit) {
    if (buffer && need <= capacity) return true;
    if (need > limit) return false;
    int64_t grown = capacity > 0 ? capacity : first;
    while (grown < need) grown *= 2;
    if (grown > limit) grown = limit;
    char* p = buffer ? static_cast<char*>(heap_realloc(buffer, static_cast<int32_t>(grown), false))
                     : static_cast<char*>(heap_alloc(static_cast<int32_t>(grown), false));
    if (!p) return false;
    buffer = p;
    capacity = static_cast<int32_t>(grown);
    return true;
}

Pipe* pipe_of(ConnHandle* conn) {
    if (conn->pipe) return conn->pipe;
    auto* p = static_cast<Pipe*>(heap_alloc(sizeof(Pipe), true));
    if (!p) return nullptr;
    p->capacity = conn->pipeline;
    p->entries =
        static_cast<PipeEntry*>(heap_alloc(static_cast<int32_t>(sizeof(PipeEntry)) * p->capacity, true));
    if (!p->entries) {
        heap_free(p);
        return nullptr;
    }
    conn->pipe = p;
    return p;
}

ReadAhead* read_ahead_of(StmtHandle* s) {
    if (!s->read_ahead) s->read_ahead = static_cast<ReadAhead*>(heap_alloc(sizeof(ReadAhead), true));
    return s->read_ahead;
}

PipeEntry& oldest(Pipe* p) {
    return p->entries[p->first];
}

void pop_entry(Pipe* p) {
    p->first = (p->first + 1) % p->capacity;
    --p->count;
}

// A row request that will not be answered.
void row_request_gone(const PipeEntry& e, bool broken) {
    if ((e.sink != SINK_ROW && e.sink != SINK_FIRST_ROW) || !e.owner || !e.owner->read_ahead) return;
    ReadAhead* ra = e.owner->read_ahead;
    if (ra->in_flight > 0) --ra->in_flight;
    if (e.sink == SINK_FIRST_ROW) ra->first_row = false;
    if (broken)
        ra->broken = true;
    else if (ra->requested > 0)
        --ra->requested;  // it never left: no reply will be counted for it
}

// Everything in flight is lost (the stream failed or was given up): each owner of a row
// request learns it when it looks for its row, and nothing waits for a reply any more.
void lose_all(ConnHandle* conn) {
    Pipe* p = conn->pipe;
    if (!p) return;
    while (p->count > 0) {
        row_request_gone(oldest(p), true);
        pop_entry(p);
    }
    p->first = 0;
    p->out_length = 0;
    p->in_start = p->in_end = 0;
    p->scan_bytes = 0;
    p->scan_begun = 0;
    p->scan_pending = 0;
    p->follow_owner = nullptr;
    p->out_frames = 0;
}

// Sends the queued frames in one send. A send that left part of them would make the server
// read a torn frame: the socket is closed and everything in flight lost. One that left
// nothing takes back the requests it carried.
int pipe_flush(ConnHandle* conn, Pipe* p, DiagArea* diag) {
    if (p->out_length == 0) return 0;
    const int32_t out_frames = p->out_frames;
    p->out_frames = 0;
    const int32_t limit = call_limit(conn);
    const int32_t send_timeout = limit > 0 && limit < SEND_LIMIT ? limit : SEND_LIMIT;
    int32_t flags = conn->transport_flags;
    // Frames of plain ASCII are what text mode would send anyway.
    if (!p->out_text) flags &= ~TRANSPORT_UTF8;
    bool sent_any = false;
    const int32_t total = p->out_length;
    p->out_length = 0;
    p->out_text = false;
    if (conn->socket > 0 && tcp_send(conn->socket, p->out, total, flags, send_timeout, &sent_any) == total)
        return 0;
    diag_add(diag, diag::write_failed, detail(), 0);
    if (sent_any || conn->socket <= 0) {
        fail_connection_socket(conn);
        lose_all(conn);
        return -1;
    }
    // The newest out_frames requests never left.
    for (int32_t i = 0; i < out_frames && p->count > 0; ++i) {
        const int32_t last = (p->first + p->count - 1) % p->capacity;
        row_request_gone(p->entries[last], false);
        --p->count;
    }
    return -1;
}

// Reads more bytes into the receive buffer, making room first. -1 when the read failed
// (recorded, connection failed) or the reply cannot fit.
int pipe_read_more(ConnHandle* conn, Pipe* p, ReplyReader& reader, DiagArea* diag) {
    if (p->in_end == p->in_capacity && p->in_start > 0) {
        std::memmove(p->in, p->in + p->in_start, p->in_end - p->in_start);
        p->in_end -= p->in_start;
        p->in_start = 0;
    }
    if (p->in_end == p->in_capacity || !p->in) {
        if (!reserve_bytes(p->in, p->in_capacity, int64_t{p->in_capacity} + 1, PIPE_READ, PIPE_IN_LIMIT)) {
            diag_addf(diag, diag::reply_too_long, "reply of more than %d bytes", EXCHANGE_LIMIT);
            fail_connection_socket(conn);
            lose_all(conn);
            return -1;
        }
    }
    const int32_t n = reader.read(p->in + p->in_end, p->in_capacity - p->in_end);
    if (n <= 0) {
        reader.lost(n, diag);
        conn->connection_dead = SQL_CD_TRUE;
        lose_all(conn);
        return -1;
    }
    p->in_end += n;
    return 0;
}

// Makes the oldest reply in flight complete in the receive buffer. Its whole length in
// bytes, -1 when the connection failed, -2 on a protocol failure (recorded; everything in
// flight lost, the stream drained as the alternating exchange does).
int32_t pipe_next_reply(ConnHandle* conn, Pipe* p, ReplyReader& reader, DiagArea* diag, int32_t* announced,
                        ReplyKind* kind) {
    while (p->in_end - p->in_start < REPLY_HEADER_SIZE)
        if (pipe_read_more(conn, p, reader, diag) < 0) return -1;
    const char* head = p->in + p->in_start;
    const DiagCode* broken = nullptr;
    if (std::memcmp(head, oldest(p).sequence, 8) != 0)
        broken = &diag::sync_error;
    else if (parse_length_field(head + 16, announced) != 0 || *announced < 0)
        broken = &diag::invalid_data_length;
    else if ((*kind = classify(head + 8)) == REPLY_FAILED)
        broken = &diag::unknown_reply_code;
    if (broken) {
        diag_add(diag, *broken);
        lose_all(conn);
        drain(conn);
        return -2;
    }
    if (*announced > EXCHANGE_LIMIT && *kind != REPLY_ERR) {
        diag_addf(diag, diag::reply_too_long, "reply of %d characters, the limit is %d bytes", *announced,
                  EXCHANGE_LIMIT);
        fail_connection_socket(conn);
        lose_all(conn);
        return -1;
    }
    CharCount count{*announced, p->scan_begun, p->scan_pending,
                    (conn->transport_flags & TRANSPORT_UTF8) != 0};
    for (;;) {
        const int32_t at = p->in_start + REPLY_HEADER_SIZE + p->scan_bytes;
        p->scan_bytes += count.feed(reinterpret_cast<const unsigned char*>(p->in) + at, p->in_end - at);
        if (count.complete()) break;
        p->scan_begun = count.begun;
        p->scan_pending = count.pending;
        if (pipe_read_more(conn, p, reader, diag) < 0) return -1;
    }
    const int32_t total = REPLY_HEADER_SIZE + p->scan_bytes;
    p->scan_bytes = 0;
    p->scan_begun = 0;
    p->scan_pending = 0;
    return total;
}

// Appends an entry to the statement's rows read ahead; false when memory ran out.
bool push_row(ReadAhead* ra, int16_t kind, const char* sqlstate, const char* data, int32_t bytes,
              int32_t chars) {
    const int32_t need = static_cast<int32_t>(sizeof(RowHead)) + bytes;
    if (ra->head == ra->tail) ra->head = ra->tail = 0;
    if (ra->tail + need > ra->capacity && ra->head > 0) {
        std::memmove(ra->data, ra->data + ra->head, ra->tail - ra->head);
        ra->tail -= ra->head;
        ra->head = 0;
    }
    if (!reserve_bytes(ra->data, ra->capacity, int64_t{ra->tail} + need, 1024, INT32_MAX)) return false;
    RowHead h{kind, {}, bytes, chars};
    if (sqlstate) std::memcpy(h.sqlstate, sqlstate, 5);
    std::memcpy(ra->data + ra->tail, &h, sizeof h);
    if (bytes > 0) std::memcpy(ra->data + ra->tail + sizeof h, data, bytes);
    ra->tail += need;
    return true;
}

// The reply of a row request, kept for the statement until the application reaches it.
void sink_row(const PipeEntry& e, ReplyKind kind, const char* head, int32_t announced, const char* data,
              int32_t bytes, ReplyReader& reader, ConnHandle* conn) {
    StmtHandle* s = e.owner;
    ReadAhead* ra = s ? s->read_ahead : nullptr;
    if (!ra) return;
    if (ra->in_flight > 0) --ra->in_flight;
    if (e.sink == SINK_FIRST_ROW) {
        ra->first_row = false;
        // Only a row or the end of the result counts; anything else means the request
        // before it opened no result, or the server does not know the convention.
        if (kind != REPLY_OK && kind != REPLY_SQL20000) {
            --ra->requested;
            return;
        }
    }
    bool stored;
    if (kind == REPLY_ERR) {
        char text[MAX_ERROR_TEXT + 1];
        CharCount count{announced, 0, 0, (conn->transport_flags & TRANSPORT_UTF8) != 0};
        const int32_t n =
            receive_data(reader, count, data, bytes, text, MAX_ERROR_TEXT, false, nullptr, nullptr);
        stored = push_row(ra, kind, head + 11, text, n < 0 ? 0 : n, 0);
    } else {
        if (kind == REPLY_SQL20000) ra->ended = true;
        const bool row = kind == REPLY_OK;
        stored = push_row(ra, kind, nullptr, data, row ? bytes : 0, row ? announced : 0);
    }
    if (!stored) ra->broken = true;
}

// Reads the oldest reply in flight and hands it to its sink. For the caller's own request
// it is delivered as the alternating exchange delivers it and its kind returned; for any
// other, REPLY_NONE. REPLY_FAILED when the connection failed (recorded in diag).
int16_t pipe_take_one(ConnHandle* conn, Pipe* p, DiagArea* diag, char* reply, int32_t* reply_length,
                      bool grow, int32_t* reply_bytes) {
    ReplyReader reader(conn, call_limit(conn), timeout_code(conn));
    int32_t announced = 0;
    ReplyKind kind = REPLY_FAILED;
    const int32_t total = pipe_next_reply(conn, p, reader, diag, &announced, &kind);
    if (total < 0) return REPLY_FAILED;
    const PipeEntry e = oldest(p);
    pop_entry(p);
    const char* head = p->in + p->in_start;
    int16_t result = REPLY_NONE;
    if (e.sink == SINK_CALLER)
        result = deliver_reply(conn, head, announced, kind, reader, head + REPLY_HEADER_SIZE,
                               total - REPLY_HEADER_SIZE, diag, reply, reply_length, grow, reply_bytes);
    else if (e.sink != SINK_DROP)
        sink_row(e, kind, head, announced, head + REPLY_HEADER_SIZE, total - REPLY_HEADER_SIZE, reader, conn);
    // DISCARD's reply and those of forgotten requests: an error in them has nobody to go to.
    p->in_start += total;
    if (p->in_start == p->in_end) p->in_start = p->in_end = 0;
    return e.sink == SINK_CALLER ? result : static_cast<int16_t>(REPLY_NONE);
}

// Frames one request into the send queue. With the pipeline full, the oldest replies are
// taken first. 0, or -1 with a record.
int pipe_post(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
              int32_t data_length, PipeSink sink, StmtHandle* owner, DiagArea* diag) {
    Pipe* p = pipe_of(conn);
    if (!p) {
        diag_add(diag, diag::no_memory);
        return -1;
    }
    while (p->count >= p->capacity) {
        if (pipe_flush(conn, p, diag) < 0) return -1;
        if (pipe_take_one(conn, p, diag, nullptr, nullptr, false, nullptr) == REPLY_FAILED) return -1;
    }
    if (p->out_length > 0 && int64_t{p->out_length} + HEADER_SIZE + data_length > PIPE_SEND_BATCH &&
        pipe_flush(conn, p, diag) < 0)
        return -1;
    if (!reserve_bytes(p->out, p->out_capacity, int64_t{p->out_length} + HEADER_SIZE + data_length, PIPE_SEND,
                       int64_t{EXCHANGE_LIMIT} + HEADER_SIZE * 2 * MAX_PIPELINE)) {
        diag_add(diag, diag::no_memory);
        return -1;
    }
    char* frame = p->out + p->out_length;
    PipeEntry& e = p->entries[(p->first + p->count) % p->capacity];
    next_sequence(frame);
    std::memcpy(e.sequence, frame, 8);
    fill_header(conn, frame, statement_id, command, data, data_length);
    if (data_length) std::memcpy(frame + HEADER_SIZE, data, data_length);
    if (odd_bytes(frame + 8) | odd_bytes(frame + 16) | odd_bytes(frame + 24) ||
        text_ascii_prefix(reinterpret_cast<const unsigned char*>(data), data_length) != data_length)
        p->out_text = true;
    p->out_length += HEADER_SIZE + data_length;
    e.sink = sink;
    e.owner = owner;
    ++p->count;
    ++p->out_frames;
    if ((sink == SINK_ROW || sink == SINK_FIRST_ROW) && owner && owner->read_ahead) {
        ++owner->read_ahead->in_flight;
        ++owner->read_ahead->requested;
        if (sink == SINK_FIRST_ROW) owner->read_ahead->first_row = true;
    }
    return 0;
}

// A request whose reply nobody awaits, sent at once.
int post_and_send(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
                  int32_t data_length, DiagArea* diag) {
    if (pipe_post(conn, statement_id, command, data, data_length, SINK_DROP, nullptr, diag) < 0) return -1;
    return pipe_flush(conn, conn->pipe, diag);
}

// Frames n row requests for s at once and sends them: one reservation, one hold of the
// sequence counter and one send for the lot. 0, or -1 with a record.
int pipe_post_rows(ConnHandle* conn, Pipe* p, StmtHandle* s, int64_t n, DiagArea* diag) {
    ReadAhead* ra = s->read_ahead;
    char header[HEADER_SIZE];
    std::memcpy(header + 8, conn->connection_id, 8);
    std::memcpy(header + 16, s->server_statement_id, 8);
    std::memcpy(header + 24, "GETROWN        0", 16);
    const bool text = odd_bytes(header + 8) | odd_bytes(header + 16);
    while (n > 0) {
        const int32_t room = p->capacity - p->count;
        if (room == 0) {
            // Full: the oldest reply is taken first.
            if (pipe_post(conn, s->server_statement_id, "GETROWN ", nullptr, 0, SINK_ROW, s, diag) < 0)
                return -1;
            --n;
            continue;
        }
        const int32_t k = static_cast<int32_t>(std::min<int64_t>(n, room));
        if (!reserve_bytes(p->out, p->out_capacity, int64_t{p->out_length} + int64_t{HEADER_SIZE} * k,
                           PIPE_SEND, int64_t{EXCHANGE_LIMIT} + HEADER_SIZE * 2 * MAX_PIPELINE)) {
            diag_add(diag, diag::no_memory);
            return -1;
        }
        char* frames = p->out + p->out_length;
        next_sequences(frames, k, HEADER_SIZE);
        int32_t at = (p->first + p->count) % p->capacity;
        for (int32_t i = 0; i < k; ++i) {
            char* frame = frames + i * HEADER_SIZE;
            std::memcpy(frame + 8, header + 8, HEADER_SIZE - 8);
            PipeEntry& e = p->entries[at];
            std::memcpy(e.sequence, frame, 8);
            e.sink = SINK_ROW;
            e.owner = s;
            if (++at == p->capacity) at = 0;
        }
        p->out_length += HEADER_SIZE * k;
        p->out_text |= text;
        p->count += k;
        p->out_frames += k;
        ra->in_flight += k;
        ra->requested += k;
        n -= k;
    }
    return pipe_flush(conn, p, diag);
}

// The reply to the oldest request in flight, when it is a row s asked for and there is
// nothing queued before it: served straight from the receive buffer. 1 with the row, 0
// when the reply went the ordinary way, -1 when the connection failed.
int take_own_row(ConnHandle* conn, Pipe* p, StmtHandle* s, DiagArea* diag, const char** row, int32_t* bytes,
                 int32_t* chars) {
    ReplyReader reader(conn, call_limit(conn), timeout_code(conn));
    int32_t announced = 0;
    ReplyKind kind = REPLY_FAILED;
    const int32_t total = pipe_next_reply(conn, p, reader, diag, &announced, &kind);
    if (total < 0) return -1;
    const PipeEntry e = oldest(p);
    pop_entry(p);
    const char* head = p->in + p->in_start;
    // The bytes stay where they are until the next read, and the caller copies them first.
    p->in_start += total;
    if (p->in_start == p->in_end) p->in_start = p->in_end = 0;
    if (kind == REPLY_OK) {
        ReadAhead* ra = s->read_ahead;
        --ra->in_flight;
        ++ra->delivered;
        *row = head + REPLY_HEADER_SIZE;
        *bytes = total - REPLY_HEADER_SIZE;
        *chars = announced;
        return 1;
    }
    sink_row(e, kind, head, announced, head + REPLY_HEADER_SIZE, total - REPLY_HEADER_SIZE, reader, conn);
    return 0;
}

// The statement id that asks for the result the request just before opened.
constexpr char PREVIOUS_RESULT[8] = {'*', '*', '*', '*', '*', '*', '*', '*'};

// server_exchange on a pipelined connection: older replies first, each to its owner.
[[gnu::noinline]] int16_t pipe_exchange(ConnHandle* conn, const char* statement_id, const char* command,
                                        const char* data, int32_t data_length, DiagArea* diag, char* reply,
                                        int32_t* reply_length, bool grow, int32_t* reply_bytes) {
    if (!request_acceptable(conn, data, &data_length, diag)) return REPLY_FAILED;
    if (pipe_post(conn, statement_id, command, data, data_length, SINK_CALLER, nullptr, diag) < 0)
        return REPLY_FAILED;
    Pipe* p = conn->pipe;
    const int32_t mine = p->count;  // replies to take until ours
    if (StmtHandle* follow = p->follow_owner) {
        p->follow_owner = nullptr;
        if (p->count < p->capacity && read_ahead_of(follow))
            pipe_post(conn, PREVIOUS_RESULT, "GETROWN ", nullptr, 0, SINK_FIRST_ROW, follow, diag);
    }
    if (pipe_flush(conn, p, diag) < 0) return REPLY_FAILED;
    for (int32_t i = 1; i < mine; ++i)
        if (pipe_take_one(conn, p, diag, nullptr, nullptr, false, nullptr) == REPLY_FAILED)
            return REPLY_FAILED;
    return pipe_take_one(conn, p, diag, reply, reply_length, grow, reply_bytes);
}

// Takes every reply in flight (before an exchange that must find the stream quiet).
int pipe_settle(ConnHandle* conn, DiagArea* diag) {
    Pipe* p = conn->pipe;
    if (!p || p->count == 0) return 0;
    if (pipe_flush(conn, p, diag) < 0) return -1;
    while (p->count > 0)
        if (pipe_take_one(conn, p, diag, nullptr, nullptr, false, nullptr) == REPLY_FAILED) return -1;
    return 0;
}
}  // namespace

void pipe_lose_all(ConnHandle* conn) {
    lose_all(conn);
}

void pipe_release(ConnHandle* conn) {
    if (Pipe* p = conn->pipe) {
        lose_all(conn);
        heap_free(p->out);
        heap_free(p->in);
        heap_free(p->entries);
        heap_free(p);
        conn->pipe = nullptr;
    }
}

void request_first_row(StmtHandle* s) {
    ConnHandle* conn = s->connection;
    if (conn->pipeline > 1 && pipe_of(conn) && read_ahead_of(s)) conn->pipe->follow_owner = s;
}

int read_ahead_next(StmtHandle* s, DiagArea* diag, const char** row, int32_t* bytes, int32_t* chars) {
    ConnHandle* conn = s->connection;
    ReadAhead* ra = read_ahead_of(s);
    Pipe* p = pipe_of(conn);
    if (!ra || !p) {
        diag_add(diag, diag::no_memory);
        return -1;
    }
    for (;;) {
        // Replies taken and not yet reached by the application.
        const int64_t queued = ra->requested - ra->delivered - ra->in_flight;
        if (!ra->ended && !ra->broken && ra->in_flight + queued <= ra->window / 2) {
            if (ra->window == 0) ra->window = 1;
            int64_t n = ra->window - ra->in_flight - queued;
            if (!(s->state & STMT_COUNT_UNKNOWN) && s->row_count >= 0)
                n = std::min<int64_t>(n, int64_t{s->row_count} - s->row_position - ra->in_flight - queued);
            if (n > 0 && pipe_post_rows(conn, p, s, n, diag) < 0) return -1;
            ra->window = std::min(ra->window * 2, conn->pipeline);
        }
        if (ra->head < ra->tail) break;
        if (ra->broken) {
            diag_add(diag, diag::server_disconnected, "the connection failed while the row was on its way");
            return -1;
        }
        // The end was reached, or the known count: nothing is on its way.
        if (ra->in_flight == 0) return 0;
        if (oldest(p).owner == s && oldest(p).sink == SINK_ROW) {
            const int got = take_own_row(conn, p, s, diag, row, bytes, chars);
            if (got != 0) return got;
            continue;
        }
        if (pipe_take_one(conn, p, diag, nullptr, nullptr, false, nullptr) == REPLY_FAILED) return -1;
    }
    RowHead h;
    std::memcpy(&h, ra->data + ra->head, sizeof h);
    const char* data = ra->data + ra->head + sizeof h;
    ra->head += static_cast<int32_t>(sizeof h) + h.bytes;
    ++ra->delivered;
    if (h.kind == REPLY_OK) {
        *row = data;
        *bytes = h.bytes;
        *chars = h.chars;
        return 1;
    }
    if (h.kind == REPLY_SQL20000) return 0;
    if (h.kind == REPLY_ERR) {
        char sqlstate[6];
        std::memcpy(sqlstate, h.sqlstate, 5);
        sqlstate[5] = '\0';
        char text[MAX_ERROR_TEXT + 1];
        std::memcpy(text, data, h.bytes);
        text[h.bytes] = '\0';
        diag_add(diag, sqlstate, text);
    }
    return -1;
}

int read_ahead_restore(StmtHandle* s, DiagArea* diag) {
    if (s->cursor_parked_at) [[unlikely]] {
        // A rowset left the server's cursor on its last row: back on the application's row.
        s->cursor_parked_at = 0;
        stmt_forget_read_ahead(s);
        if (!(s->state & STMT_OPEN_RESULT)) return 0;
        char data[24];
        const int32_t n = std::snprintf(data, sizeof data, "%d", s->row_position);
        ConnHandle* conn = s->connection;
        if (conn->pipeline > 1) return post_and_send(conn, s->server_statement_id, "GETROWA ", data, n, diag);
        const int16_t reply =
            server_exchange(conn, s->server_statement_id, "GETROWA ", data, n, diag, nullptr, nullptr);
        return reply == REPLY_OK || reply == REPLY_SQL20000 ? 0 : -1;
    }
    ReadAhead* ra = s->read_ahead;
    if (!ra || (ra->requested == ra->delivered && ra->in_flight == 0)) {
        stmt_forget_read_ahead(s);
        return 0;
    }
    const bool moved = ra->requested > 0;
    stmt_forget_read_ahead(s);
    if (!moved || !(s->state & STMT_OPEN_RESULT)) return 0;
    char data[24];
    const int32_t n = std::snprintf(data, sizeof data, "%d", s->row_position);
    return post_and_send(s->connection, s->server_statement_id, "GETROWA ", data, n, diag);
}

int16_t exchange_bounded(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
                         int32_t data_length, DiagArea* diag, char* reply, int32_t* reply_length,
                         int32_t reply_timeout, const DiagCode* on_timeout, int32_t* reply_bytes) {
    // The session's own exchanges find the stream quiet: whatever is in flight is taken first.
    if (conn->pipe && conn->pipe->count > 0) pipe_settle(conn, nullptr);
    return exchange(conn, statement_id, command, data, data_length, diag, reply, reply_length, false,
                    reply_timeout, on_timeout, reply_bytes);
}

int16_t server_exchange(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
                        int32_t data_length, DiagArea* diag, char* reply, int32_t* reply_length,
                        int32_t* reply_bytes) {
    if (conn->pipeline > 1) [[unlikely]]
        return pipe_exchange(conn, statement_id, command, data, data_length, diag, reply, reply_length, false,
                             reply_bytes);
    return exchange(conn, statement_id, command, data, data_length, diag, reply, reply_length, false,
                    call_limit(conn), timeout_code(conn), reply_bytes);
}

namespace {
// server_exchange_area on a pipelined connection, kept out of the alternating path.
[[gnu::noinline]] int16_t pipe_exchange_area(ConnHandle* conn, const char* statement_id, const char* command,
                                             const char* data, int32_t data_length, DiagArea* diag,
                                             int32_t* reply_length, int32_t* reply_chars) {
    int32_t chars = 0, bytes = 0;
    const int16_t kind = pipe_exchange(conn, statement_id, command, data, data_length, diag, nullptr, &chars,
                                       true, reply_chars ? &bytes : nullptr);
    *reply_length = reply_chars ? bytes : chars;
    if (kind < 0 || kind == REPLY_SQL20000 || kind == REPLY_ERR) *reply_length = chars = 0;
    if (reply_chars) *reply_chars = chars;
    return kind;
}
}  // namespace

int16_t server_exchange_area(ConnHandle* conn, const char* statement_id, const char* command,
                             const char* data, int32_t data_length, DiagArea* diag, int32_t* reply_length,
                             int32_t* reply_chars) {
    if (conn->pipeline > 1) [[unlikely]]
        return pipe_exchange_area(conn, statement_id, command, data, data_length, diag, reply_length,
                                  reply_chars);
    int32_t chars = 0, bytes = 0;
    const int16_t kind = exchange(conn, statement_id, command, data, data_length, diag, nullptr, &chars, true,
                                  call_limit(conn), timeout_code(conn), reply_chars ? &bytes : nullptr);
    // Without reply_chars every character was stored as one byte, all of them.
    *reply_length = reply_chars ? bytes : chars;
    if (kind < 0 || kind == REPLY_SQL20000 || kind == REPLY_ERR) *reply_length = chars = 0;
    if (reply_chars) *reply_chars = chars;
    return kind;
}

int32_t server_post_room(ConnHandle* conn) {
    const Pipe* p = conn->pipe;
    return p ? p->capacity - p->count : conn->pipeline;
}

int server_post(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
                int32_t data_length, DiagArea* diag) {
    if (!request_acceptable(conn, data, &data_length, diag)) return -1;
    return pipe_post(conn, statement_id, command, data, data_length, SINK_CALLER, nullptr, diag);
}

bool server_reply_arrived(const ConnHandle* conn) {
    const Pipe* p = conn->pipe;
    return p && p->count > 0 && p->out_length == 0 && p->in_end > p->in_start;
}

int16_t server_collect_area(ConnHandle* conn, DiagArea* diag, int32_t* reply_length) {
    *reply_length = 0;
    Pipe* p = conn->pipe;
    if (!p) return REPLY_FAILED;
    if (pipe_flush(conn, p, diag) < 0) return REPLY_FAILED;
    while (p->count > 0) {
        if (oldest(p).sink != SINK_CALLER) {
            if (pipe_take_one(conn, p, diag, nullptr, nullptr, false, nullptr) == REPLY_FAILED)
                return REPLY_FAILED;
            continue;
        }
        int32_t chars = 0, bytes = 0;
        const int16_t kind = pipe_take_one(conn, p, diag, nullptr, &chars, true, &bytes);
        *reply_length = kind < 0 || kind == REPLY_SQL20000 || kind == REPLY_ERR ? 0 : bytes;
        return kind;
    }
    diag_add(diag, diag::general_error, "no request in flight");
    return REPLY_FAILED;
}

bool exchange_area_reserve(ConnHandle* conn, int32_t size) {
    if (size < 0 || size > EXCHANGE_LIMIT) return false;
    if (conn->exchange_area && size <= conn->exchange_capacity) return true;
    int64_t capacity = conn->exchange_capacity > 0 ? conn->exchange_capacity : EXCHANGE_AREA_SIZE;
    while (capacity < size) capacity *= 2;
    if (capacity > EXCHANGE_LIMIT) capacity = EXCHANGE_LIMIT;
    char* grown = conn->exchange_area
                      ? static_cast<char*>(heap_realloc(conn->exchange_area, int32_t(capacity), false))
                      : static_cast<char*>(heap_alloc(int32_t(capacity), false));
    if (!grown) return false;
    conn->exchange_area = grown;
    conn->exchange_capacity = static_cast<int32_t>(capacity);
    return true;
}

int discard_result(StmtHandle* s, DiagArea* diag) {
    if (s->read_ahead) stmt_forget_read_ahead(s);
    ConnHandle* conn = s->connection;
    if (conn->pipeline > 1) {
        // Sent now, its reply read before the next one; a refusal in it reaches nobody.
        return post_and_send(conn, s->server_statement_id, "DISCARD ", nullptr, 0, diag);
    }
    return server_exchange(s->connection, s->server_statement_id, "DISCARD ", nullptr, 0, diag, nullptr,
                           nullptr) == REPLY_OK
               ? 0
               : -1;
}

namespace {
// Core frees statements and environments through these (it sits below protocol).
[[maybe_unused]] const bool release_hooks_registered = [] {
    release_hooks.discard_result = discard_result;
    release_hooks.last_environment_freed = keepalive_stop;
    return true;
}();
}  // namespace
