// BeginModify, EndModify and CancelModify, the same three members on every database class: the one
// edit transaction of the session (no nesting; any object's EndModify commits it).
//
//   Interface<QVTarget>(...).with(frame::edit_transaction<QVTarget>(0x60030007, 0x60030008, 0x60030009))
#pragma once

#include "frame/session.hpp"
#include "tallyra/dispatch.hpp"

namespace tallyra::frame {

// after_cancel, when given, runs after a rollback: a class that keeps rows in memory reloads them.
template <class T>
auto edit_transaction(DispId begin, DispId end, DispId cancel, void (T::*after_cancel)() = nullptr) {
    return [=](Interface<T>& i) -> Interface<T>& {
        return i.method("BeginModify", begin, [](T&) { PrivateFunc::ToDo(); })
            .method("EndModify", end, [](T&) { PrivateFunc::DoIt(); })
            .method("CancelModify", cancel, [after_cancel](T& self) {
                PrivateFunc::UnDoIt();
                if (after_cancel) (self.*after_cancel)();
            });
    };
}

}  // namespace tallyra::frame
