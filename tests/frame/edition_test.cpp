// What differs between the current edition and the compatibility edition, case by case: each case
// runs in both suites and expects its edition's answer.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "support/errors.hpp"
#include "support/home.hpp"

using namespace tallyra;

namespace {

// class_named and member return references into this library, so what load_type_library hands back
// has to stay in place while a test uses them.
const TypeLibInfo& library() {
    return load_type_library(test::component_path());
}

// Looks the class up by its exact name. A miss throws with the name in the message, because a
// reference has no way to say "not found".
const ClassInfo& class_named(const char16_t* name) {
    for (auto& c : library().classes)
        if (c.name == name) return c;
    throw std::runtime_error("no class " + to_utf8(name));
}

// Goes through the class's interface without testing it first, so the class asked for must have
// one.
const MemberInfo& member(const char16_t* cls, const char16_t* name) {
    for (auto& m : class_named(cls).iface->members)
        if (m.name == name) return m;
    throw std::runtime_error("no member " + to_utf8(name));
}

// What a system database holds that an open could change: its tables and indexes and its settings.
std::string contents_of(const std::filesystem::path& p) {
    // Starts as null and st does too, so that the clean-up below is harmless when the open or the
    // prepare fails: SQLite accepts a null handle in both close and finalize.
    sqlite3* h = nullptr;
    std::string out;
    // Read-only, so that taking the picture cannot itself change the file being compared. A file
    // that does not open yields an empty string.
    if (sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // The coalesce is needed because SQLite keeps no sql text for the indexes it makes itself,
        // and joining text with NULL gives NULL. Sorting makes two pictures comparable whatever
        // order the rows are stored in.
        sqlite3_prepare_v2(h,
                           "SELECT name || ':' || coalesce(sql, '') FROM sqlite_master UNION ALL "
                           "SELECT FName || '=' || coalesce(FValue, '') FROM rtSetting ORDER BY 1",
                           -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string("\n");
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

// Both answers must have one type. Two plain string literals decay to the same pointer type, but
// where the comparison needs a Text or a size_t the caller names T, as in pick<size_t>(10, 7).
template <class T>
T pick(T current, T compat) {
    return test::compat() ? compat : current;
}

TEST(Editions, IdentityAndSignatures) {
    const TypeLibInfo& lib = library();
    EXPECT_EQ(lib.libid, Guid::parse("{8BBC274F-6759-4F75-BDBE-31B63D9CEB1E}"));  // the same in both
    EXPECT_EQ(lib.major, pick(5, 2));
    EXPECT_EQ(lib.minor, 0);
    EXPECT_EQ(lib.file_version, pick<Text>(u"5.0.0", u"2.0.0"));
    EXPECT_EQ(lib.unattended, test::compat());
    // Class identities: the same except CsRpt's.
    EXPECT_EQ(class_named(u"QVRpts").clsid, Guid::parse("{3C5BD971-E87D-4580-A530-FC912719F74C}"));
    EXPECT_EQ(class_named(u"CsRpt").clsid, Guid::parse(pick("{798F6500-1744-48B4-89C0-98B19E6D5A9A}",
                                                            "{E207CE12-B7FA-4BC6-9D8E-FA7557FFC24A}")));
    // Interface identities: each edition its own, except _QVUsers.
    EXPECT_EQ(class_named(u"QVUsers").iface->iid, Guid::parse("{A6062166-EEB7-4128-81C9-1F36C5B6DFB1}"));
    EXPECT_EQ(class_named(u"QVRpts").iface->iid, Guid::parse(pick("{2C90CE1E-C89E-4B91-86C0-B9D43C921339}",
                                                                  "{24882B39-4AB0-4940-ACC2-5367C92B91EA}")));
    EXPECT_EQ(class_named(u"CsRpt").iface->iid, Guid::parse(pick("{42C066F9-3A3B-45A3-A2C6-03B14FAA9300}",
                                                                 "{4EAB26C2-A00B-48B6-8CEA-036D965FE97D}")));
    // _CsRpt's dispatch ids, in method order.
    const auto& members = class_named(u"CsRpt").iface->members;
    // An assertion rather than an expectation: the loop below derives each id from the position,
    // which means nothing if the list has another length. The last of the 14, k = 13, is
    // 0x60030044 in the current edition and 0x6003001A in the other.
    ASSERT_EQ(members.size(), 14u);
    for (size_t k = 0; k < members.size(); ++k)
        EXPECT_EQ(members[k].id, pick(0x60030037, 0x6003000D) + static_cast<DispId>(k)) << to_utf8(members[k].name);
    // Seven methods without lRptType, and a seven-field TRptGroup.
    for (const char16_t* m : {u"GetCsSampleQvs", u"SaveCsSampleQvs", u"IsExistsCsDataQvs", u"GetCsDataQvs",
                              u"GetDeleteCsRpt", u"SaveCsDataQvs", u"CsReportStatusInfo"}) {
        const MemberInfo& info = member(u"CsRpt", m);
        // Only the last parameter is looked at, so lRptType has to stay at the end of the list in
        // the current edition. Each of these methods must have at least one parameter for back()
        // to be valid.
        EXPECT_EQ(info.params.back().name == u"lRptType", !test::compat()) << to_utf8(m);
    }
    for (auto& r : lib.records) {
        if (r->name() == u"TRptGroup") {
            EXPECT_EQ(r->fields().size(), pick<size_t>(10, 7));
        }
    }
}

TEST(Editions, MessagesAreTranslatedOnlyInTheCurrentEdition) {
    test::TestHome home("User=admin;Language=ENU");
    // The table is keyed by the original message text, so the key here must equal the raised text
    // character for character.
    home.translations("ENU", {{"报表名重复！", "The report name exists!"}});
    Object rpts = Object::create(u"Tallyra.QVRpts");
    rpts.call(u"Add", u"Budget", u"/a.xls");
    // The second Add repeats the name with another path, so it is the name alone that clashes. The
    // error number is the same in both editions and only the text differs.
    AutomationError e = test::raised_by([&] { rpts.call(u"Add", u"Budget", u"/b.xls"); });
    EXPECT_EQ(e.number(), 1002);
    EXPECT_EQ(e.description(), pick<Text>(u"The report name exists!", u"报表名重复！"));
}

TEST(Editions, TheCompatibilityEditionCreatesNoLanguageObjects) {
    test::TestHome home("User=admin;Language=ENU");
    int made = 0;
    // Counts the attempt and then fails it, so no language object ever comes into being and the
    // code under test has to cope with being refused one.
    auto count = [&made]() -> ObjectRef {
        ++made;
        throw AutomationError(err::CannotCreateObject, u"", u"counted");
    };
    test::ClassGuard loader(u"Z4RESLOADER.Loader", count);
    test::ClassGuard info(u"Z4LangInfo.LangInfo", count);
    // A disabled account makes the creation below fail with a message, which is the moment a
    // translation would be wanted. The change reaches the component only once it is saved.
    home.host()["users"]["admin"]["disabled"] = true;
    home.save();
    AutomationError e = test::raised_by([] { Object::create(u"Tallyra.QVUsers"); });
    EXPECT_EQ(e.number(), -2147205111);
    // The count is checked for the compatibility edition only; the current edition is free to try
    // as often as it likes, and just its error number is fixed.
    if (test::compat()) {
        EXPECT_EQ(made, 0);
        EXPECT_EQ(e.description(), u"你的帐号已被禁用！");
    }
}

TEST(Editions, AScramblerFailureIsAMessageBoxAnd1005InTheCompatibilityEdition) {
    test::TestHome home;
    Object rpts = Object::create(u"Tallyra.QVRpts");
    ::setenv("TALLYRA_SCRAMBLE_KEY", "short", 1);
    // The bad key is set after the object exists and removed right after this call, so it is Add
    // that meets it and neither the creation above nor the Count below.
    AutomationError e = test::raised_by([&] { rpts.call(u"Add", u"Budget", u"/a.xls", u"", int32_t{0}, u"m"); });
    ::unsetenv("TALLYRA_SCRAMBLE_KEY");
    EXPECT_EQ(e.number(), pick(err::InvalidCall, 1005));
    // The box has no caption: the log line is the error's own description.
    bool boxed = home.messages().find("\nTALLYRA_SCRAMBLE_KEY must be 15 upper-case letters A to Z.\n") != std::string::npos ||
                 home.messages().rfind("TALLYRA_SCRAMBLE_KEY must be 15 upper-case letters A to Z.\n", 0) == 0;
    // The two searches accept the text only as a whole line: after a line break, or at position 0,
    // the one place rfind with 0 can match. A caption in front of it on the same line would
    // satisfy neither.
    EXPECT_EQ(boxed, test::compat()) << home.messages();
    EXPECT_EQ(rpts.get(u"Count"), Variant(int32_t{0}));  // nothing was added
}

// The component's set-up entry point: "create" refuses an existing file and leaves it as it was,
// "replace" makes it anew, anything else is refused with the forms it takes.
TEST(Editions, TheSetUpEntryPointMakesTheSystemDatabase) {
    TALLYRA_FILE_ONLY();
    test::TestHome home;
    // The marker row tells an old file from a new one: the report count at the end is 0 only if
    // "replace" really discarded it.
    home.run_sql("INSERT INTO rtReport (FRptName, FRptPath) VALUES ('kept', 'k.xls')");
    std::string before = contents_of(home.database());
    // Success and refusal come back in the same form: raised_by gives an error numbered 0 when
    // nothing was thrown, which the "replace" check relies on.
    auto run = [](bool install, const Text& command) {
        return test::raised_by([&] { install_server(test::component_path(), install, command); });
    };
    Text path = from_utf8(home.database().string());
    AutomationError exists = run(true, u"create " + path);
    EXPECT_EQ(exists.number(), 58);
    EXPECT_NE(exists.description().find(u"File already exists"), Text::npos);
    EXPECT_EQ(contents_of(home.database()), before);
    // Covers an unknown verb, verbs without a path, an empty command, and well-formed commands
    // with install false. The last kind must give 5 even though the file exists, so the flag is
    // judged before the file is looked at. Only the first element spells out std::pair, which is
    // enough to fix the type of the whole list.
    for (auto [install, command] : {std::pair{true, u"format " + path},
                                    {true, Text(u"create")},
                                    {true, Text(u"create ")},
                                    {true, Text()},
                                    {false, u"create " + path},
                                    {false, u"copy to " + path + u".copy"},
                                    {true, Text(u"copy to ")}}) {
        AutomationError e = run(install, command);
        EXPECT_EQ(e.number(), 5) << to_utf8(command);
        EXPECT_NE(e.description().find(u"\"create PATH\", \"replace PATH\", \"copy to PATH\""), Text::npos)
            << to_utf8(command);
    }
    EXPECT_EQ(run(true, u"replace " + path).number(), 0);
    EXPECT_EQ(contents_of(home.database()).find("kept"), std::string::npos);
    // A new object is created here so that the count comes from the file as it is after the
    // replacement.
    EXPECT_EQ(to_long(Object::create(u"Tallyra.QVRpts").get(u"Count")), 0);
}

TEST(Editions, EachOpensOnlyItsOwnSystemDatabase) {
    TALLYRA_FILE_ONLY();
    if (test::compat()) {
        // Other engine credentials: the engine's own error, and the file stays as it was.
        test::TestHome home;
        std::string before = contents_of(home.database());
        ::setenv("TALLYRA_ENGINE_PASSWORD", "notthepassword", 1);
        // The error may come from the creation or from GetList, so both run inside the lambda.
        AutomationError e = test::raised_by([] { Object::create(u"Tallyra.QVTarget").call(u"GetList"); });
        ::unsetenv("TALLYRA_ENGINE_PASSWORD");
        EXPECT_EQ(e.number(), 3029);
        EXPECT_NE(e.description().find(u"TALLYRA_ENGINE_PASSWORD"), Text::npos);
        EXPECT_TRUE(contents_of(home.database()) == before);
    }
    // A file of the other edition under this edition's name is refused, not read as its own.
    test::TestHome home;
    // The home's own file has to go first, so that the foreign one can take its name.
    std::filesystem::remove(home.database());
    frame::EngineLogin login = frame::engine_login();
    // The login decides whose file this is: with it the file is made for the compatibility
    // edition, with nullptr it is left unsecured. Each suite passes the opposite of what its own
    // edition opens, which is why the expected texts below are "compatibility edition" and "not
    // secured".
    frame::create_system_database(home.database(), true, test::compat() ? nullptr : &login);
    std::string before = contents_of(home.database());
    AutomationError e = test::raised_by([] { Object::create(u"Tallyra.QVTarget").call(u"GetList"); });
    EXPECT_EQ(e.number(), pick(3343, 3029));
    EXPECT_NE(e.description().find(pick<const char16_t*>(u"compatibility edition", u"not secured")), Text::npos)
        << to_utf8(e.description());
    EXPECT_TRUE(contents_of(home.database()) == before);
}

}  // namespace
