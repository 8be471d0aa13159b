// TCP sockets: the listeners, accepting and connecting, and the options every session socket gets.
// The server's own listener and the session connection of a START are set up by the same routines.
#pragma once

#include <atomic>
#include <string>

namespace qd {

// Send, and receive outside an explicit wait: a peer that stops reading or stalls inside a frame
// ends its session, not the server.
constexpr int SOCKET_TIMEOUT_S = 60;

// Tunes a fresh TCP socket: no delay, keep-alive probes, send and receive time-outs.
void tune_socket(int fd);

struct ListenSpec {
    std::string address;  // IPv4, dotted
    int port = 0;         // 0: any free port
    int backlog = 128;
    bool reuse_address = true;
};

// A listening socket (close-on-exec) and the port it got; -1 with `why` on failure.
int listen_on(const ListenSpec& spec, int& port, std::string& why);

// Accepts one connection: its socket (close-on-exec, not tuned yet) and its peer's IPv4 address;
// -1 on failure.
int accept_peer(int listener, std::string& ip);

// Accepts one connection from `ip` within limit_ms, closing any from elsewhere; stops early when
// `stopping` is set. The socket is tuned; -1 when none came.
int accept_from(int listener, const std::string& ip, int limit_ms, const std::atomic<bool>& stopping);

// Connects to ip:port within limit_ms; the socket is tuned and blocking. -1 with `why` on failure.
int connect_to(const std::string& ip, int port, int limit_ms, std::string& why);

}  // namespace qd
