// One client session: requests read in batches from its connection, answered in order by the
// command table, their replies written together; the statements of a batch that change data
// committed together. The parts it is made of own one concern each (dispatch.h lists them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/conn.h"
#include "session/context.h"
#include "session/dispatch.h"
#include "session/fetch.h"
#include "session/group.h"
#include "session/handshake.h"
#include "session/outbox.h"
#include "session/results.h"
#include "session/statements.h"
#include "storage/session_db.h"
#include "wire/channel.h"

namespace qd {

class Session {
  public:
    Session(ServerContext& ctx, std::unique_ptr<Conn> conn, uint64_t id);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Serves the session until DISCNCT, the end of its connection or the server's stop.
    void run();

  private:
    // Where the requests received so far run out, the batch ends. False when the batch goes on.
    bool batch_ended();
    // Commits the batch's run of statements and writes its replies. False when the write failed.
    bool write_batch();
    void log_read_failure(FrameStatus st, const std::string& why) const;
    // Answers one request: a data-changing statement that arrived with others in autocommit mode
    // joins the batch's transaction, anything else ends it first. False when the session ends.
    bool serve(const Frame& f);

    ServerContext& ctx_;
    uint64_t id_;
    Channel channel_;
    Outbox out_;
    SessionDb db_;
    OpenResults results_;
    Handshake login_;
    Statements statements_;
    Fetch fetch_;
    GroupCommit group_;
    SessionParts parts_;
};

}  // namespace qd
