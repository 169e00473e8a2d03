// A class whose members do next to nothing, so that a benchmark of it measures the calling.
#pragma once

#include "tallyra/dispatch.hpp"

namespace tallyra::bench {

class Adder : public AutoObject<Adder> {
  public:
    static const Interface<Adder>& interface() {
        static const Interface<Adder> i = Interface<Adder>("_Adder", Guid{})
                                              .method("Add", 1, &Adder::Add, {P("a"), P("b").def(int32_t{1})})
                                              .get("Name", 2, &Adder::Name)
                                              .seal();
        return i;
    }
    __attribute__((noinline)) int32_t Add(int32_t a, int32_t b) { return a + b; }
    Text Name() { return u"adder"; }
};

}  // namespace tallyra::bench
