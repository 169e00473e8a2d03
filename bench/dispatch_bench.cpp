// Cost of a late-bound call against the same work called directly in C++.
#include <benchmark/benchmark.h>

#include "adder.hpp"
#include "tallyra/client.hpp"

using namespace tallyra;

namespace {

using bench::Adder;

// Adder::Add is marked noinline, so a real call remains to be measured. Each result is the next
// call's first argument, which ties the calls into a chain.
void Baseline_DirectCall(benchmark::State& state) {
    auto a = make_object<Adder>();
    int32_t x = 0;
    for (auto _ : state) {
        x = a->Add(x, 1);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(Baseline_DirectCall);

// The arguments are built once outside the loop. The id 1 is the one Adder's interface gives to
// Add.
void Invoke_ById(benchmark::State& state) {
    Object a(ObjectRef(make_object<Adder>()));
    std::vector<Variant> args{Variant(int32_t{0}), Variant(int32_t{1})};
    for (auto _ : state) {
        Variant r = a.invoke(1, InvokeKind::Method, args);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(Invoke_ById);

// Same call and arguments as Invoke_ById, so the difference between the two is the price of
// finding the member by its name.
void Invoke_ByName(benchmark::State& state) {
    Object a(ObjectRef(make_object<Adder>()));
    std::vector<Variant> args{Variant(int32_t{0}), Variant(int32_t{1})};
    for (auto _ : state) {
        Variant r = a.invoke(u"Add", InvokeKind::Method, args);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(Invoke_ByName);

// The text "41" must become an int32 and the missing b takes its default 1, so the call yields 42.
void Invoke_ByIdWithConversionAndDefault(benchmark::State& state) {
    Object a(ObjectRef(make_object<Adder>()));
    std::vector<Variant> args{Variant(u"41")};
    for (auto _ : state) {
        Variant r = a.invoke(1, InvokeKind::Method, args);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(Invoke_ByIdWithConversionAndDefault);

}  // namespace

BENCHMARK_MAIN();
