// An in-process stand-in for the database server, for tests that need the driver to talk
// to something. It listens on 127.0.0.1 (a free port), speaks the server side of the
// framing (text mode included, and TLS when asked), answers HELLO, START (both ways of
// opening the session connection), CONNECT and DISCNCT by itself, and answers every other
// command with what the test scripted. It records every frame it receives and every raw
// "ALIVEACK".
//
//     qdtest::ScriptedPeer peer;
//     peer.on("EXECUTE", [](const qdtest::Frame& f) { return qdtest::Reply::ok("      12"); });
//     peer.queue("GETROWN", qdtest::Reply::with_code("SQL20000"));
//     auto c = qdtest::connect_to(peer);          // env, dbc (connected), stmt
//     ... call the driver with c->stmt ...
//     EXPECT_EQ(peer.frames("EXECUTE").at(0).data, "select 1");
//
// Replies are chosen per command word: first the queued one-shot replies of that word in
// order, then its handler; an unscripted command gets "ERRHYC00" with the text
// "not scripted: <word>". Handlers run on the peer's own threads, one call of a handler at a
// time; a handler may keep its own state (`[n = 0](const Frame&) mutable { ... }`).
//
// A driver on a pipelined connection can leave requests in flight when a call returns, and
// the peer answers them later: a handler must not read a test body's locals by reference.
// What it shares with the test lives in the fixture (PeerTest stops the peer before the
// fixture's members go) or in the handler itself.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct ConnHandle;
struct StmtHandle;

namespace qdtest {

// One request frame as the peer received it.
struct Frame {
    int connection = 0;         // which TCP connection it came on, numbered from 0 in arrival order
    std::string sequence;       // the 8-byte sequence field
    std::string connection_id;  // 8 bytes
    std::string statement_id;   // 8 bytes
    std::string command;        // 8 bytes, space-padded: "EXECUTE "
    std::string data;           // the payload as the driver meant it (text mode decoded)
    std::string wire;           // header and payload as they arrived on the wire (after TLS)

    // The command without its padding: "EXECUTE".
    std::string word() const;
    // The data length field as the driver wrote it.
    std::string length_field;
};

// What the peer answers to one request. Every field has a working default: a plain
// Reply{} is "OK      " with no data, echoing the request's sequence field.
struct Reply {
    std::string code = "OK";  // padded with spaces to 8 (or cut to 8): "OK", "SET", "ERR42000", ...
    std::string data;         // reply data as driver bytes; encoded to UTF-8 on the wire in text mode
    std::optional<std::string> length_field;  // the 8 raw bytes of the length field instead of data's length
    std::optional<std::string> sequence;      // the 8 raw bytes of the sequence field instead of the echo
    int delay_ms = 0;                         // wait this long before answering
    bool close = false;                       // close the connection instead of answering
    std::optional<size_t> close_after;        // send only this many wire bytes of the reply, then close
    std::string raw_tail;                     // raw wire bytes sent right after the reply (not encoded)
    std::optional<std::string> raw;           // send exactly these wire bytes instead of a built reply
    bool silent = false;                      // never answer; the connection stays open until the peer ends
    bool utf8 = false;                        // data is UTF-8 text, sent as it is and counted in characters
    std::optional<size_t> pause_after;        // send this many wire bytes, wait 50 ms, then the rest

    static Reply ok(std::string data = {});
    static Reply with_code(std::string code, std::string data = {});
    // OK with UTF-8 text as the server sends characters beyond Latin-1.
    static Reply text(std::string utf8);
    // "ERR" + sqlstate with text as data.
    static Reply error(const std::string& sqlstate, std::string text);
};

using Handler = std::function<Reply(const Frame&)>;

struct PeerOptions {
    bool text_mode = true;
    // TLS in the server role on every connection (also the one it opens back to the driver).
    bool tls = false;
    std::string certificate_file;  // PEM, for tls
    std::string key_file;          // PEM, for tls
    std::string hello = "Kelo QD 6.1.0";
    std::string connection_id = "CONN0001";
    int keepalive_interval = 0;  // sent in the CONNECT reply when > 0
    // Where the peer connects back to when START names a port, and the source address it
    // connects from (127.0.0.1 unless a test pretends to be someone else).
    std::string connect_back_host = "127.0.0.1";
    std::string connect_back_source = "127.0.0.1";
};

class ScriptedPeer {
  public:
    explicit ScriptedPeer(PeerOptions options = {});
    ~ScriptedPeer();  // stop()
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    // "SERVER=127.0.0.1;SERVERPORT=<port>" plus encryption when the peer speaks TLS.
    std::string connection_string() const;

    // Closes every socket and joins every thread: no handler runs once it returns, and the
    // peer answers nothing more. A second call does nothing.
    void stop();

    // Replaces the handler of a command word (without padding: "EXECUTE"). The built-in
    // HELLO, START, CONNECT and DISCNCT handlers can be replaced the same way.
    void on(const std::string& word, Handler handler);
    // A one-shot reply for the next request with this word; several queue up in order.
    void queue(const std::string& word, Reply reply);

    std::vector<Frame> frames() const;
    std::vector<Frame> frames(const std::string& word) const;
    int alive_count() const;
    // Raw "ALIVEACK" messages per connection number.
    std::map<int, int> alive_by_connection() const;
    int connections() const;
    // Waits (polling) until condition holds; false after timeout_ms.
    bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000) const;
    void clear_frames();
    // Replies to requests that arrived together leave in one write, as a server that answers a
    // batch at once; otherwise each reply is written as soon as it is made.
    void answer_runs_together(bool on) { runs_together_ = on; }

  private:
    // A handler with its own lock: calls of one handler do not overlap, and a replaced one
    // lives on until its running call ends.
    struct Script {
        std::mutex mutex;
        Handler handler;
    };
    void accept_loop(int listener, bool session_listener);
    void serve(int fd, bool tls_server);
    void start_thread(std::function<void()> body);
    Reply answer(const Frame& frame, bool& connect_back, int& back_port);
    Reply default_start(const Frame& frame, bool& connect_back, int& back_port);
    bool sleep_or_stop(int ms);
    void hold_until_stopped();
    void track(int fd);
    void release(int fd);

    PeerOptions options_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> runs_together_{false};
    void* tls_context_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
    std::vector<int> sockets_;
    bool stopped_ = false;  // stop() has run (touched only by the thread that owns the peer)
    std::map<std::string, std::shared_ptr<Script>> handlers_;
    std::map<std::string, std::vector<Reply>> queued_;
    std::vector<Frame> frames_;
    std::map<int, int> alive_;
    int connection_count_ = 0;
};

// Handles for tests that need a connected driver in-process. The destructor frees what
// is still allocated (statement, disconnect, connection, environment), in that order.
struct Connected {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLRETURN connect_result = SQL_ERROR;

    ConnHandle* conn() const;
    StmtHandle* statement() const;
    ~Connected();
};

// Allocates an environment (ODBC 3), a connection connected to the peer with
// SQLDriverConnect ("DATABASE=qdtest;UID=tester;PWD=secret;" + peer.connection_string() +
// extra) and a statement. Check connect_result (and the connection's diagnostics) when a
// test expects the connect itself to fail; then stmt is null.
std::unique_ptr<Connected> connect_to(const ScriptedPeer& peer, const std::string& extra = "");

// The first diagnostic of a handle as "SQLSTATE message" (message with its tags), or "<none>".
std::string first_diagnostic(SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* native = nullptr);

// Encodes bytes the way the driver's text mode sends them / decodes them back.
std::string utf8_encode(const std::string& bytes);

}  // namespace qdtest
