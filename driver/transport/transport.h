// The transport: IPv4 TCP connect, listen, accept, send and receive with time-outs, text
// mode (8-bit characters travel as UTF-8) and TLS in the client role. A socket is used by
// one thread at a time (its connection's lock); every failure leaves its text in the
// calling thread's transport_error and records nothing.
#pragma once
#include <cstdint>

enum TransportFlags : int32_t {
    TRANSPORT_UTF8 = 1,  // text mode: requests go out as UTF-8, replies stay UTF-8
    TRANSPORT_TLS = 2,   // the socket carries a TLS session
};

inline constexpr int TRANSPORT_ERROR_SIZE = 256;
// The last failure text; send and receive empty it when they begin.
extern thread_local char transport_error[TRANSPORT_ERROR_SIZE];
// The calling thread's transport_error, through a call (for callers outside this library's
// objects, where some compilers mis-address another unit's thread-local array).
const char* transport_error_text();

// Time-outs are whole seconds; a negative one waits without limit.
//
// server: host name or dotted IPv4 address (a "host:port" server string is split by the
// caller). With TRANSPORT_TLS the server's certificate must verify
// and name the host. Result: a connected socket, or -1.
int64_t tcp_connect(const char* server, int32_t port, int32_t flags, int32_t timeout);
// port 0 = any free port; the bound port goes to *reported when given. local_address
// (IPv4, network order) is the one address listened on; 0 = every interface. Result: the
// listening socket, or -1.
int64_t tcp_listen(int32_t port, int32_t* reported, uint32_t local_address = 0);
// The local IPv4 address (network order) of a connected socket; false when it has none.
bool tcp_local_address(int64_t sock, uint32_t* address);
// Accepts one connection from a peer whose address is one of those that expected_host
// resolves to; others are closed and the wait goes on until the time-out. With TRANSPORT_TLS
// the driver is the TLS client and the certificate must name expected_host. The listening
// socket is closed in every case. Result: the accepted socket, or -1.
int64_t tcp_accept(int64_t listener, const char* expected_host, int32_t flags, int32_t timeout);
// length -1 = NUL-terminated data. Result: length on success; 0 on time-out or when there
// is nothing to send; -1 on failure. *sent_any (when given) tells whether any byte left,
// so a caller can tell a clean failure from a torn frame.
int32_t tcp_send(int64_t sock, const char* data, int32_t length, int32_t flags, int32_t timeout,
                 bool* sent_any = nullptr);
// The characters text mode sends for these bytes (what a frame's length counts): a valid
// UTF-8 sequence is one, any other byte one (sent as its Latin-1 character).
int32_t tcp_text_chars(const char* data, int32_t length);
// How many leading bytes of p are below 0x80.
int32_t text_ascii_prefix(const unsigned char* p, int32_t length);
// Result: bytes stored (1..size); 0 on time-out or size < 1; -1 on failure, peer close
// included. Text mode changes nothing on receive: the bytes are the server's UTF-8.
int32_t tcp_recv(int64_t sock, char* buffer, int32_t size, int32_t flags, int32_t timeout);
// Releases the TLS session (when flags say there is one) and closes the socket;
// shutdown first sends FIN in both directions.
void tcp_close(int64_t sock, int32_t flags, bool shutdown_first = false);

// TLS sessions, one per socket.
int tls_client_start(int64_t sock, const char* host, int32_t timeout);
int tls_release(int64_t sock);
int32_t tls_session_count();

// Counts of the socket system calls the transport made (send, receive, readiness
// waits, mode switches), for tests and the benchmark.
struct TransportCounters {
    int64_t sends;
    int64_t receives;
    int64_t waits;
    int64_t mode_switches;
    int64_t bytes_sent;
};
TransportCounters transport_counters();
