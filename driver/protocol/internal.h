// What the exchange, the session and the keep-alive code of this folder share.
#pragma once
#include <cstdint>

#include "protocol/protocol.h"

// server_exchange with a bound on the wait for the reply (seconds; negative = none),
// used while connecting and disconnecting. A time-out is recorded as on_timeout (and
// closes the socket), or without it as a lost link.
int16_t exchange_bounded(ConnHandle* conn, const char* statement_id, const char* command, const char* data,
                         int32_t data_length, DiagArea* diag, char* reply, int32_t* reply_length,
                         int32_t reply_timeout, const DiagCode* on_timeout = nullptr,
                         int32_t* reply_bytes = nullptr);

// Closes the connection's socket (TLS session first) and marks it closed (-1); its
// keep-alive entry, if any, is released first so nothing is written to a reused number.
void close_connection_socket(ConnHandle* conn, bool shutdown_first = false);
// The same after a failure that leaves the stream unusable: the connection is dead from
// then on (SQL_ATTR_CONNECTION_DEAD).
void fail_connection_socket(ConnHandle* conn);

// Registers the connection for "ALIVEACK" every interval seconds. 0, or -1 with a record.
int keepalive_register(ConnHandle* conn, int64_t sock, int32_t flags, int32_t interval, DiagArea* diag);
// Frees the connection's entry for reuse; no more messages go to its socket.
void keepalive_release(ConnHandle* conn);

// Forgets every request in flight on the connection (its socket is gone or its stream
// lost); owners of row requests find out when they look for their rows.
void pipe_lose_all(ConnHandle* conn);
// Frees the connection's queues (after its statements are gone); the next session sizes them anew.
void pipe_release(ConnHandle* conn);
