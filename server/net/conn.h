// One accepted or opened TCP connection, optionally with TLS in the server role: its bytes as they
// arrive, in a buffer that the frame reader above works on, and its writes.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace qd {

class Conn {
  public:
    Conn(int fd, std::string peer_ip);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    enum class Io { Ok, Closed, Timeout, Error };

    // The TLS handshake, which must end within timeout_ms.
    bool start_tls(SSL_CTX* ctx, int timeout_ms, std::string& err);
    // No read waits past `at` (until cleared): a client that has not logged in gets a fixed time.
    void set_deadline(std::chrono::steady_clock::time_point at) {
        deadline_ = at;
        has_deadline_ = true;
    }
    void clear_deadline();

    // The bytes received and not consumed yet.
    const unsigned char* data() const { return raw_ + rpos_; }
    size_t size() const { return rlen_ - rpos_; }
    void consume(size_t n) { rpos_ += n; }
    // Reads until at least `need` bytes (at most a few hundred) are buffered; each read waits at
    // most timeout_ms (negative: no limit).
    Io fill(size_t need, int timeout_ms);
    // With nothing buffered, waits up to first_ms (negative: no limit) for what arrives next.
    Io await_input(int first_ms) { return rpos_ < rlen_ ? Io::Ok : fill(1, first_ms); }
    // Takes in what has already arrived without waiting for more: decrypted TLS data, and on plain
    // TCP one read that does not block when part of a request is buffered (its rest most likely
    // follows within the same batch). True when anything was added.
    bool read_arrived();
    // Looks for input without sleeping for up to `us` microseconds; true when some is there. A
    // client that keeps several requests in flight sends its next ones within microseconds, and
    // waking a sleeping thread costs far longer than that on an idle machine.
    bool poll_briefly(int us);
    bool send_all(const char* data, size_t len);

    int fd() const { return fd_; }
    const std::string& peer_ip() const { return peer_; }
    bool tls() const { return ssl_ != nullptr; }

  private:
    void compact();
    Io read_raw(int timeout_ms);
    bool set_receive_timeout(int ms);  // negative: no limit

    int fd_;
    SSL* ssl_ = nullptr;
    std::string peer_;
    unsigned char raw_[16384];
    size_t rpos_ = 0;
    size_t rlen_ = 0;
    int rcv_timeout_ms_ = -2;  // SO_RCVTIMEO as last set here (-1: no limit), -2 not set yet
    std::chrono::steady_clock::time_point deadline_{};
    bool has_deadline_ = false;
};

}  // namespace qd
