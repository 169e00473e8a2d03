/*
 * Reads single registry values through handles that are opened one path part at a time. GetValue
 * has Create walk the path, Create takes each part from SplitFirstKey, and text values end in
 * CutAtNul. Create raises on a refused key, while GetValue turns whatever is thrown into false. A
 * handle from Create is the caller's to close unless it equals the root handle passed in.
 */
#include "frame/reg.hpp"

namespace tallyra::frame {

namespace registry = tallyra::registry;

void Reg::SplitFirstKey(Text& path, Text& part, int16_t& position, const Text& separator) {
    size_t at = separator.empty() ? Text::npos : path.find(separator);
    if (at == Text::npos) {
        part = path;
        path.clear();
        position = 0;
        return;
    }
    part = path.substr(0, at);
    path = path.substr(at + 1);
    // With path "Soft\Sys" the separator is found at 4, so part is "Soft", path becomes "Sys" and
    // position is 5. Positions beyond the 16-bit range are held at 32767.
    position = static_cast<int16_t>(std::min<size_t>(at + 1, 32767));  // 1-based, as the run time counts
}

int32_t Reg::Create(int32_t hkey, Text SubKey, const Variant&) {
    // Persist only chooses volatile keys, which this registry does not have: every key persists.
    int32_t current = hkey;
    // SubKey is a copy that shrinks with each split, which ends the loop.
    while (!SubKey.empty()) {
        Text part;
        int16_t pos;
        SplitFirstKey(SubKey, part, pos);
        // A leading or doubled separator gives an empty part, which is skipped: "A\\B" opens A and
        // then B.
        if (part.empty()) continue;
        registry::HKey next;
        long rc = registry::create_key(current, part, next);
        if (rc != registry::kSuccess) {
            if (current != hkey) registry::close_key(current);  // the handle opened on the way
            raise(static_cast<int32_t>(rc), u"Reg", u"The registry refused the key " + part);
        }
        if (current != hkey) registry::close_key(current);  // only the deepest handle is handed out
        current = next;
    }
    return current;
}

Text Reg::CutAtNul(const Text& buffer) {
    size_t at = buffer.find(u'\0');
    if (at == Text::npos) raise(err::InvalidCall);
    return buffer.substr(0, at);
}

bool Reg::GetValue(int32_t hkey, const Text& SubKey, const Text& ItemName, Variant& Itemvalue,
                   int32_t& DataType) {
    int32_t key = hkey;
    // Closer refers to key itself, so it sees the handle Create assigns later and closes it on
    // every way out. If Create raises, key still equals root and nothing is closed here; the
    // caller's own handle is left open.
    struct Closer {
        int32_t& key;
        int32_t root;
        ~Closer() {
            if (key != root) registry::close_key(key);
        }
    } closer{key, hkey};
    try {
        // Create also makes the keys of the path that do not exist yet, even if the value then
        // turns out to be absent.
        key = Create(hkey, SubKey);
        registry::ValueType type;
        std::vector<uint8_t> data;
        switch (DataType) {
            case 1: {
                if (registry::query_value(key, ItemName, type, data) != registry::kSuccess) return false;
                if (data.size() > 255) return false;  // does not fit the buffer
                // The zero padding gives shorter data its closing NUL. Exactly 255 bytes get none,
                // so without a NUL of their own CutAtNul raises and the answer is false.
                data.resize(255, 0);
                std::string ansi(data.begin(), data.end());
                Itemvalue = CutAtNul(from_ansi(ansi));
                break;
            }
            case 3: {
                Array& buffer = Itemvalue.array();
                size_t size = static_cast<size_t>(buffer.ubound() - buffer.lbound() + 1);
                if (registry::query_value(key, ItemName, type, data) != registry::kSuccess) return false;
                if (data.size() > size) return false;
                // Data shorter than the array leaves the remaining bytes as they were.
                std::copy(data.begin(), data.end(), buffer.bytes().begin());
                break;
            }
            case 4: {
                if (registry::query_value(key, ItemName, type, data) != registry::kSuccess) return false;
                if (data.size() != 4) return false;
                // The lowest byte comes first: 01 02 00 00 gives 1 + 2 * 256 = 513.
                Itemvalue = static_cast<int32_t>(uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                                 uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
                break;
            }
            default:
                return false;
        }
        DataType = static_cast<int32_t>(type);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tallyra::frame
