// What a late-bound call from Python costs: the module's own share against, in the same run, a
// plain Python method call, an empty Python loop and the same late-bound call made from C++.
//
// Every case makes kBatch calls per iteration; the counter "per_call" is the time of one call.
// The module's overhead per call is Python_LateBound - Python_EmptyLoop - Native_LateBound.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <stdlib.h>

#include <filesystem>

#include "adder.hpp"
#include "tallyra/client.hpp"

namespace py = pybind11;
using namespace tallyra;

namespace {

// Large enough that entering the Python function once per iteration adds only a thousandth of its
// cost to each call.
constexpr int kBatch = 1000;

using bench::Adder;

// Runs once, in Setup. The two Dispatch lines need Bench.Adder registered and the module
// initialized beforehand. Each function repeats one operation n times, so subtracting empty_loop
// leaves the operation itself.
const char* kScript = R"(
import tallyra

class Plain:
    def Add(self, a, b=1):
        return a + b
    @property
    def Name(self):
        return "adder"

plain = Plain()
adder = tallyra.Dispatch("Bench.Adder")
rpts = tallyra.Dispatch("Tallyra.QVRpts")
rpts.Add("Budget", "/data/budget.xls")

def empty_loop(n):
    for _ in range(n):
        pass

def plain_method(n):
    for _ in range(n):
        plain.Add(2, 1)

def plain_property(n):
    for _ in range(n):
        plain.Name

def late_method(n):
    for _ in range(n):
        adder.Add(2, 1)

def late_method_keyword(n):
    for _ in range(n):
        adder.Add(2, b=1)

def late_property(n):
    for _ in range(n):
        adder.Name

def component_count(n):
    for _ in range(n):
        rpts.Count

def component_exist(n):
    for _ in range(n):
        rpts.Exist("Budget")
)";

// Starts the interpreter, registers the classes and runs the script. Everything the cases share is
// kept here.
struct Setup {
    Setup() {
        namespace fs = std::filesystem;
        fs::path root = fs::temp_directory_path() / ("tallyra-python-bench-" + std::to_string(::getpid()));
        fs::create_directories(root);
        ::setenv("TALLYRA_REGISTRY", (root / "registry").c_str(), 1);
        ::setenv("TALLYRA_MESSAGE_LOG", (root / "messages.txt").c_str(), 1);
        // Makes Adder known by name within this process, with a factory that returns a new object
        // each time. It has to precede the script, which asks for "Bench.Adder".
        register_class_object(Guid::parse("{8D0C7B1E-5A4F-4E1B-9C55-0A1B2C3D4E5F}"), u"Bench.Adder",
                              [] { return ObjectRef(make_object<Adder>()); });
        // Position 0 puts this directory ahead of the rest of the search path, so an installed
        // module of the same name is not picked up.
        py::module_::import("sys").attr("path").attr("insert")(0, TALLYRA_PYTHON_DIR);
        // The home directory has to be set before the script creates its component object.
        py::module_::import("tallyra").attr("init")((root / "home").string());
        py::exec(kScript, globals);
        this->root = root;
    }
    ~Setup() {
        // The overload with an error code reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Declared before globals on purpose: the interpreter must run before the dictionary is
    // fetched, and it must end after the dictionary is released. Members are destroyed in reverse
    // order.
    py::scoped_interpreter interpreter;
    py::dict globals = py::globals();
    std::filesystem::path root;
};

// One Setup for the process, built by whichever case runs first and kept until exit.
Setup& setup() {
    static Setup s;
    return s;
}

void per_call(benchmark::State& state) {
    // The inverted rate is elapsed time / (iterations * kBatch). For example, 200 iterations in
    // 0.02 s are 200,000 calls at 100 ns each.
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void python_case(benchmark::State& state, const char* function) {
    // The function is looked up once, outside the loop. An iteration is then a single entry into
    // Python, which makes the 1,000 calls itself.
    py::object f = setup().globals[function];
    for (auto _ : state) f(kBatch);
    per_call(state);
}

void Python_EmptyLoop(benchmark::State& s) { python_case(s, "empty_loop"); }
void Python_PlainMethod(benchmark::State& s) { python_case(s, "plain_method"); }
void Python_PlainProperty(benchmark::State& s) { python_case(s, "plain_property"); }
void Python_LateBound_Method(benchmark::State& s) { python_case(s, "late_method"); }
void Python_LateBound_MethodKeyword(benchmark::State& s) { python_case(s, "late_method_keyword"); }
void Python_LateBound_Property(benchmark::State& s) { python_case(s, "late_property"); }
void Python_Component_QVRptsCount(benchmark::State& s) { python_case(s, "component_count"); }
void Python_Component_QVRptsExist(benchmark::State& s) { python_case(s, "component_exist"); }

// The same calls from C++, by dispatch id with the arguments made once: the run time's and the
// member's own cost, without the module.
void native_case(benchmark::State& state, const char16_t* progid, DispId id, InvokeKind kind,
                 std::vector<Variant> args) {
    // Must come first, as it registers Bench.Adder and sets the environment that creating the
    // object relies on.
    setup();
    Object o = Object::create(progid);
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i) {
            // The result is made and destroyed on every pass, so its cost counts as part of the
            // call.
            Variant r = o.invoke(id, kind, args);
            benchmark::DoNotOptimize(r);
        }
    per_call(state);
}

void Native_LateBound_Method(benchmark::State& s) {
    // The id 1 is Add in Adder's interface, and 2 and 1 are the arguments the script uses too.
    native_case(s, u"Bench.Adder", 1, InvokeKind::Method, {Variant(int32_t{2}), Variant(int32_t{1})});
}
void Native_LateBound_Property(benchmark::State& s) {
    native_case(s, u"Bench.Adder", 2, InvokeKind::PropertyGet, {});
}
void Native_Component_QVRptsCount(benchmark::State& s) {
    setup();
    // The name is resolved once, before the timing, on an object used only for that. setup()
    // stands in front because this creates an object before native_case does.
    DispId id = Object::create(u"Tallyra.QVRpts").id_of(u"Count");
    native_case(s, u"Tallyra.QVRpts", id, InvokeKind::PropertyGet, {});
}
void Native_Component_QVRptsExist(benchmark::State& s) {
    setup();
    DispId id = Object::create(u"Tallyra.QVRpts").id_of(u"Exist");
    // "Budget" is the name the script adds to its list, and component_exist asks for the same one.
    native_case(s, u"Tallyra.QVRpts", id, InvokeKind::Method, {Variant(u"Budget")});
}

}  // namespace

// Each native case stands next to the Python case it is subtracted from, so the report shows the
// pair together.
BENCHMARK(Python_EmptyLoop);
BENCHMARK(Python_PlainMethod);
BENCHMARK(Python_PlainProperty);
BENCHMARK(Native_LateBound_Method);
BENCHMARK(Python_LateBound_Method);
BENCHMARK(Python_LateBound_MethodKeyword);
BENCHMARK(Native_LateBound_Property);
BENCHMARK(Python_LateBound_Property);
BENCHMARK(Native_Component_QVRptsCount);
BENCHMARK(Python_Component_QVRptsCount);
BENCHMARK(Native_Component_QVRptsExist);
BENCHMARK(Python_Component_QVRptsExist);

BENCHMARK_MAIN();
