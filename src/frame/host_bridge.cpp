#include "frame/host_bridge.hpp"

#include "tallyra/client.hpp"
#include "tallyra/os.hpp"

namespace tallyra::frame {

Variant call_host(TextView progid, TextView member, std::span<Variant> args) {
    Object host = Object::create(progid);
    return host.invoke(member, InvokeKind::Method, args);
}

Variant ReadSharedProperty(const Text& name) {
    Object store = Object::create(u"Pellmar.ShareProps");
    DispId get = store.id_of(u"getproperty");
    // Both arguments by reference, as the store declares them.
    std::vector<Variant> args{Variant(os::process_id()), Variant(name)};
    Variant first = store.invoke(get, InvokeKind::Method, args);
    // The first answer only tells whether an object is stored; the second read hands it out.
    args = {Variant(os::process_id()), Variant(name)};
    Variant second = store.invoke(get, InvokeKind::Method, args);
    return second;
}

Text GetPropsString() {
    return to_text(ReadSharedProperty(u"PropsString"));
}
Text GetHostUserName() {
    return to_text(ReadSharedProperty(u"UserName"));
}

int16_t CutBlanks(Text& text, bool from_start) {
    size_t n = 0;
    if (from_start) {
        while (n < text.size() && text[n] == u' ') ++n;
        text.erase(0, n);
    } else {
        while (n < text.size() && text[text.size() - 1 - n] == u' ') ++n;
        text.erase(text.size() - n);
    }
    return static_cast<int16_t>(std::min<size_t>(n, 32767));
}

namespace {

Text trimmed(Text t) {
    CutBlanks(t, true);
    CutBlanks(t, false);
    return t;
}

// The two language objects live as long as the apartment (thread) that made them, one of each per
// apartment, as the component's module state is. They are released at the thread's exit, while the
// host's library is still loaded (libraries stay loaded until the process ends).
ObjectRef& language_info() {
    thread_local ObjectRef obj;
    return obj;
}
ObjectRef& resource_loader() {
    thread_local ObjectRef obj;
    return obj;
}

}  // namespace

void ResetLanguageObjects() noexcept {
    language_info() = ObjectRef();
    resource_loader() = ObjectRef();
}

Text ReadLanguageSetting(const Text& name) {
    Text props;
    try {
        props = GetPropsString();
    } catch (...) {
        props.clear();
    }
    if (!props.empty()) {
        if (props.back() != u';') props += u';';
        Text folded = fold_case(props), needle = fold_case(name + u"=");
        size_t at = folded.find(needle);
        // Positions are 16-bit: an entry beyond the 32767th character is not found. Folding keeps
        // the length of the ASCII names the component looks for.
        if (at != Text::npos && at < 32767 && folded.size() == props.size()) {
            size_t value = at + name.size() + 1;
            size_t end = props.find(u';', value);
            return props.substr(value, end - value);
        }
        return Text();
    }
    try {
        ObjectRef& info = language_info();
        if (!info) info = create_object(u"Z4LangInfo.LangInfo");
        return to_text(Object(info).get(u"CurrentLanguage"));
    } catch (...) {
        return Text();
    }
}

Text TranslateText(const Text& text) {
    try {
        if (trimmed(text).empty()) return text;
        Text language = ReadLanguageSetting(u"Language");
        if (equals_nocase(language, u"CHS")) return text;
        Text t = trimmed(text);
        Text left = t.front() == u'\'' ? u"'" : u"";
        Text right = t.back() == u'\'' ? u"'" : u"";
        Text work = text;
        int16_t lead = CutBlanks(work, true);
        int16_t trail = CutBlanks(work, false);
        for (auto& c : work)
            if (c == u'\'') c = u' ';
        Text key = trimmed(work);
        ObjectRef& loader = resource_loader();
        if (!loader) {
            Object created = Object::create(u"Z4RESLOADER.Loader");
            created.put(u"ResFileBaseName", u"vum");
            created.put(u"LanguageID", language);
            loader = created.ref();
        }
        Text translation = to_text(Object(loader).call(u"LoadString", key));
        return Text(static_cast<size_t>(lead), u' ') + left + translation + right +
               Text(static_cast<size_t>(trail), u' ');
    } catch (...) {
        return text;
    }
}

}  // namespace tallyra::frame
