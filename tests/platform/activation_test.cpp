/*
 * Exercises how a client gets from a ProgID or class id to a live object. The tests register a
 * sample server library in a scoped registry, create objects through it, and then check what
 * happens when the registration, the server file or the hive is absent or damaged. Factories
 * registered at run time take precedence over the library, and a small local class whose answers
 * differ from the sample's shows which of the two was used. The remaining tests cover named active
 * objects, unloading the library once its objects are released, and the message sink.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/errors.hpp"
#include "support/temp_home.hpp"
#include "tallyra/client.hpp"
#include "tallyra/dispatch.hpp"
#include "tallyra/os.hpp"
#include "tallyra/registry.hpp"

using namespace tallyra;

namespace {

// Has to equal the class id the sample library registers for TallyraTest.Sample, because tests
// create by either one.
const Guid kSampleClsid = Guid::parse("{6D1E1C2A-3B40-4A55-9C61-7A0B8C9D0E11}");

// Stands in for the sample class. Its Add answers -1 whatever it is given, where the library's Add
// returns a sum, so one call tells which implementation was reached.
class Double : public AutoObject<Double> {
  public:
    static const Interface<Double>& interface() {
        // The table is built once, on first use. The second parameter is optional, so a call with
        // one argument also reaches Add.
        static const Interface<Double> i = Interface<Double>("_Double", Guid{})
                                               .method("Add", 1, &Double::Add, {P("a"), P("b").opt()})
                                               .seal();
        return i;
    }
    int32_t Add(int32_t, int32_t) { return -1; }
};

class Activation : public ::testing::Test {
  protected:
    test::ScopedRegistry scope;
};

TEST_F(Activation, RegistrationWritesProgIdClassAndServerEntries) {
    register_server(SAMPLE_SERVER_PATH);
    // The lookup ignores letter case: the ProgID is registered as TallyraTest.Sample.
    EXPECT_EQ(clsid_from_progid(u"tallyratest.sample"), kSampleClsid);
    registry::HKey key;
    ASSERT_EQ(registry::open_key(registry::kClassesRoot,
                                 u"CLSID\\" + from_utf8(kSampleClsid.str()) + u"\\InprocServer32", key),
              registry::kSuccess);
    Text path, model;
    // An empty value name reads the key's default value, which holds the server's path.
    registry::query_text(key, u"", path);
    registry::query_text(key, u"ThreadingModel", model);
    // Registration stores the resolved path, so the expected side has to be made canonical as
    // well.
    EXPECT_EQ(std::filesystem::path(to_utf8(path)), std::filesystem::canonical(SAMPLE_SERVER_PATH));
    EXPECT_EQ(model, u"Apartment");
    // A class the server does not let clients create has no ProgID.
    EXPECT_EQ(test::error_number([] { clsid_from_progid(u"TallyraTest.Hidden"); }), err::CannotCreateObject);

    const TypeLibInfo& lib = load_type_library(SAMPLE_SERVER_PATH);
    EXPECT_EQ(lib.name, u"TallyraTest");
    ASSERT_EQ(lib.classes.size(), 3u);
    // The class at index 1 is described in the type library but clients may not create it.
    EXPECT_FALSE(lib.classes[1].creatable);
    EXPECT_TRUE(lib.classes[2].creatable);

    unregister_server(SAMPLE_SERVER_PATH);
    EXPECT_EQ(test::error_number([] { create_object(u"TallyraTest.Sample"); }), err::CannotCreateObject);
}

TEST_F(Activation, CreatesThroughTheRegisteredLibrary) {
    register_server(SAMPLE_SERVER_PATH);
    Object a = Object::create(u"TallyraTest.Sample");
    // Created by class id, without going through the ProgID. Changing the name on the first object
    // must leave this one at its default.
    Object b(create_instance(kSampleClsid));
    a.put(u"Name", u"a");
    EXPECT_EQ(b.get(u"Name"), Variant(u"sample"));  // separate instances
}

// A server registered for the whole machine is created by every user who registered nothing; a
// user cannot take the machine's registration away.
TEST_F(Activation, AServerRegisteredForTheMachineIsFoundByEveryUser) {
    // Copied into a string before the variable is changed, because setenv may invalidate the
    // pointer that getenv returned.
    std::string user = std::getenv("TALLYRA_REGISTRY");
    ::setenv("TALLYRA_REGISTRY", scope.machine().c_str(), 1);
    // While the variable names the machine's directory, registration writes there; the user's
    // directory is put back straight afterwards.
    register_server(SAMPLE_SERVER_PATH);
    ::setenv("TALLYRA_REGISTRY", user.c_str(), 1);
    Object o = Object::create(u"TallyraTest.Sample");
    EXPECT_EQ(o.call(u"Add", int32_t{2}, int32_t{3}), Variant(int32_t{5}));
    // Creating the object must not copy the machine's entry into the user's own hive.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(user) / "classes.reg"));
    // As a user the call fails, and the next line proves that the machine's entry still works.
    EXPECT_NE(test::error_number([] { unregister_server(SAMPLE_SERVER_PATH); }), 0);
    EXPECT_EQ(Object::create(u"TallyraTest.Sample").call(u"Add", int32_t{1}, int32_t{1}), Variant(int32_t{2}));
}

TEST_F(Activation, UnregisteredProgIdFailsWith429) {
    EXPECT_EQ(test::error_number([] { create_object(u"NuvBase.SecurityInfo"); }), err::CannotCreateObject);
    EXPECT_EQ(test::error_number([] { create_object(u""); }), err::CannotCreateObject);
    // Registered, but its server file is gone.
    registry::HKey key;
    // Builds by hand the chain activation follows: ProgID to class id, then class id to server
    // path. Only the last step fails, as the file does not exist.
    registry::create_key(registry::kClassesRoot, u"Gone.Server\\CLSID", key);
    registry::set_text(key, u"", u"{11111111-2222-3333-4444-555555555555}");
    registry::create_key(registry::kClassesRoot,
                         u"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", key);
    registry::set_text(key, u"", u"/nonexistent/libgone.so");
    EXPECT_EQ(test::error_number([] { create_object(u"Gone.Server"); }), err::CannotCreateObject);
}

TEST_F(Activation, ADamagedClassesHiveIsNamedNotTakenForAnAbsentClass) {
    // The directory may not exist yet, so it is created before the unreadable hive is written into
    // it.
    auto hive = registry::hive_file(registry::kClassesRoot);
    std::filesystem::create_directories(hive.parent_path());
    std::ofstream(hive) << "not a registry\n[[[";
    AutomationError e = test::raised_by([] { create_object(u"TallyraTest.Sample"); });
    // A different number from the one for an unknown class, with the hive's path in the text, so a
    // damaged file is not mistaken for a missing registration.
    EXPECT_EQ(e.number(), 1009);
    EXPECT_NE(to_utf8(e.description()).find("damaged"), std::string::npos);
    EXPECT_NE(to_utf8(e.description()).find(hive.string()), std::string::npos);
}

TEST_F(Activation, ARunTimeClassObjectIsFoundFirst) {
    register_server(SAMPLE_SERVER_PATH);
    // Registered under the class id with no ProgID. Creating by ProgID still finds it, since the
    // name is first resolved to the class id through the registry.
    uint32_t by_clsid =
        register_class_object(kSampleClsid, u"", [] { return ObjectRef(make_object<Double>()); });
    EXPECT_EQ(Object::create(u"TallyraTest.Sample").call(u"Add", int32_t{1}, int32_t{1}),
              Variant(int32_t{-1}));
    revoke_class_object(by_clsid);
    // Once revoked, the library answers again: 1 + 1 = 2 instead of -1.
    EXPECT_EQ(Object::create(u"TallyraTest.Sample").call(u"Add", int32_t{1}, int32_t{1}),
              Variant(int32_t{2}));

    // By ProgID alone, without any registry entry: how a test stands in for a host service.
    uint32_t by_progid = register_class_object(Guid{}, u"NuvBase.SecurityInfo",
                                               [] { return ObjectRef(make_object<Double>()); });
    // The ProgID of a run-time factory is matched without letter case too.
    EXPECT_EQ(Object::create(u"nuvbase.securityinfo").call(u"Add", int32_t{0}), Variant(int32_t{-1}));
    revoke_class_object(by_progid);
    EXPECT_EQ(test::error_number([] { create_object(u"NuvBase.SecurityInfo"); }), err::CannotCreateObject);

    // A factory that raises hands its own error to the creator.
    uint32_t failing = register_class_object(Guid{}, u"Failing.Thing", []() -> ObjectRef {
        // The lambda only throws, so its return type has to be written out to match the factory
        // type.
        throw AutomationError(3024, u"Engine", u"Could not find file");
    });
    EXPECT_EQ(test::error_number([] { create_object(u"Failing.Thing"); }), 3024);
    revoke_class_object(failing);
}

TEST_F(Activation, ActiveObjectsAreReachedByName) {
    // An unknown name gives an empty reference here and raises no error, unlike creating an
    // object.
    EXPECT_FALSE(get_active_object(u"ErrorReporter"));
    ObjectRef d(make_object<Double>());
    register_active_object(u"ErrorReporter", d);
    EXPECT_EQ(get_active_object(u"errorreporter"), d);
    revoke_active_object(u"ErrorReporter");
    EXPECT_FALSE(get_active_object(u"ErrorReporter"));
}

TEST_F(Activation, LibraryCannotUnloadWhileAnObjectLives) {
    register_server(SAMPLE_SERVER_PATH);
    {
        Object o = Object::create(u"TallyraTest.Sample");
        Object hidden(o.call(u"MakeHidden"));
        // Releases the first object, so that hidden alone keeps the library loaded. It was made by
        // a member of that object, not through activation.
        o = Object();
        free_unused_libraries();  // an object the library handed out is still alive
        EXPECT_TRUE(os::library_loaded(SAMPLE_SERVER_PATH));
        EXPECT_EQ(hidden.get(u"Tag"), Variant(u"hidden"));
    }
    // hidden was released at the end of the block, so nothing holds the library any more and it
    // can be unloaded.
    free_unused_libraries();
    EXPECT_FALSE(os::library_loaded(SAMPLE_SERVER_PATH));  // really gone from the process
    EXPECT_EQ(Object::create(u"TallyraTest.Sample").call(u"Add", int32_t{1}),
              Variant(int32_t{3}));  // loads again
}

TEST_F(Activation, MessagesReachTheSink) {
    std::vector<std::pair<Text, Text>> seen;
    auto old = os::set_message_sink([&](TextView c, TextView t) { seen.emplace_back(c, t); });
    os::post_message(u"系统提示", u"hello");
    // The old sink goes back before the first assertion. ASSERT_EQ returns on failure, which would
    // otherwise leave a sink that refers to the destroyed vector.
    os::set_message_sink(old);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, u"系统提示");
    EXPECT_GT(os::process_id(), 0);
}

}  // namespace
