/*
 * Tracks the live session sockets so that a stop can shut each one down and wake its blocked read.
 */
#include "session/context.h"

#include <sys/socket.h>

namespace qd {

void SessionRegistry::set(uint64_t id, int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_[id] = fd;
    // A socket registered after the stop began is shut down at once.
    if (stopping_ && fd >= 0) shutdown(fd, SHUT_RDWR);
}

void SessionRegistry::remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.erase(id);
}

void SessionRegistry::shutdown_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto& [id, fd] : fds_)
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

}  // namespace qd
