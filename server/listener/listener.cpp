/*
 * Runs the server's accept loop. It prepares the database, opens the listening socket, and gives
 * each accepted connection its own thread running a Session until SIGINT or SIGTERM arrives.
 * Signals reach the loop through a pipe polled beside the listener. Finished threads are joined
 * each round through their shared done flag. On stop it sets ctx.stopping, shuts down registered
 * sessions and joins every thread before removing the port file.
 */
#include "listener/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <thread>

#include "base/log.h"
#include "net/conn.h"
#include "net/sockets.h"
#include "session/session.h"
#include "storage/database.h"

namespace qd {

namespace {

int g_signal_pipe[2] = {-1, -1};

// Only write is called here, as a signal handler may. A full pipe drops the byte, since a stop is
// already pending.
void on_signal(int) {
    char c = 1;
    ssize_t ignored = write(g_signal_pipe[1], &c, 1);
    (void)ignored;
}

bool install_signals() {
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Makes a write to a closed socket fail instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

int open_listener(const Config& cfg, int& port) {
    std::string why;
    int fd = listen_on({cfg.bind, port}, port, why);
    if (fd < 0) QD_LOG(Error, "%s", why.c_str());
    return fd;
}

bool write_port_file(const std::string& path, int port) {
    // Writes under a temporary name, then renames, so a reader never sees a partly written file.
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp);
        out << port << "\n";
        if (!out) return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

void reap(std::list<Worker>& workers) {
    for (auto it = workers.begin(); it != workers.end();) {
        // done is set only after serve_connection returns, so this join does not wait long.
        if (*it->done) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

void serve_connection(ServerContext& ctx, int fd, std::string peer, uint64_t id) {
    try {
        Session session(ctx, std::make_unique<Conn>(fd, std::move(peer)), id);
        session.run();
    } catch (const std::exception& e) {
        QD_LOG(Error, "session %llu: ended by an internal error: %s", static_cast<unsigned long long>(id),
               e.what());
    }
}

void accept_one(ServerContext& ctx, int listener, std::list<Worker>& workers, uint64_t& next_id) {
    std::string peer;
    int fd = accept_peer(listener, peer);
    if (fd < 0) return;
    // Counts threads not yet reaped, including any that finished since the last reap.
    if (workers.size() >= static_cast<size_t>(ctx.config.max_sessions)) {
        QD_LOG(Warn, "connection from %s refused: %d sessions already", peer.c_str(),
               ctx.config.max_sessions);
        close(fd);
        return;
    }
    // Checked after the session limit, so a connection refused for that limit never takes a
    // pending slot.
    if (!ctx.logins.admit(peer)) {
        QD_LOG(Warn, "connection from %s refused: %d connections from it have not logged in", peer.c_str(),
               ctx.config.login.max_pending);
        close(fd);
        return;
    }
    tune_socket(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    uint64_t id = ++next_id;
    // peer is copied into the lambda and ctx is captured by reference. run_server joins every
    // worker before returning, so ctx outlives them.
    workers.push_back({std::thread([&ctx, fd, peer, id, done] {
                           serve_connection(ctx, fd, peer, id);
                           *done = true;
                       }),
                       done});
}

}  // namespace

int run_server(ServerContext& ctx) {
    const Config& cfg = ctx.config;
    if (!prepare_database(cfg.database, cfg.sample) || !install_signals()) return 1;
    ctx.logins.configure(cfg.login);
    // A negative configured port selects the default: 9585 with TLS, 9584 without.
    int port = cfg.port >= 0 ? cfg.port : (ctx.tls ? 9585 : 9584);
    int listener = open_listener(cfg, port);
    if (listener < 0) return 1;
    if (!cfg.port_file.empty() && !write_port_file(cfg.port_file, port)) {
        QD_LOG(Error, "cannot write the port file %s", cfg.port_file.c_str());
        close(listener);
        return 1;
    }
    QD_LOG(Info, "listening on %s:%d%s, database %s, synchronous=%s%s", cfg.bind.c_str(), port,
           ctx.tls ? " (TLS)" : "", cfg.database.c_str(), cfg.synchronous.c_str(),
           cfg.keepalive > 0 ? (", keep-alive " + std::to_string(cfg.keepalive) + " s").c_str() : "");
    std::list<Worker> workers;
    uint64_t next_id = 0;
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
        // The one-second timeout wakes the loop to reap finished threads even when nothing
        // arrives.
        int rc = poll(p, 2, 1000);
        reap(workers);
        // An EINTR from a signal loops around; the byte the handler wrote is seen on the next
        // poll.
        if (rc < 0 && errno != EINTR) break;
        // The signal pipe is tested before the listener, so no connection is accepted in the round
        // a stop arrives.
        if (rc > 0 && (p[1].revents & POLLIN)) break;
        if (rc > 0 && (p[0].revents & POLLIN)) accept_one(ctx, listener, workers, next_id);
    }
    QD_LOG(Info, "stopping: %zu session(s) open", workers.size());
    ctx.stopping = true;
    close(listener);
    ctx.registry.shutdown_all();
    // Waits for every remaining session, so none still uses ctx when run_server returns.
    for (auto& w : workers) w.thread.join();
    if (!cfg.port_file.empty()) unlink(cfg.port_file.c_str());
    QD_LOG(Info, "stopped");
    return 0;
}

}  // namespace qd
