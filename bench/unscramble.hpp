// What a baseline does to read a stored password without the component: the stored text's units
// less 0x100, each XORed with the scramble key at (seed + position mod 5) mod 15, are the
// password's UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

#include "tallyra/text.hpp"

namespace tallyra::bench {

inline std::u16string unscramble(std::u16string_view stored, int seed, const std::string& key) {
    std::string bytes(stored.size(), '\0');
    for (size_t j = 0; j < stored.size(); ++j)
        bytes[j] = static_cast<char>((stored[j] - 0x100) ^ key[static_cast<size_t>((seed + j % 5) % 15)]);
    return from_utf8(bytes);
}

}  // namespace tallyra::bench
