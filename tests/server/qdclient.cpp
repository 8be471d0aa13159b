/*
 * Test client and server harness for the QD wire protocol. Characters are widened into a
 * multi-byte wire form, and each request is framed with a sequence number, statement id, command
 * word and data length. Each reply is decoded and checked against the sequence it answers. Client
 * wraps a loopback TCP socket, optionally under TLS; frame queues every sequence in unanswered_
 * and read_reply takes them from the front, so pipelined replies must be read in the order their
 * requests were framed. open_session runs HELLO, then START, then CONNECT on a session connection
 * that is either accepted from the server or dialed at the port START names. ServerProcess forks
 * the server into a fresh temporary directory, waits for its port file and stops it with SIGTERM.
 */
#include "qdclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qdtest {

// Nonzero ASCII bytes pass through; any other byte becomes a two-byte pair, so NUL becomes C0 80
// and 0xE9 becomes C3 A9 (0xC0|3, 0x80|0x29).
std::string to_wire(std::string_view chars) {
    std::string out;
    for (unsigned char c : chars) {
        if (c != 0 && c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Backslashes and quotes are always escaped, but the opening quote is inserted just before the
// first space rather than at the start, so "a b" becomes a" b"; an empty value becomes "" so it
// still counts as a token.
std::string quote_token(std::string_view value) {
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

Client::~Client() {
    close_now();
}

// Resets ssl_ and fd_ after closing, so the destructor can call it again after an explicit close
// without closing twice.
void Client::close_now() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// TCP_NODELAY sends small frames at once, and the 20-second receive timeout makes a read from a
// silent server fail instead of blocking; with TLS the result is that of the handshake, verified
// against the name localhost.
bool Client::adopt(int fd, SSL_CTX* tls) {
    fd_ = fd;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!tls) return true;
    ssl_ = SSL_new(tls);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "localhost");
    return SSL_connect(ssl_) == 1;
}

// With from, the socket is first bound to that local address on an ephemeral port; addr is then
// cleared so the connect always goes to 127.0.0.1.
bool Client::connect_to(int port, SSL_CTX* tls, const char* from) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    if (from) {
        addr.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &addr.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return false;
        }
        addr = {};
    }
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    return adopt(fd, tls);
}

