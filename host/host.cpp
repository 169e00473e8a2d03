// libtallyra_host.so: the reference host product's services for this platform.
#include "report_server.hpp"
#include "services.hpp"
#include "tallyra/server.hpp"

namespace tallyra::host {

namespace {

// Function-local static: the lambda runs once, on the first call, and C++ holds other threads back
// until it has finished. Later calls return the same module, so the registrations below happen a
// single time.
ServerModule& module() {
    static ServerModule m = [] {
        TypeLibInfo lib;
        lib.name = u"TallyraHost";
        lib.libid = Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A00}");
        lib.major = 1;
        // 0x409 is the Windows locale id for English (United States).
        lib.lcid = 0x409;
        lib.help = u"Reference host services for the Tallyra component";
        // lib is moved away here, so its fields have to be filled in before this line.
        ServerModule s(std::move(lib));
        // Each registration ties a C++ class to its name, a GUID of its own and the quoted name
        // that follows. COM clients store such ids and names, so an existing one cannot change
        // without cutting off programs built against it. A new class needs an unused GUID; the
        // last group already runs up to 1B1A, and recordset.cpp takes 1A20 to 1A22 from the same
        // series for its interfaces.
        s.add_as<SecurityInfo>("SecurityInfo", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B01}"),
                               u"NuvBase.SecurityInfo");
        s.add_as<ShareProps>("ShareProps", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B02}"),
                             u"Pellmar.ShareProps");
        s.add_as<Loader>("Loader", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B03}"),
                         u"Z4RESLOADER.Loader");
        s.add_as<LangInfo>("LangInfo", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B04}"),
                           u"Z4LangInfo.LangInfo");
        s.add_as<ErrorReporter>("ErrorReporter", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B05}"),
                                u"ErrorReporter");
        s.add_as<ValueBag>("ValueBag", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B06}"),
                           u"wexo10.ValueBag");
        s.add_as<ValueList>("ValueList", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B07}"),
                            u"wexo10.ValueList");
        s.add_as<RptGroupInfo>("RptGroupInfo", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B11}"),
                               u"NuvCSReport.RptGroupInfo");
        s.add_as<RptGroupUpdate>("RptGroupUpdate", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B12}"),
                                 u"NuvCSReport.RptGroupUpdate");
        s.add_as<RptSampleInfo>("RptSampleInfo", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B13}"),
                                u"NuvCSReport.RptSampleInfo");
        s.add_as<RptSampleUpdate>("RptSampleUpdate", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B14}"),
                                  u"NuvCSReport.RptSampleUpdate");
        s.add_as<RptContentInfo>("RptContentInfo", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B15}"),
                                 u"NuvCSReport.RptContentInfo");
        s.add_as<RptContentUpdate>("RptContentUpdate", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B16}"),
                                   u"NuvCSReport.RptContentUpdate");
        s.add_as<CurrencyInfo>("CurrencyInfo", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B17}"),
                               u"NuvCSSystem.CurrencyInfo");
        s.add_as<CurrencyUpdate>("CurrencyUpdate", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B18}"),
                                 u"NuvCSSystem.CurrencyUpdate");
        s.add_as<CsRetrieve>("CsRetrieve", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B19}"), u"Cortaln.CsRetrieve");
        s.add_as<CsUpdate>("CsUpdate", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B1A}"), u"Cortaln.CsUpdate");
        return s;
    }();
    return m;
}

}  // namespace

}  // namespace tallyra::host

// Stands outside the namespaces, hence the qualified name. module sits in an unnamed namespace and
// cannot be named from another source file, so the entry points have to be generated in this one.
TALLYRA_SERVER_ENTRY_POINTS(tallyra::host::module)
