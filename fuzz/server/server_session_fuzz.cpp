// Whole qdserver sessions: the requests of one client, read from a socket, dispatched and run
// against a fresh copy of the sample database, the replies read and thrown away. Reaches what the
// request reader hands on: command payloads, statement ids, row offsets, catalog arguments,
// positioned statements, and SQLite behind them.
// Input: one byte whose bit 0 asks for a log-in (user "u", password "p") before the rest; then
// the bytes the client sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "auth/users.h"
#include "base/log.h"
#include "net/conn.h"
#include "session/context.h"
#include "session/session.h"
#include "storage/database.h"

namespace {

constexpr size_t INPUT_LIMIT = 60000;  // sits in the socket buffer whole

std::string frame(const char* cmd, const std::string& data) {
    char head[41];
    snprintf(head, sizeof head, "%8d%8s%8s%-8s%8zu", 1, "", "", cmd, data.size());
    return head + data;
}

struct World {
    qd::ServerContext ctx;
    std::string dir, pristine;
    World() {
        qd::log_set_level(qd::LogLevel::Error);
        std::string tmpl = (std::filesystem::temp_directory_path() / "qdserver-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        pristine = dir + "/pristine.db";
        ctx.config.database = dir + "/session.db";
        std::string err;
        if (!qd::create_sample(pristine, err)) std::abort();
        std::string why;
        if (!ctx.users.parse_line(qd::make_user_line("u", "p", qd::MIN_ITERATIONS), why)) std::abort();
        // START waits for nothing long: no log-in time to speak of, and the peer address is no
        // address, so that a START never connects anywhere.
        ctx.config.login_timeout = std::chrono::milliseconds(20);
        ctx.logins.configure({1 << 30, std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    }
    ~World() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size == 0 || size > INPUT_LIMIT) return 0;
    std::string input;
    if (data[0] & 1) input = frame("CONNECT", "u p DATABASE DEFAULT CLIENT");
    input.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(world.ctx.config.database + suffix, ec);
    std::filesystem::copy_file(world.pristine, world.ctx.config.database, ec);
    if (ec) std::abort();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    int sndbuf = static_cast<int>(2 * INPUT_LIMIT);
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    size_t sent = 0;
    while (sent < input.size()) {
        ssize_t n = write(fds[1], input.data() + sent, input.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    std::thread drain([fd = fds[1]] {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
    {
        qd::Session session(world.ctx, std::make_unique<qd::Conn>(fds[0], "no address"), 1);
        session.run();
    }  // closes fds[0]: the drain sees the end
    drain.join();
    close(fds[1]);
    return 0;
}
