// tallyra._core: late-bound calls into automation objects from Python. The package tallyra
// (python/tallyra/__init__.py) is its public face.
#include <pybind11/pybind11.h>

#include "calls.hpp"
#include "convert.hpp"
#include "objects.hpp"
#include "shared/home.hpp"
#include "shared/typelib.hpp"
#include "tallyra/activation.hpp"
#include "tallyra/counters.hpp"

namespace py = pybind11;
using namespace tallyra;
using namespace tallyra::python;

namespace {

// Builds the extension module: it sets up value conversion, the translation of AutomationError
// into a Python exception and the object and record classes, then adds functions for creating
// objects, naming active ones and handling type libraries and homes. These functions turn Python
// values into native ones and hand the work to shared helpers; errors come back through the
// translator. _install stores Python classes in the state behind classes(), which contains and the
// adapter for Python objects read later, so it has to come before calls that rely on them.
std::filesystem::path library_of(const py::object& library, const std::string& progid) {
    // An explicit library wins, and progid is then not looked up. str() lets a path object serve
    // as well as a string. Only with None is the ProgID resolved, first to a class id and then to
    // the server's library.
    if (!library.is_none()) return std::filesystem::path(py::cast<std::string>(py::str(library)));
    return server_library(clsid_from_progid(from_utf8(progid)));
}

py::object dispatch(py::handle what) {
    if (object_of(what)) return py::reinterpret_borrow<py::object>(what);
    if (!PyUnicode_Check(what.ptr())) throw py::type_error("Dispatch takes a ProgID or an object");
    return wrap_object(create_without_lock(to_text(what)));
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "Late-bound calls into automation objects; use the package tallyra.";
    init_conversions();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const AutomationError& e) {
            set_automation_error(e.info());
        }
    });
    bind_objects(m);
    py::module_::import("atexit").attr("register")(py::cpp_function(&wait_for_calls));

    m.def("_install", [](py::object array, py::object null, py::object missing, py::object error_value,
                         py::object automation_error, py::object by_ref) {
        PyClasses& c = classes();
        c.array = std::move(array);
        c.null = std::move(null);
        c.missing = std::move(missing);
        c.error_value = std::move(error_value);
        c.automation_error = std::move(automation_error);
        c.by_ref = std::move(by_ref);
    });
    m.def(
        "register_active_object",
        [](const std::string& name, py::handle object) {
            register_active_object(from_utf8(name), to_variant(object).object());
        },
        py::arg("name"), py::arg("object"),
        "Makes object the application's object of that name (the component finds its \"ErrorReporter\" so).");
    m.def(
        "revoke_active_object", [](const std::string& name) { revoke_active_object(from_utf8(name)); },
        py::arg("name"), "Forgets the application's object of that name.");
    m.def("Dispatch", &dispatch, py::arg("progid"),
          "Creates the object a ProgID names (an object passed in is answered as it is).");
    m.def(
        "_typelib_json",
        [](py::object library, const std::string& progid) {
            return tools::typelib_json(load_type_library(library_of(library, progid))).dump();
        },
        py::arg("library") = py::none(), py::arg("progid") = "Tallyra.QVRpts");
    m.def(
        "record_type",
        [](const std::string& name, py::object library, const std::string& progid) {
            for (const RecordTypeRef& r : load_type_library(library_of(library, progid)).records)
                if (equals_nocase(r->name(), from_utf8(name))) return wrap_record_type(r);
            throw py::key_error("no record type named " + name);
        },
        py::arg("name"), py::arg("library") = py::none(), py::arg("progid") = "Tallyra.QVRpts",
        "The record type of that name in the component's type library (or the library given).");
    m.def("_default_home", [] { return tools::default_home().string(); });
    // Exchanges with a database server this process has waited for (the load benchmark reads it).
    m.def("_server_round_trips", [] { return counters::server_round_trips(); });
    m.def("_record_messages", &tools::record_messages);
    m.def(
        "_prepare_home",
        [](const std::string& home, const std::string& edition, const std::string& user,
           const std::string& language, bool force, const std::string& database) {
            if (edition != "current" && edition != "compat")
                throw py::value_error("an edition is 'current' or 'compat', not '" + edition + "'");
            // A script may prepare its home on every run: an existing system database is kept.
            tools::HomeSetup s{
                home,    edition == "compat" ? tools::Edition::Compat : tools::Edition::Current,
                user,    language,
                force,   /*keep=*/true,
                database, {}};
            return tools::prepare_home(s);
        },
        py::arg("home"), py::arg("edition"), py::arg("user"), py::arg("language"), py::arg("force"),
        py::arg("database") = "");
    m.def("_import_home", [](const std::string& home, const std::string& edition, const std::string& file,
                             bool force, bool skip, const std::string& code_page, const std::string& key) {
        tools::JetImportOptions o;
        o.force = force;
        o.skip_unreadable_passwords = skip;
        o.code_page = code_page;
        o.scramble_key = key;
        return tools::import_into_home(home,
                                       edition == "compat" ? tools::Edition::Compat : tools::Edition::Current,
                                       tools::path_of(file), o);
    });
    m.def("_migrate_home",
          [](const std::string& home, const std::string& edition, const std::string& to, bool force) {
              return tools::migrate_home(
                  home, edition == "compat" ? tools::Edition::Compat : tools::Edition::Current, to, force);
          });
}
