// A fresh component home for one test: its own registry, an empty system database and the
// host's session properties served by an in-process stand-in.
#pragma once

#include "frame/schema.hpp"
#include "support/host_doubles.hpp"
#include "support/temp_home.hpp"

namespace tallyra::test {

class TestHome {
public:
    explicit TestHome(Text props = u"Language=CHS;") {
        create_system_database(database());
        FakeShareProps::values() = {{u"PropsString", Variant(std::move(props))}, {u"UserName", Variant(u"admin")}};
    }
    std::filesystem::path database() const { return registry_.home() / "RptSysInfo.mdb"; }
    const std::filesystem::path& root() const { return registry_.root(); }
    std::filesystem::path home() const { return registry_.home(); }

private:
    static void create_system_database(const std::filesystem::path& p) { frame::create_system_database(p); }
    ScopedRegistry registry_;
    ClassGuard share_props_{u"Pellmar.ShareProps", [] { return ObjectRef(make_object<FakeShareProps>()); }};
};

}  // namespace tallyra::test
