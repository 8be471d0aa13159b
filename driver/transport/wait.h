// Deadlines and readiness waits shared by the socket and TLS code of this folder.
#pragma once
#include <cstdint>

// Milliseconds on the monotonic clock; NO_DEADLINE waits without limit.
inline constexpr int64_t NO_DEADLINE = -1;
int64_t deadline_after(int32_t timeout_seconds);
// Milliseconds left before the deadline (0 once it passed), -1 for NO_DEADLINE.
int remaining_ms(int64_t deadline);

// A deadline that reads the clock only when first asked: most sends and receives finish
// without waiting, and then the clock is never read.
class LazyDeadline {
  public:
    explicit LazyDeadline(int32_t timeout_seconds) : timeout_(timeout_seconds) {}
    int64_t at() {
        if (!known_) {
            at_ = deadline_after(timeout_);
            known_ = true;
        }
        return at_;
    }

  private:
    int32_t timeout_;
    int64_t at_ = NO_DEADLINE;
    bool known_ = false;
};

enum WaitResult { WAIT_READY = 1, WAIT_TIMEOUT = 0, WAIT_FAILED = -1 };
// Waits until fd reports one of events (or an error/hang-up) before the deadline;
// interrupted waits are repeated. *revents receives what the wait reported.
WaitResult wait_socket(int fd, short events, int64_t deadline, short* revents);

// Formats into transport_error, cut to its size.
void set_transport_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

void count_wait();
void count_send(int64_t bytes);
void count_receive();
void count_mode_switch();

// The TLS layer as the socket code uses it. Results: bytes moved; 0 for send when the
// deadline passed; for receive 0 = the peer closed the TLS connection, TLS_TIMED_OUT when
// the deadline passed; -1 on failure.
inline constexpr int TLS_TIMED_OUT = -2;
int32_t ssl_send(int64_t sock, const char* data, int32_t length, int64_t deadline);
int32_t ssl_recv(int64_t sock, char* buffer, int32_t size, int64_t deadline);
int32_t ssl_pending(int64_t sock);
