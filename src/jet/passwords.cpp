// Passwords as a Jet system database keeps them: the password's bytes in the ANSI code page, XORed
// with a five-letter window of the key that starts at the row's seed, turned back into text through
// the same code page.
#include "jet/jet.hpp"

namespace tallyra::jet {

bool unscramble_password(TextView stored, int seed, std::string_view key, const std::string& code_page,
                         Text& password) {
    password.clear();
    if (key.size() != 15 || seed < 0) return false;
    std::string bytes;
    if (!encode_code_page(stored, code_page, bytes)) return false;
    // The stored text must be what its bytes read as: a byte sequence the code page lacks was
    // replaced when the text was made, and the bytes under it are gone.
    Text again;
    if (!decode_code_page(bytes, code_page, again) || again != stored) return false;
    for (size_t j = 0; j < bytes.size(); ++j)
        bytes[j] = static_cast<char>(static_cast<uint8_t>(bytes[j]) ^
                                     static_cast<uint8_t>(key[(static_cast<size_t>(seed) + j % 5) % 15]));
    if (!decode_code_page(bytes, code_page, password)) return false;
    for (char16_t c : password)
        if (c < 0x20 || c == 0x7F) return false;  // no one types these: the key or the bytes are wrong
    return true;
}

}  // namespace tallyra::jet
