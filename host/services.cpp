/*
 * Implements the host's small automation objects: the access check, session properties, localized
 * strings and the current language, the error sink, and two Variant containers. Callers reach them
 * through a static interface table per class, which ties member names and dispatch ids to the
 * methods beneath it. The access check and the language are answered from the configuration,
 * obtained through read_config on each call. The string loader, error sink and containers instead
 * work from state held in the object, so what was set, reported or added before decides their
 * answers.
 */
#include "services.hpp"

#include <fstream>

#include "config.hpp"
#include "tallyra/client.hpp"
#include "tallyra/os.hpp"

namespace tallyra::host {

// Raised instead of answering False, so that a caller can tell a disabled account from a missing
// right.
constexpr HResult kAccountDisabled = static_cast<HResult>(0x80044009u);  // -2147205111

// ---- security ------------------------------------------------------------------------------------

const Interface<SecurityInfo>& SecurityInfo::interface() {
    // Built once, on the first call; later calls get the same sealed table.
    static const Interface<SecurityInfo> i =
        Interface<SecurityInfo>("ISecurityInfo", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A01}"))
            .method("AccessCheck", 1, &SecurityInfo::AccessCheck,
                    {P("PropsString"), P("AppID"), P("Flags"), P("RightCode")})
            .seal();
    return i;
}

// The user comes from the User entry of PropsString, else from the configuration's "user". The
// second and third arguments are ignored. An unknown user gets False; a disabled one raises.
bool SecurityInfo::AccessCheck(Variant& PropsString, Variant&, Variant&, Variant& RightCode) {
    nlohmann::json config = read_config();
    Text props = PropsString.is_empty() ? Text() : to_text(PropsString);
    Text user;
    if (auto u = property_entry(props, u"User"))
        user = *u;
    else if (config.contains("user"))
        user = from_utf8(config["user"].get<std::string>());
    int32_t code = to_long(RightCode);
    if (!config.contains("users") || !config["users"].is_object()) return false;
    for (auto& [name, entry] : config["users"].items()) {
        // Names match without regard to case and the first match decides. JSON objects iterate in
        // key order, so "ADMIN" is met before "admin" if both are present.
        if (!equals_nocase(from_utf8(name), user)) continue;
        // Tested before the rights, so a disabled account raises even when it holds All.
        if (entry.value("disabled", false))
            throw AutomationError(kAccountDisabled, u"NuvBase.SecurityInfo",
                                  u"The account '" + user + u"' is disabled.");
        if (!entry.contains("rights") || !entry["rights"].is_array()) return false;
        // A right is a number or a name, and unknown names are passed over. With rights [3, "All"]
        // and code 7, the 3 does not match, then "All" grants it.
        for (auto& r : entry["rights"]) {
            if (r.is_number_integer() && r.get<int64_t>() == code) return true;
            if (r.is_string()) {
                std::string n = r.get<std::string>();
                if (equals_nocase(from_utf8(n), u"All")) return true;
                if (auto c = right_code(n); c && *c == code) return true;
            }
        }
        return false;
    }
    return false;
}

// ---- shared properties ---------------------------------------------------------------------------

const Interface<ShareProps>& ShareProps::interface() {
    static const Interface<ShareProps> i =
        Interface<ShareProps>("IShareProps", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A02}"))
            .method("getproperty", 1, &ShareProps::getproperty, {P("ProcessID"), P("Name")})
            .method("setproperty", 2, &ShareProps::setproperty, {P("ProcessID"), P("Name"), P("Value")})
            .seal();
    return i;
}

Variant ShareProps::getproperty(int32_t& ProcessID, Text& Name) {
    return session_property(ProcessID, Name);
}

void ShareProps::setproperty(int32_t& ProcessID, Text& Name, Variant& Value) {
    set_session_property(ProcessID, Name, Value);
}

// ---- language ------------------------------------------------------------------------------------

const Interface<Loader>& Loader::interface() {
    // The get and put of a property share one id; the kind of call picks between them.
    static const Interface<Loader> i =
        Interface<Loader>("IResLoader", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A03}"))
            .get("ResFileBaseName", 1, &Loader::GetResFileBaseName)
            .put("ResFileBaseName", 1, &Loader::PutResFileBaseName, {P("Value")})
            .get("LanguageID", 2, &Loader::GetLanguageID)
            .put("LanguageID", 2, &Loader::PutLanguageID, {P("Value")})
            .method("LoadString", 3, &Loader::LoadString, {P("Key")})
            .seal();
    return i;
}

// Answers the key itself whenever the lookup fails: an unusable name, no file, malformed JSON, or
// an entry that is absent or not a string.
Text Loader::LoadString(Text key) {
    // Only a plain file name is taken from the base name and the language.
    auto safe = [](const Text& t) {
        // A separator anywhere refuses the text, while "." and ".." are refused only as the whole
        // of it: "a.b" passes, "../a" does not. Empty text skips the loop and is refused below.
        for (char16_t c : t)
            if (c == u'/' || c == u'\\' || c == u'\0' || t == u"." || t == u"..") return false;
        return !t.empty();
    };
    Text lang = language_;
    // Only a to z are raised, so base "Main" with language "chs" opens Main.CHS.json, which
    // matters where file names are case-sensitive.
    for (auto& c : lang) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (!safe(base_) || !safe(lang)) return key;
    std::ifstream in(home() / "resources" / (to_utf8(base_) + "." + to_utf8(lang) + ".json"));
    if (!in) return key;
    try {
        nlohmann::json j = nlohmann::json::parse(in);
        std::string k = to_utf8(key);
        if (j.is_object() && j.contains(k) && j[k].is_string()) return from_utf8(j[k].get<std::string>());
    } catch (const std::exception&) {
    }
    return key;
}

const Interface<LangInfo>& LangInfo::interface() {
    static const Interface<LangInfo> i =
        Interface<LangInfo>("ILangInfo", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A04}"))
            .get("CurrentLanguage", 1, &LangInfo::CurrentLanguage)
            .seal();
    return i;
}

Text LangInfo::CurrentLanguage() {
    nlohmann::json config = read_config();
    if (config.contains("language") && config["language"].is_string())
        return from_utf8(config["language"].get<std::string>());
    // Also the answer when "language" is present but not a string.
    return u"CHS";
}

// ---- error reporter ------------------------------------------------------------------------------

const Interface<ErrorReporter>& ErrorReporter::interface() {
    static const Interface<ErrorReporter> i =
        Interface<ErrorReporter>("IErrorReporter", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A05}"))
            .method("Report", 1, &ErrorReporter::Report, {P("Error"), P("Args").opt()})
            .get("Count", 2, &ErrorReporter::Count)
            .get("LastReport", 3, &ErrorReporter::LastReport)
            .seal();
    return i;
}

void ErrorReporter::Report(Variant& Error, Variant&) {
    Text text;
    if (Error.is_object() && Error.object()) {
        Object e(Error.object());
        // Number 13 from source Main reads "error 13 (Main): " followed by the description.
        text = u"error " + to_text(e.get(u"Number")) + u" (" + to_text(e.get(u"Source")) + u"): " +
               to_text(e.get(u"Description"));
    } else if (!Error.is_array() && !Error.is_record()) {
        text = Error.is_null() ? u"Null" : to_text(Error);
    } else {
        text = u"error";
    }
    // Counted only once the text is built, so a failure while reading the error object leaves the
    // count and last report unchanged.
    ++count_;
    last_ = text;
    os::post_message(u"ErrorReporter", text);
}

// ---- value bag and list --------------------------------------------------------------------------

const Interface<ValueBag>& ValueBag::interface() {
    // Id 0 is automation's default member, so indexing the bag directly reads Item.
    static const Interface<ValueBag> i =
        Interface<ValueBag>("IValueBag", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A06}"))
            .get("Item", 0, &ValueBag::Item, {P("Key")})
            .method("SetField", 1, &ValueBag::SetField, {P("Key"), P("Value")})
            .method("GetField", 2, &ValueBag::GetField, {P("Key"), P("Default").opt()})
            .get("Count", 3, &ValueBag::Count)
            .method("Exists", 4, &ValueBag::Exists, {P("Key")})
            .seal();
    return i;
}

void ValueBag::SetField(Text Key, Variant Value) {
    // The folded key finds the entry and the caller's spelling is kept beside the value. Setting
    // "abc" after "ABC" replaces both and adds no entry.
    values_[fold_case(Key)] = {Key, std::move(Value)};
}

Variant ValueBag::GetField(Text Key, Variant Default) {
    auto it = values_.find(fold_case(Key));
    if (it != values_.end()) return it->second.second;
    // An omitted default becomes Empty, so the missing marker never leaves as a value. A stored
    // Empty or Null was already answered above.
    return Default.is_missing() ? Variant() : Default;
}

// An absent key reads as Empty rather than raising; Exists tells it from a stored Empty.
Variant ValueBag::Item(Text Key) {
    return GetField(std::move(Key), Variant::missing());
}

bool ValueBag::Exists(Text Key) {
    return values_.count(fold_case(Key)) != 0;
}

const Interface<ValueList>& ValueList::interface() {
    static const Interface<ValueList> i =
        Interface<ValueList>("IValueList", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A07}"))
            .get("Item", 0, &ValueList::Item, {P("Index")})
            .get("FirstIndex", 1, &ValueList::FirstIndex)
            .get("LastIndex", 2, &ValueList::LastIndex)
            .method("Add", 3, &ValueList::Add, {P("Item")})
            .seal();
    return i;
}

Variant ValueList::Item(int32_t Index) {
    // Positions start at 1, so index 1 reads items_[0]. The check must precede the cast, where
    // index 0 would become a huge unsigned offset.
    if (Index < 1 || Index > LastIndex()) raise(err::SubscriptOutOfRange);
    return items_[static_cast<size_t>(Index - 1)];
}

void ValueList::Add(Variant Item) {
    items_.push_back(std::move(Item));
}

}  // namespace tallyra::host
