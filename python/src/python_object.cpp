// A Python object seen as one of the run time's objects. A name is looked up on the object as it
// is first and then among its attributes letter case aside, and keeps the dispatch id it got. A
// property read gives the attribute (a method without arguments is called, as a property that is a
// method would be); a method call calls it; an assignment sets it (with indexes: item assignment).
// A member hands by-reference values back by returning tallyra.ByRef(result, *values). What the
// Python code raises reaches the caller as an automation error: tallyra.AutomationError with its
// own number, anything else as 440 with the exception's type as the source and its text.
#include "python_object.hpp"

#include <string>
#include <vector>

#include "convert.hpp"

namespace tallyra::python {

namespace {

class PythonObject final : public RefCounted<Dispatch> {
  public:
    explicit PythonObject(py::object value) : value_(std::move(value)) {}

    ~PythonObject() override {
        // Released at the process's end, after the interpreter, the object is let go untouched.
        if (!Py_IsInitialized() || _Py_IsFinalizing()) {
            value_.release();
            return;
        }
        py::gil_scoped_acquire gil;
        value_ = py::object();
    }

    const py::object& value() const { return value_; }

    HResult get_id_of_name(TextView name, DispId& id) noexcept override {
        try {
            py::gil_scoped_acquire gil;
            size_t found = lookup(to_utf8(name), name);
            if (found == 0) return hresult_from_number(err::NotSupported);
            id = static_cast<DispId>(found);
            return kOk;
        } catch (...) {
            return hresult_from_number(err::NotSupported);
        }
    }

    HResult invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                   ErrorInfo* error) noexcept override {
        try {
            py::gil_scoped_acquire gil;
            try {
                Variant r = call(id, kind, args);
                if (result) *result = std::move(r);
                return kOk;
            } catch (py::error_already_set& e) {
                ErrorInfo info = error_of(e);
                if (error) *error = info;
                return hresult_from_number(info.number);
            }
        } catch (const AutomationError& e) {
            if (error) *error = e.info();
            return e.hresult();
        } catch (const std::exception& e) {
            if (error)
                *error = AutomationError(err::AutomationFailure, u"Python", from_utf8(e.what())).info();
            return hresult_from_number(err::AutomationFailure);
        }
    }

  private:
    // The id of the attribute a name means (0: none). The name as asked wins over another letter
    // case; a name asked before keeps its id without another look at the object's attributes.
    size_t lookup(const std::string& asked, TextView name) {
        auto known = [&](const std::string& n) -> size_t {
            for (size_t i = 0; i < names_.size(); ++i)
                if (names_[i] == n) return i + 1;
            return 0;
        };
        if (size_t i = known(asked)) return i;
        std::string found;
        if (PyObject_HasAttrString(value_.ptr(), asked.c_str())) {
            found = asked;
        } else {
            for (size_t i = 0; i < names_.size(); ++i)
                if (equals_nocase(from_utf8(names_[i]), name)) return i + 1;
            found = attribute_named(name);
            if (found.empty()) return 0;
            if (size_t i = known(found)) return i;
        }
        names_.push_back(found);
        return names_.size();
    }

    // The first public attribute whose name equals name letter case aside; empty when there is none.
    std::string attribute_named(TextView name) const {
        for (py::handle item : py::reinterpret_steal<py::list>(PyObject_Dir(value_.ptr()))) {
            std::string candidate = py::cast<std::string>(item);
            if (!candidate.empty() && candidate[0] != '_' && equals_nocase(from_utf8(candidate), name))
                return candidate;
        }
        return {};
    }

    Variant call(DispId id, InvokeKind kind, std::span<Variant> args) {
        size_t n = args.size();
        py::object value_to_set;
        if (kind == InvokeKind::PropertyPut) {
            if (n == 0) raise(err::ArgumentNotOptional);
            value_to_set = from_variant(args[--n]);
        }
        // Arguments left out at the end are left out of the Python call, so its defaults apply.
        while (n > 0 && args[n - 1].is_missing()) --n;
        py::tuple positional(n);
        for (size_t i = 0; i < n; ++i) positional[i] = from_variant(args[i]);

        py::object target;
        if (id == kDispIdValue) {
            target = value_;
        } else if (id >= 1 && static_cast<size_t>(id) <= names_.size()) {
            target = value_.attr(names_[static_cast<size_t>(id) - 1].c_str());
        } else {
            raise(err::NotSupported);
        }
        auto index = [&]() -> py::object { return n == 1 ? positional[0] : py::object(positional); };

        if (kind == InvokeKind::PropertyPut) {
            if (n == 0 && id != kDispIdValue)
                value_.attr(names_[static_cast<size_t>(id) - 1].c_str()) = value_to_set;
            else if (n == 0)
                raise(err::NotSupported);
            else
                target[index()] = value_to_set;
            return Variant();
        }
        bool callable = PyCallable_Check(target.ptr()) != 0;
        py::object answer;
        if (n == 0 && !(callable && (kind == InvokeKind::Method || PyMethod_Check(target.ptr()) ||
                                     PyCFunction_Check(target.ptr()))))
            answer = target;  // a property, or a callable object read as a value
        else if (callable)
            answer = target(*positional);
        else
            answer = target[index()];
        return result_of(answer, args);
    }

    // The call's result; a ByRef answer also writes its values back into the arguments.
    static Variant result_of(const py::object& answer, std::span<Variant> args) {
        const py::object& by_ref = classes().by_ref;
        if (by_ref && PyObject_IsInstance(answer.ptr(), by_ref.ptr()) == 1) {
            py::tuple values = answer.attr("values");
            if (values.size() > args.size()) raise(err::WrongArgumentCount);
            for (size_t i = 0; i < values.size(); ++i) args[i] = to_variant(values[i]);
            return to_variant(answer.attr("result"));
        }
        return to_variant(answer);
    }

    static ErrorInfo error_of(py::error_already_set& e) {
        ErrorInfo info;
        const py::object& automation_error = classes().automation_error;
        if (automation_error && e.matches(automation_error)) {
            py::object v = e.value();
            info.number = py::cast<int32_t>(v.attr("number"));
            info.source = to_text(py::str(v.attr("source")));
            info.description = to_text(py::str(v.attr("description")));
        } else {
            info.number = err::AutomationFailure;
            info.source = to_text(py::str(e.type().attr("__name__")));
            info.description = to_text(py::str(e.value()));
        }
        if (info.description.empty()) info.description = runtime_message(info.number);
        return info;
    }

    py::object value_;
    std::vector<std::string> names_;  // dispatch id i is names_[i - 1]; used under the interpreter lock
};

}  // namespace

ObjectRef python_object(py::handle value) {
    return ObjectRef(make_object<PythonObject>(py::reinterpret_borrow<py::object>(value)));
}

const py::object* python_object_of(const ObjectRef& ref) {
    auto* p = dynamic_cast<const PythonObject*>(ref.get());
    return p ? &p->value() : nullptr;
}

}  // namespace tallyra::python
