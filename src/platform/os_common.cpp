// The operating-system services that are the same on every platform.
#include <mutex>
#include <utility>

#include "tallyra/os.hpp"

namespace tallyra::os {

namespace {
std::mutex g_sink_mutex;
MessageSink g_sink;
}  // namespace

// Text holds 16-bit units, as wchar_t does on Windows, so the units are copied one by one;
// elsewhere paths are bytes and the text becomes UTF-8.
std::filesystem::path path_of(TextView text) {
#ifdef _WIN32
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
    return std::filesystem::path(to_utf8(text));
#endif
}

Text text_of(const std::filesystem::path& p) {
#ifdef _WIN32
    const std::wstring& w = p.native();
    return Text(w.begin(), w.end());
#else
    return from_utf8(p.native());
#endif
}

std::string utf8_of(const std::filesystem::path& p) {
#ifdef _WIN32
    return to_utf8(text_of(p));
#else
    return p.native();
#endif
}

// The sink is copied under the lock but called after it is released: a sink that posts again or
// replaces the sink would otherwise lock this non-recursive mutex twice.
void post_message(TextView caption, TextView text) {
    MessageSink sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
    }
    if (sink)
        sink(caption, text);
    else
        default_message_sink(caption, text);
}

// Returns the previous sink so that a caller can put it back later; an empty sink makes
// post_message use default_message_sink again.
MessageSink set_message_sink(MessageSink sink) {
    std::lock_guard lock(g_sink_mutex);
    return std::exchange(g_sink, std::move(sink));
}

}  // namespace tallyra::os
