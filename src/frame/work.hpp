// Units of work on the shared system database.
#pragma once

#include <utility>

#include "frame/session.hpp"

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
