// Units of work on the shared system database.
#pragma once

#include <utility>

#include "frame/session.hpp"
#include "frame/trap.hpp"

namespace tallyra::frame {

// Runs f as one unit of work: either all of its changes stay or none does. Inside an edit
// transaction it is a savepoint of it; outside one it takes the write lock up front.
template <class F>
decltype(auto) atomically(const char* name, F&& f) {
    engine::Database& db = PrivateFunc::database();
    db.savepoint(name);
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            std::forward<F>(f)();
            db.release(name);
        } else {
            auto r = std::forward<F>(f)();
            db.release(name);
            return r;
        }
    } catch (...) {
        db.rollback_to(name);
        throw;
    }
}

// Runs f inside the session's edit transaction, opening it when none is open, and ends it: committed
// when f returns, rolled back when f raises (the failure is recorded as trapped by member). The
// transaction has one level, so a caller's open transaction is the one committed or rolled back.
// Answers whether f succeeded.
template <class F>
bool in_edit_transaction(const char16_t* member, F&& f) noexcept {
    try {
        PrivateFunc::ToDo();
        std::forward<F>(f)();
        PrivateFunc::DoIt();
        return true;
    } catch (...) {
        record_trapped(member);
        try {
            PrivateFunc::UnDoIt();
        } catch (...) {
        }
        return false;
    }
}

// Runs f's reads against one state of the file, taking no write lock.
template <class F>
decltype(auto) consistently(F&& f) {
    engine::Database& db = PrivateFunc::database();
    db.begin_read();
    struct End {
        engine::Database& db;
        ~End() { db.end_read(); }
    } end{db};
    return std::forward<F>(f)();
}

}  // namespace tallyra::frame
