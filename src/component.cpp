// libtallyra.so: the component's type library, class table and entry points.
#include "consolidation/cs_rpt.hpp"
#include "frame/class_ids.hpp"
#include "frame/edition.hpp"
#include "frame/engine.hpp"
#include "frame/records.hpp"
#include "frame/schema.hpp"
#include "frame/session.hpp"
#include "organisation/qv_class.hpp"
#include "organisation/qv_company.hpp"
#include "organisation/qv_sum_cond.hpp"
#include "organisation/qv_target.hpp"
#include "reports/qv_rpt.hpp"
#include "reports/qv_rpts.hpp"
#include "tallyra/os.hpp"
#include "tallyra/server.hpp"
#include "templates/qv_template.hpp"
#include "users/qv_user.hpp"
#include "users/qv_users.hpp"

namespace tallyra {

namespace {

ServerModule& module() {
    static ServerModule m = [] {
        using namespace frame;
        TypeLibInfo lib;
        lib.name = u"Tallyra";
        lib.libid = Guid::parse(ids::kLibId);
        lib.major = kEdition == Edition::Compat ? 2 : 5;
        lib.minor = 0;
        lib.lcid = 0x409;
        lib.help = u"Tallyra report system administration component";
        lib.file_version = kEdition == Edition::Compat ? u"2.0.0" : u"5.0.0";
        // The compatibility edition runs without an interactive user and stays loaded once loaded.
        lib.unattended = kEdition == Edition::Compat;
        ServerModule s(std::move(lib));
        s.add<QVUsers>("QVUsers", ids::clsid(ids::kQVUsers), true);
        s.add<QVUser>("QVUser", ids::clsid(ids::kQVUser), false);
        s.add<QVRpts>("QVRpts", ids::clsid(ids::kQVRpts), true);
        s.add<QVRpt>("QVRpt", ids::clsid(ids::kQVRpt), true);
        s.add<QVCompany>("QVCompany", ids::clsid(ids::kQVCompany), true);
        s.add<QVClass>("QVClass", ids::clsid(ids::kQVClass), true);
        s.add<QVSumCond>("QVSumCond", ids::clsid(ids::kQVSumCond), true);
        s.add<QVTarget>("QVTarget", ids::clsid(ids::kQVTarget), true);
        s.add<QVTemplate>("QVTemplate", ids::clsid(ids::kQVTemplate), true);
        s.add<CsRpt>(
            "CsRpt",
            kEdition == Edition::Compat ? Guid::parse(ids::kCsRptCompatClsid) : ids::clsid(ids::kCsRpt),
            true);
        for (auto& e : type_library_enums()) s.add_enum(std::move(e));
        s.add_record(T_Target());
        s.add_record(T_Detail());
        s.add_record(TRptGroup());
        s.add_record(TCsCurrency());
        return s;
    }();
    return m;
}

// The component's own set-up: "create PATH" makes an empty system database at PATH and refuses an
// existing file; "replace PATH" makes it anew over one. PATH may be a server database's connection
// text instead, whose tables are made the same way. The compatibility edition's file carries
// the check value of the engine login. "copy to PATH" copies the home's system database (as the
// classes open it) to a new one at PATH; "copy over PATH" replaces one that is there.
// "import PATH<tab>FILE[<tab>OPTION...]" makes the system database at PATH from the Jet file FILE;
// the options are "force", "skip-unreadable-passwords", "codepage=NAME" and "key=LETTERS".
HResult install(bool install, const char16_t* command) noexcept {
    try {
        Text line = command ? Text(command) : Text();
        auto verb = [&](TextView v) {
            return line.size() > v.size() && TextView(line).substr(0, v.size()) == v;
        };
        if (install && (verb(u"copy to ") || verb(u"copy over "))) {
            bool over = verb(u"copy over ");
            frame::Session& session = frame::session();
            // Objects of this thread that hold the session keep it: the copy borrows it.
            bool borrowed = session.leases > 0;
            if (session.in_transaction)
                raise(
                    engine::code::NotInTransactions, engine::kEngineSource,
                    u"Operation not supported in transactions: an edit transaction of this process is open; "
                    u"end it (EndModify or CancelModify) before the system database is copied.");
            frame::PrivateFunc::InitSysInfo();
            try {
                frame::copy_system_database(frame::PrivateFunc::database(),
                                            TextView(line).substr(over ? 10 : 8), over);
            } catch (...) {
                if (!borrowed) frame::PrivateFunc::CloseDB();
                throw;
            }
            if (!borrowed) frame::PrivateFunc::CloseDB();
            return kOk;
        }
        if (install && verb(u"import ")) {
            std::vector<Text> fields;
            for (size_t at = 7;;) {
                size_t tab = line.find(u'\t', at);
                fields.emplace_back(line.substr(at, tab == Text::npos ? Text::npos : tab - at));
                if (tab == Text::npos) break;
                at = tab + 1;
            }
            if (fields.size() < 2)
                raise(err::InvalidCall, u"DllInstall", u"import needs a target and a file");
            frame::JetImport in;
            in.file = os::path_of(fields[1]);
            for (size_t i = 2; i < fields.size(); ++i) {
                const Text& o = fields[i];
                if (o == u"force")
                    in.force = true;
                else if (o == u"skip-unreadable-passwords")
                    in.skip_unreadable_passwords = true;
                else if (o.rfind(u"codepage=", 0) == 0)
                    in.code_page = to_utf8(o.substr(9));
                else if (o.rfind(u"key=", 0) == 0)
                    in.key = to_utf8(o.substr(4));
                else
                    raise(err::InvalidCall, u"DllInstall", u"import takes no option \"" + o + u"\"");
            }
            if (!in.key.empty()) {
                bool ok = in.key.size() == 15;
                for (char c : in.key) ok = ok && c >= 'A' && c <= 'Z';
                if (!ok)
                    raise(err::InvalidCall, u"DllInstall",
                          u"A scramble key is 15 upper-case letters A to Z.");
            }
            frame::Session& session = frame::session();
            if (session.leases > 0 || session.in_transaction)
                raise(engine::code::NotInTransactions, engine::kEngineSource,
                      u"Objects of this process hold the system database; release them before it is replaced "
                      u"by an "
                      u"import.");
            frame::PrivateFunc::CloseDB();
            frame::import_jet_database(in, fields[0]);
            return kOk;
        }
        bool replace = verb(u"replace ");
        if (!install || !(replace || verb(u"create ")))
            raise(err::InvalidCall, u"DllInstall",
                  u"The component's set-up takes \"create PATH\", \"replace PATH\", \"copy to PATH\", "
                  u"\"copy over PATH\" or \"import PATH\", not \"" +
                      line + u"\"");
        TextView target = TextView(line).substr(replace ? 8 : 7);
        frame::EngineLogin login = frame::engine_login();
        const frame::EngineLogin* secured = frame::kEdition == frame::Edition::Compat ? &login : nullptr;
        if (engine::Database::is_server(target))
            frame::create_server_database(to_utf8(target), replace, secured);
        else
            frame::create_system_database(os::path_of(target), replace, secured);
        return kOk;
    } catch (const AutomationError& e) {
        set_error_info(e.info());
        return e.hresult();
    } catch (const std::exception& e) {
        set_error_info(AutomationError(err::InvalidCall, u"DllInstall", from_utf8(e.what())).info());
        return kFail;
    }
}

}  // namespace

}  // namespace tallyra

TALLYRA_SERVER_ENTRY_POINTS(tallyra::module)

// On Windows the system's own signature, DllInstall(BOOL, PCWSTR): regsvr32 /n /i:"create PATH" runs it too.
TALLYRA_EXPORT tallyra::HResult TALLYRA_ENTRY DllInstall(int32_t install, const char16_t* command) {
    tallyra::HResult hr = tallyra::install(install != 0, command);
#if defined(_WIN32)
    // The caller has its own copy of the run time: the reason goes where it looks, with the system.
    if (hr != tallyra::kOk)
        if (auto info = tallyra::take_error_info()) tallyra::com::set_system_error_info(*info);
#endif
    return hr;
}
