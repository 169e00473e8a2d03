// The operating-system services that are the same on every platform.
#include <mutex>
#include <utility>

#include "platform/os.hpp"

namespace tallyra::os {

namespace {
std::mutex g_sink_mutex;
MessageSink g_sink;
}  // namespace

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

MessageSink set_message_sink(MessageSink sink) {
    std::lock_guard lock(g_sink_mutex);
    return std::exchange(g_sink, std::move(sink));
}

}  // namespace tallyra::os
