/*
 * Implements ScriptedPeer, a loopback server that speaks the driver's framed protocol and answers
 * each request from queued replies, per-word handlers or built-in defaults. A listener thread
 * accepts connections and runs serve on a thread per connection. serve reads a 40-character header
 * and the data its length field announces, records the frame, gets the reply from answer and
 * writes it back, over TLS when configured. A START request can open a further listener or connect
 * back to the driver, each on its own thread. Shared state sits under mutex_, and stop shuts every
 * socket and joins threads until none remain.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "core/handles.h"

namespace qdtest {
namespace {

// Pads with blanks or cuts to exactly 8 characters: "OK" becomes "OK      ", and longer text loses
// its tail.
std::string pad8(std::string s) {
    s.resize(8, ' ');
    return s;
}

// Right-aligns in 8 characters and keeps only the last 8 digits of longer numbers: 42 gives six
// blanks then "42", and 123456789 gives "23456789".
std::string decimal8(long long value) {
    std::string digits = std::to_string(value);
    if (digits.size() >= 8) return digits.substr(digits.size() - 8);
    return std::string(8 - digits.size(), ' ') + digits;
}

// The byte stream of one connection, plain or TLS, with the text-mode decoding.
class Stream {
  public:
    Stream(int fd, SSL* ssl, bool text) : fd_(fd), ssl_(ssl), text_(text) {}

    // Next raw byte; false at the end of the stream.
    bool raw_byte(unsigned char& b) {
        // Refills from the socket only when the buffer is used up. Every byte read is also
        // appended to wire_, so the exact bytes of a frame can be taken afterwards.
        if (pos_ == len_) {
            int n =
                ssl_ ? SSL_read(ssl_, buf_, sizeof buf_) : static_cast<int>(recv(fd_, buf_, sizeof buf_, 0));
            // A closed connection (0) and an error (negative) both end the stream.
            if (n <= 0) return false;
            len_ = n;
            pos_ = 0;
        }
        b = static_cast<unsigned char>(buf_[pos_++]);
        wire_.push_back(static_cast<char>(b));
        return true;
    }

    // Next character as the driver meant it.
    bool byte(char& out) {
        unsigned char lead;
        if (!raw_byte(lead)) return false;
        // Outside text mode, or for a byte below 0x80, one byte is one character. In text mode the
        // lead byte sets the sequence length: below 0xE0 two bytes, below 0xF0 three, otherwise
        // four.
        if (!text_ || lead < 0x80) {
            out = static_cast<char>(lead);
            return true;
        }
        // One character per sequence; what Latin-1 lacks reads as '?' (f.wire keeps it all).
        int len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned char s[4] = {lead, 0, 0, 0};
        for (int i = 1; i < len; ++i)
            if (!raw_byte(s[i])) return false;
        // The code point is rebuilt from the payload bits. A four-byte sequence is given 0x10000
        // without decoding, since anything above 0xFF becomes '?'. For example, C3 A9 gives (3 <<
        // 6) + 0x29 = 233, and C0 80, which utf8_encode emits for a zero byte, decodes back to 0.
        uint32_t v = len == 2   ? ((s[0] - 0xC0u) << 6) + (s[1] - 0x80u)
                     : len == 3 ? ((s[0] - 0xE0u) << 12) + ((s[1] - 0x80u) << 6) + (s[2] - 0x80u)
                                : 0x10000;
        out = v <= 0xFF ? static_cast<char>(v) : '?';
        return true;
    }

    // Reads n characters, not bytes: a multi-byte sequence counts as one, which keeps the
    // 8-character fields and the character count in the length field aligned.
    bool read(std::string& out, size_t n) {
        out.clear();
        char c;
        while (out.size() < n) {
            if (!byte(c)) return false;
            out.push_back(c);
        }
        return true;
    }

    // Loops because one send or SSL_write may take only part of the bytes. MSG_NOSIGNAL makes
    // writing to a closed socket return an error instead of raising SIGPIPE.
    bool write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            int n = ssl_
                        ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                        : static_cast<int>(send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }

    // Whether bytes already received wait to be read.
    bool buffered() const { return pos_ < len_; }

    // Hands over the raw bytes read since the last call and starts a fresh record.
    std::string take_wire() {
        std::string w;
        w.swap(wire_);
        return w;
    }

  private:
    int fd_;
    SSL* ssl_;
    bool text_;
    char buf_[8192];
    int pos_ = 0, len_ = 0;
    std::string wire_;
};

// Peer threads block every signal, so signals sent to the process are delivered to threads other
// than these.
void block_signals_in_this_thread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// Binds only to loopback. Port 0 lets the system choose, and getsockname then reports the chosen
// port through bound.
int listen_on(int port, int* bound) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
        close(fd);
        throw std::runtime_error("scripted peer: cannot listen");
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *bound = ntohs(sa.sin_port);
    return fd;
}
}  // namespace

// The command field is blank-padded to 8 characters, and word strips the padding: "DISCARD "
// matches "DISCARD".
std::string Frame::word() const {
    std::string w = command;
    while (!w.empty() && w.back() == ' ') w.pop_back();
    return w;
}

Reply Reply::ok(std::string data) {
    Reply r;
    r.data = std::move(data);
    return r;
}

Reply Reply::with_code(std::string code, std::string data) {
    Reply r;
    r.code = std::move(code);
    r.data = std::move(data);
    return r;
}

// Marks the data as already UTF-8, so serve neither re-encodes it nor counts its bytes as
// characters.
Reply Reply::text(std::string utf8) {
    Reply r;
    r.data = std::move(utf8);
    r.utf8 = true;
    return r;
}

// The SQLSTATE follows ERR in the code field: "HYC00" gives "ERRHYC00", exactly 8 characters.
Reply Reply::error(const std::string& sqlstate, std::string text) {
    return with_code("ERR" + sqlstate, std::move(text));
}

// Encodes each byte as the Latin-1 code point it stands for. Bytes below 0x80 pass through, 0xE9
// becomes C3 A9, and a zero byte becomes C0 80, so no zero byte reaches the wire.
std::string utf8_encode(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b == 0) {
            out += "\xC0\x80";
        } else if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// The TLS context is loaded before any thread starts, so a bad certificate or key throws from the
// constructor. The default handlers are registered before the listener exists, so the first
// connection already finds them; a later on replaces them.
ScriptedPeer::ScriptedPeer(PeerOptions options) : options_(std::move(options)) {
    if (options_.tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, options_.certificate_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, options_.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("scripted peer: cannot load the TLS certificate");
        }
        tls_context_ = ctx;
    }
    on("HELLO", [this](const Frame&) { return Reply::ok(options_.hello); });
    on("CONNECT", [this](const Frame&) {
        std::string data = pad8(options_.connection_id);
        // With a keepalive interval, the CONNECT reply carries the padded 8-character connection
        // id followed by the interval as 8 right-aligned digits.
        if (options_.keepalive_interval > 0) data += decimal8(options_.keepalive_interval);
        return Reply::ok(data);
    });
    on("DISCNCT", [](const Frame&) { return Reply::ok(); });
    listener_ = listen_on(0, &port_);
    int listener = listener_;
    start_thread([this, listener] { accept_loop(listener, false); });
}

ScriptedPeer::~ScriptedPeer() {
    stop();
}

// stopped_ makes any later call return at once, such as the destructor's call after a test has
// already stopped the peer.
void ScriptedPeer::stop() {
    if (stopped_) return;
    stopped_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // shutdown, not close, wakes threads blocked in accept or reading on these descriptors
        // while keeping the descriptor numbers valid until those threads are joined.
        for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
        shutdown(listener_, SHUT_RDWR);
    }
    // Wakes threads waiting in sleep_or_stop or hold_until_stopped.
    stop_cv_.notify_all();
    // Threads may start more threads until they see the stop; join until none are left.
    for (;;) {
        std::vector<std::thread> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(threads_);
        }
        if (batch.empty()) break;
        for (auto& t : batch) t.join();
    }
    // Descriptors are closed only after every thread has been joined, so no thread can use a
    // closed and possibly reused number.
    close(listener_);
    for (int fd : sockets_) close(fd);
    sockets_.clear();
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
    tls_context_ = nullptr;
}

std::string ScriptedPeer::connection_string() const {
    std::string s = "SERVER=127.0.0.1;SERVERPORT=" + std::to_string(port_) + ";";
    if (options_.tls) s += "ENCRYPTION=Yes;";
    return s;
}

// A later on for the same word replaces the earlier handler. Each handler gets its own mutex, so
// one handler never runs on two connections at once.
void ScriptedPeer::on(const std::string& word, Handler handler) {
    auto script = std::make_shared<Script>();
    script->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[word] = std::move(script);
}

// Queued replies are used once each, oldest first, and take precedence over the word's handler.
void ScriptedPeer::queue(const std::string& word, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_[word].push_back(std::move(reply));
}

std::vector<Frame> ScriptedPeer::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<Frame> ScriptedPeer::frames(const std::string& word) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Frame> out;
    for (const Frame& f : frames_)
        if (f.word() == word) out.push_back(f);
    return out;
}

// The sum of ALIVEACK messages received over all connections.
int ScriptedPeer::alive_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& [conn, count] : alive_) n += count;
    return n;
}

std::map<int, int> ScriptedPeer::alive_by_connection() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alive_;
}

int ScriptedPeer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_count_;
}

void ScriptedPeer::clear_frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

// Polls the condition every 10 ms without holding the lock. It returns false only when timeout_ms
// has passed while the condition was still false.
bool ScriptedPeer::wait_until(const std::function<bool()>& condition, int timeout_ms) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Once stopping_ is set, the body is dropped and no thread is added, which is what lets the join
// loop in stop end.
void ScriptedPeer::start_thread(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    threads_.emplace_back([body = std::move(body)] {
        block_signals_in_this_thread();
        body();
    });
}

// A socket tracked after stop has begun is shut down at once, so its thread sees the end of the
// stream.
void ScriptedPeer::track(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.push_back(fd);
    if (stopping_) shutdown(fd, SHUT_RDWR);
}

// Returns false when stop arrives during the wait, and true when the full time passes.
bool ScriptedPeer::sleep_or_stop(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void ScriptedPeer::hold_until_stopped() {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_cv_.wait(lock, [this] { return stopping_.load(); });
}

// A session listener accepts one connection and then closes itself. The main listener loops until
// accept fails, which the shutdown in stop causes.
void ScriptedPeer::accept_loop(int listener, bool session_listener) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        track(fd);
        start_thread([this, fd] { serve(fd, options_.tls); });
        if (session_listener) {
            release(listener);
            return;
        }
    }
}

Reply ScriptedPeer::default_start(const Frame& frame, bool& connect_back, int& back_port) {
    // "<port> <user>": a port other than 0 asks the server to connect back to it;
    // otherwise the reply names a port to connect to.
    int port = std::atoi(frame.data.c_str());
    if (port != 0) {
        connect_back = true;
        back_port = port;
        return Reply::ok();
    }
    // Otherwise a new listener on a system-chosen port accepts a single connection, and its number
    // is sent back as "port N".
    int bound = 0;
    int fd = listen_on(0, &bound);
    track(fd);
    start_thread([this, fd] { accept_loop(fd, true); });
    return Reply::ok("port " + std::to_string(bound));
}

// Precedence: a queued reply for the word, then its handler, then the built-in START, otherwise an
// ERRHYC00 error naming the word. mutex_ is released before the handler runs, so a handler may
// call on, queue or frames without deadlocking.
Reply ScriptedPeer::answer(const Frame& frame, bool& connect_back, int& back_port) {
    std::shared_ptr<Script> script;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto q = queued_.find(frame.word());
        if (q != queued_.end() && !q->second.empty()) {
            Reply r = q->second.front();
            q->second.erase(q->second.begin());
            return r;
        }
        auto h = handlers_.find(frame.word());
        if (h != handlers_.end()) script = h->second;
    }
    if (script) {
        std::lock_guard<std::mutex> lock(script->mutex);
        return script->handler(frame);
    }
    if (frame.word() == "START") return default_start(frame, connect_back, back_port);
    return Reply::error("HYC00", "not scripted: " + frame.word());
}

// Each accepted or connected-back socket takes the next connection number, which tags its frames
// and its ALIVEACK count. A failed TLS handshake returns before any frame is read.
void ScriptedPeer::serve(int fd, bool tls_server) {
    int connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection = connection_count_++;
    }
    SSL* ssl = nullptr;
    if (tls_server) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
    }
    Stream stream(fd, ssl, options_.text_mode);
    std::string held;  // replies of a run of requests, written when the run has been read
    for (;;) {
        std::string head;
        // Every message starts with 8 characters. ALIVEACK alone is a complete message, with no
        // further header fields and no data.
        if (!stream.read(head, 8)) break;
        if (head == "ALIVEACK") {
            stream.take_wire();
            std::lock_guard<std::mutex> lock(mutex_);
            ++alive_[connection];
            continue;
        }
        std::string rest;
        // The remaining 32 characters hold the connection id, statement id, command and data
        // length in 8-character fields after the sequence.
        if (!stream.read(rest, 32)) break;
        head += rest;
        Frame f;
        f.connection = connection;
        f.sequence = head.substr(0, 8);
        f.connection_id = head.substr(8, 8);
        f.statement_id = head.substr(16, 8);
        f.command = head.substr(24, 8);
        f.length_field = head.substr(32, 8);
        long length = std::atol(f.length_field.c_str());
        // A negative length, or one above 1 << 26 (67108864), ends the connection without reading
        // the data.
        if (length < 0 || length > (1 << 26) || !stream.read(f.data, static_cast<size_t>(length))) break;
        // wire then holds the raw bytes of the whole frame, header and data.
        f.wire = stream.take_wire();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(f);
        }
        bool connect_back = false;
        int back_port = 0;
        Reply r = answer(f, connect_back, back_port);
        // stop can cut the delay short, and that ends the connection.
        if (r.delay_ms > 0 && !sleep_or_stop(r.delay_ms)) break;
        // Before the connection goes silent or closes, replies held for earlier requests are
        // written, so the driver still receives them.
        if (!held.empty() && (r.silent || r.close) && !stream.write(held)) break;
        if (r.silent) {
            // A silent reply writes nothing and keeps the socket open until stop.
            hold_until_stopped();
            break;
        }
        if (r.close) break;
        std::string wire;
        if (r.raw) {
            wire = *r.raw;
        } else {
            // In text mode, data is UTF-8 encoded unless it already is. The length field counts
            // characters, so for UTF-8 data only bytes that are not continuation bytes (10xxxxxx)
            // are counted: "é" takes two bytes but counts as 1.
            std::string data = options_.text_mode && !r.utf8 ? utf8_encode(r.data) : r.data;
            size_t characters = r.data.size();
            if (r.utf8) {
                characters = 0;
                for (unsigned char b : r.data) characters += (b & 0xC0) != 0x80;
            }
            // A reply's own sequence or length field replaces the echoed sequence or the computed
            // count.
            wire = (r.sequence ? *r.sequence : f.sequence) + pad8(r.code) +
                   (r.length_field ? *r.length_field : decimal8(static_cast<long long>(characters))) + data;
        }
        wire += r.raw_tail;
        // With runs_together_, replies accumulate while more of the driver's requests wait unread
        // in the buffer, and they go out in one write once the buffer is drained. A reply that
        // closes, pauses or connects back is never held; held replies are written ahead of it.
        if (runs_together_ && !r.close_after && !r.pause_after && !connect_back) {
            held += wire;
            if (stream.buffered()) continue;
            wire.swap(held);
            held.clear();
        } else if (!held.empty()) {
            if (!stream.write(held)) break;
            held.clear();
        }
        // close_after writes only the first N bytes of this reply and then drops the connection.
        if (r.close_after) {
            stream.write(wire.substr(0, *r.close_after));
            break;
        }
        // pause_after writes N bytes, pauses 50 ms, then writes the rest. An N at or past the end
        // of the reply sends it whole.
        if (r.pause_after && *r.pause_after < wire.size()) {
            if (!stream.write(wire.substr(0, *r.pause_after)) || !sleep_or_stop(50)) break;
            wire.erase(0, *r.pause_after);
        }
        if (!stream.write(wire)) break;
        // The connect-back starts only after the reply is written. It runs on its own thread, from
        // the configured source address to back_port on the configured host. On success the socket
        // is served like an accepted one; on failure it is released.
        if (connect_back) {
            std::string host = options_.connect_back_host, source = options_.connect_back_source;
            start_thread([this, host, source, back_port] {
                int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                inet_pton(AF_INET, source.c_str(), &from.sin_addr);
                bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(static_cast<uint16_t>(back_port));
                inet_pton(AF_INET, host.c_str(), &to.sin_addr);
                track(s);
                if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
                    serve(s, options_.tls);
                else
                    release(s);
            });
        }
    }
    // ERR_clear_error drops the OpenSSL errors queued on this thread so later checks do not see
    // them.
    if (ssl) {
        SSL_free(ssl);
        ERR_clear_error();
    }
    release(fd);
}

// Closes only a descriptor that is still tracked, so a socket that stop has already closed and
// untracked is not closed twice.
void ScriptedPeer::release(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
        if (*it == fd) {
            sockets_.erase(it);
            close(fd);
            return;
        }
    }
}

ConnHandle* Connected::conn() const {
    return static_cast<ConnHandle*>(dbc);
}
StmtHandle* Connected::statement() const {
    return static_cast<StmtHandle*>(stmt);
}

// Frees in reverse order of allocation, disconnecting first whenever the connection state is not
// 0.
Connected::~Connected() {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
        if (conn()->connection_state != 0) SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// The connection string is a fixed database, user and password, then the peer's server, port and
// encryption, then extra. The statement is allocated only after a successful connect, so stmt
// stays null after a failed one and connect_result holds the outcome.
std::unique_ptr<Connected> connect_to(const ScriptedPeer& peer, const std::string& extra) {
    auto c = std::make_unique<Connected>();
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env);
    SQLSetEnvAttr(c->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, c->env, &c->dbc);
    std::string text = "DATABASE=qdtest;UID=tester;PWD=secret;" + peer.connection_string() + extra;
    c->connect_result = SQLDriverConnect(c->dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(c->connect_result)) SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &c->stmt);
    return c;
}

std::string first_diagnostic(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* native) {
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER n = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &n, message, sizeof message, nullptr)))
        return "<none>";
    if (native) *native = n;
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

}  // namespace qdtest