// Loops over partial writes; MSG_NOSIGNAL turns a write to a closed peer into an error return
// rather than SIGPIPE.
bool Client::write_all(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ssl_ ? SSL_write(ssl_, p, static_cast<int>(n)) : send(fd_, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int Client::read_some(char* p, size_t n) {
    return ssl_ ? SSL_read(ssl_, p, static_cast<int>(n)) : static_cast<int>(recv(fd_, p, n, 0));
}

bool Client::send_raw(std::string_view wire) {
    return write_all(wire.data(), wire.size());
}

// Decodes n characters: the lead byte says how many bytes follow; the character is the low 8 bits.
bool Client::read_chars(std::string& out, size_t n) {
    // pos counts bytes of raw_ consumed; a multi-byte character cut at the end of raw_ stops the
    // inner loop until more arrives, and bytes after the n-th character stay in raw_ for the next
    // reply.
    size_t pos = 0;
    while (out.size() < n) {
        while (pos < raw_.size() && out.size() < n) {
            unsigned char lead = static_cast<unsigned char>(raw_[pos]);
            size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
            if (pos + len > raw_.size()) break;
            unsigned value = lead;
            // For example C3 A9 gives (3 << 6) + 0x29 = 233, that is 0xE9.
            if (len == 2) value = ((lead - 0xC0u) << 6) + (static_cast<unsigned char>(raw_[pos + 1]) - 0x80u);
            if (len == 3)
                value = ((lead - 0xE0u) << 12) + ((static_cast<unsigned char>(raw_[pos + 1]) - 0x80u) << 6) +
                        (static_cast<unsigned char>(raw_[pos + 2]) - 0x80u);
            out.push_back(static_cast<char>(value & 0xFF));
            pos += len;
        }
        if (out.size() == n) break;
        char buf[16384];
        int got = read_some(buf, sizeof buf);
        if (got <= 0) {
            // Characters decoded so far stay in out even though the call fails.
            raw_.erase(0, pos);
            return false;
        }
        raw_.append(buf, static_cast<size_t>(got));
    }
    raw_.erase(0, pos);
    return true;
}

Reply Client::read_reply() {
    Reply r;
    // Falls back to the last sequence sent when nothing is queued as unanswered.
    int seq = seq_;
    if (!unanswered_.empty()) {
        seq = unanswered_.front();
        unanswered_.pop_front();
    }
    std::string head;
    if (!read_chars(head, 24)) {
        r.failed = true;
        return r;
    }
    // The 24-character header is the echoed sequence, the code and the data length, eight
    // characters each; the length counts decoded characters, not wire bytes.
    r.code = head.substr(8, 8);
    size_t n = static_cast<size_t>(atol(head.substr(16, 8).c_str()));
    if (!read_chars(r.data, n)) r.failed = true;
    char expect[9];
    snprintf(expect, sizeof expect, "%8d", seq);
    // A sequence mismatch marks the reply failed but keeps the code and data already read.
    if (head.substr(0, 8) != expect) r.failed = true;
    return r;
}

Reply Client::exchange(std::string_view cmd, std::string_view data, std::string_view stmt) {
    if (!send_request(cmd, data, stmt)) {
        Reply r;
        r.failed = true;
        return r;
    }
    return read_reply();
}

bool Client::send_request(std::string_view cmd, std::string_view data, std::string_view stmt) {
    std::string wire = frame(cmd, data, stmt);
    return write_all(wire.data(), wire.size());
}

std::string Client::frame(std::string_view cmd, std::string_view data, std::string_view stmt) {
    // Wraps from 99999999 to 1 so the number always fits its eight columns.
    seq_ = seq_ >= 99999999 ? 1 : seq_ + 1;
    unanswered_.push_back(seq_);
    char num[16];
    snprintf(num, sizeof num, "%8d", seq_);
    std::string head = num;
    // The 40-character header: sequence, eight blanks, statement id right-aligned, command
    // left-aligned, then the data length; id and command are cut to eight characters.
    head += std::string(8, ' ');
    std::string id(stmt.substr(0, 8)), word(cmd.substr(0, 8));
    head += std::string(8 - id.size(), ' ') + id;
    head += word + std::string(8 - word.size(), ' ');
    snprintf(num, sizeof num, "%8zu", data.size());
    head += num;
    // The length field holds data.size() before widening, so it counts characters, matching how
    // read_reply reads replies.
    return to_wire(head) + to_wire(data);
}

bool Client::reply_ready(int timeout_ms) {
    // Bytes already buffered in raw_ or inside TLS are invisible to poll on the socket, so they
    // count as a ready reply.
    if (!raw_.empty() || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

bool Client::closed_by_peer(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // Readable followed by a read of zero or less means closed; if data arrives instead, the one
    // byte read is discarded.
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return read_some(&c, 1) <= 0;
}

namespace {

// Binding port 0 lets the system choose, and getsockname reports the chosen port back through
// port.
int listen_local(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

std::unique_ptr<Client> open_session(int port, const Login& login, SSL_CTX* tls, Reply* connect_reply,
                                     std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return nullptr;
    };
    {
        Client hello;
        // The HELLO runs on a connection of its own, closed at the end of this block.
        if (!hello.connect_to(port, tls)) return fail("hello connect");
        Reply r = hello.exchange("HELLO");
        if (r.code != "OK      " || r.data.rfind("Kelo QD 6", 0) != 0)
            return fail("hello reply " + r.code + r.data);
    }
    int listen_port = 0, listener = -1;
    if (login.server_connects_back) {
        listener = listen_local(listen_port);
        if (listener < 0) return fail("listen");
    }
    Reply start;
    {
        Client starter;
        if (!starter.connect_to(port, tls)) return fail("start connect");
        // Sends port 0 when the server is not to connect back.
        start = starter.exchange("START", std::to_string(listen_port) + " " + quote_token(login.user));
        if (start.code != "OK      ") {
            if (listener >= 0) ::close(listener);
            return fail("start reply " + start.code + start.data);
        }
    }
    auto session = std::make_unique<Client>();
    if (listener >= 0) {
        pollfd p{listener, POLLIN, 0};
        int fd = poll(&p, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
        ::close(listener);
        // Waits at most 10 seconds for the server's connection; the listener is closed whether or
        // not one came.
        if (fd < 0 || !session->adopt(fd, tls)) return fail("accept of the session connection");
    } else {
        int session_port = 0;
        // Every digit of the reply is concatenated into the port, whatever text surrounds it.
        for (char c : start.data)
            if (c >= '0' && c <= '9') session_port = session_port * 10 + (c - '0');
        if (!session->connect_to(session_port, tls)) return fail("session connect");
    }
    Reply r = session->exchange("CONNECT", quote_token(login.user) + " " + quote_token(login.password) +
                                               " DATABASE " + quote_token("DEFAULT") + " CLIENT");
    if (connect_reply) *connect_reply = r;
    if (r.code != "OK      ") return fail("connect reply " + r.code + r.data);
    return session;
}

SSL_CTX* client_tls(const std::string& ca_file) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Returns null if the CA file cannot be loaded; peers are verified against it.
    if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

std::string make_temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qdserver-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // An empty string signals failure, which ServerProcess::start checks.
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

int run_command(const std::string& cmd) {
    int status = system(cmd.c_str());
    // A shell killed by a signal yields -1 instead of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        // A server still running at destruction, including one stop gave up on, is killed
        // outright.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool ServerProcess::start(const std::vector<std::string>& extra) {
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    dir_ = make_temp_dir();
    if (dir_.empty()) return false;
    // Port 0 lets the server pick a free port and report it through the port file.
    std::vector<std::string> args = {QDSERVER_PATH, "--database", dir_ + "/sample.db", "--sample",
                                     "--port",      "0",          "--port-file",       dir_ + "/port",
                                     "--log-level", "debug"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
        int log = open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child's stderr goes to server.log, which log() reads.
        dup2(log, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails.
        _exit(127);
    }
    // Polls up to 600 times 50 ms, about 30 seconds, giving up early if the child has exited.
    for (int i = 0; i < 600; ++i) {
        std::ifstream in(dir_ + "/port");
        if (in >> port_ && port_ > 0) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int ServerProcess::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    // Waits up to 400 times 50 ms, about 20 seconds; on timeout pid_ is kept so the destructor
    // still kills it.
    for (int i = 0; i < 400; ++i) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A server ended by a signal reports -1 instead of a status.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

std::string ServerProcess::log() const {
    std::ifstream in(dir_ + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qdtest
