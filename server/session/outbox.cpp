#include "session/outbox.h"

#include <algorithm>

#include "base/log.h"
#include "codec/text.h"

namespace qd {

namespace {

std::string over_limit_text() {
    return "General error: the reply would be longer than " + std::to_string(MAX_FRAME_DATA) + " characters";
}

}  // namespace

void Outbox::send(const Frame& f) {
    if (reply_.chars() > MAX_FRAME_DATA) {
        // Only a description could grow so long; the length field must never be cut.
        QD_LOG(Warn, "session %llu: a reply of %zu characters is over the limit",
               static_cast<unsigned long long>(id_), reply_.chars());
        reply_.start(f.seq, "ERRHY000");
        reply_.ascii(over_limit_text());
    }
    reply_.finish();
    if (holding_) {
        out_ += reply_.bytes();
        return;
    }
    if (!channel_.conn().send_all(reply_.bytes().data(), reply_.bytes().size())) {
        QD_LOG(Info, "session %llu: reply could not be sent; session ended",
               static_cast<unsigned long long>(id_));
        broken_ = true;
    }
}

void Outbox::ok(const Frame& f, std::string_view data) {
    reply_.start(f.seq, "OK");
    reply_.latin1(data);
    send(f);
}

void Outbox::err(const Frame& f, const SqlError& e) {
    std::string code = "ERR" + e.state.substr(0, 5);
    reply_.start(f.seq, code);
    reply_.latin1(utf8_to_latin1(e.message.data(), std::min<size_t>(e.message.size(), 2000)));
    send(f);
    QD_LOG(Debug, "session %llu: %s failed with SQLSTATE %s", static_cast<unsigned long long>(id_),
           log_safe(std::string_view(f.cmd, 8)).c_str(), log_safe(e.state).c_str());
}

void Outbox::row(const Frame& f, const Reply& data) {
    // Query rows are held to the row-width limit, catalog rows are not: a row over the frame limit
    // is refused as send refuses any reply over it.
    if (data.chars() > MAX_FRAME_DATA) [[unlikely]] {
        err(f, {"HY000", over_limit_text()});
        return;
    }
    append_reply(out_, f.seq, "OK", data.bytes(), data.chars());
}

bool Outbox::flush() {
    if (out_.empty()) return true;
    bool ok = channel_.conn().send_all(out_.data(), out_.size());
    if (out_.capacity() > 4 * FLUSH_BYTES)
        std::string().swap(out_);  // a long description or row does not stay held
    else
        out_.clear();
    if (!ok) {
        QD_LOG(Info, "session %llu: replies could not be sent; session ended",
               static_cast<unsigned long long>(id_));
        broken_ = true;
    }
    return ok;
}

std::string Outbox::cut(size_t at) {
    std::string tail = out_.substr(at);
    out_.resize(at);
    return tail;
}

}  // namespace qd
