// Type rules shared by the descriptor calls of this folder (not an interface to others).
#pragma once
#include "desc/desc.h"

// SQL_DESC_CONCISE_TYPE as an application sets it: couples SQL_DESC_TYPE and the
// interval code; 0, or -1 with HYC00 in diag.
int desc_set_concise_type(int16_t value, int32_t kind, DescRecord* rec, DiagArea* diag);

// A data-at-execution buffer is sized and filled for one C type: when a call leaves an
// application record with another type, the buffer must go, on every way out.
class TypeChangeGuard {
  public:
    TypeChangeGuard(int32_t kind, DescRecord* rec)
        : rec_(kind == DESC_APP ? rec : nullptr),
          type_(rec ? rec->type : 0),
          concise_(rec ? rec->concise_type : 0) {}
    ~TypeChangeGuard() {
        if (rec_ && (rec_->type != type_ || rec_->concise_type != concise_)) desc_release_deferred(rec_);
    }
    TypeChangeGuard(const TypeChangeGuard&) = delete;
    TypeChangeGuard& operator=(const TypeChangeGuard&) = delete;

  private:
    DescRecord* rec_;
    int16_t type_;
    int16_t concise_;
};
