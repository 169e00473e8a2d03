// libtallyra.so: the component's type library, class table and entry points.
#include "consolidation/cs_rpt.hpp"
#include "frame/class_ids.hpp"
#include "frame/edition.hpp"
#include "frame/records.hpp"
#include "organisation/qv_class.hpp"
#include "organisation/qv_company.hpp"
#include "organisation/qv_sum_cond.hpp"
#include "organisation/qv_target.hpp"
#include "platform/server.hpp"
#include "reports/qv_rpt.hpp"
#include "reports/qv_rpts.hpp"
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
        s.add<CsRpt>("CsRpt",
                     kEdition == Edition::Compat ? Guid::parse(ids::kCsRptCompatClsid) : ids::clsid(ids::kCsRpt), true);
        for (auto& e : type_library_enums()) s.add_enum(std::move(e));
        s.add_record(T_Target());
        s.add_record(T_Detail());
        s.add_record(TRptGroup());
        s.add_record(TCsCurrency());
        return s;
    }();
    return m;
}

}  // namespace

}  // namespace tallyra

TALLYRA_SERVER_ENTRY_POINTS(tallyra::module)
