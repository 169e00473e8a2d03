// Check values of secrets (the engine login, the password scramble key): what a system database
// keeps so that a secret can be recognised without being kept.
//
// "v2:ITERATIONS:SALT:HASH" is PBKDF2 with HMAC-SHA-256 over the salt, as hex: slow on purpose, so
// that whoever can read the table cannot try passwords at speed. "v1:SALT:HASH", a fast unsalted
// hash of older databases, is still recognised; new values are always v2.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frame/schema.hpp"

namespace tallyra::frame {

namespace {

// SHA-256 (FIPS 180-4).
class Sha256 {
  public:
    using Digest = std::array<uint8_t, 32>;

    void update(const uint8_t* p, size_t n) {
        length_ += n;
        while (n > 0) {
            size_t take = std::min(n, size_t{64} - used_);
            std::memcpy(block_.data() + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ == 64) {
                compress(block_.data());
                used_ = 0;
            }
        }
    }
    void update(const std::string& s) { update(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

    Digest finish() {
        uint64_t bits = length_ * 8;
        uint8_t pad = 0x80;
        update(&pad, 1);
        uint8_t zero = 0;
        while (used_ != 56) update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        update(len, 8);
        Digest out;
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k)
                out[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(h_[i] >> (24 - 8 * k));
        return out;
    }

  private:
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress(const uint8_t* b) {
        static constexpr uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{b[4 * i]} << 24 | uint32_t{b[4 * i + 1]} << 16 | uint32_t{b[4 * i + 2]} << 8 |
                   b[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], bb = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        h_[0] += a;
        h_[1] += bb;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }

    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> block_{};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

// HMAC-SHA-256 with the key's inner and outer states made once, for the many rounds of PBKDF2.
class Hmac {
  public:
    explicit Hmac(const std::string& key) {
        std::array<uint8_t, 64> k{};
        if (key.size() > 64) {
            Sha256 h;
            h.update(key);
            auto d = h.finish();
            std::memcpy(k.data(), d.data(), d.size());
        } else {
            std::memcpy(k.data(), key.data(), key.size());
        }
        std::array<uint8_t, 64> pad;
        for (size_t i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
        inner_.update(pad.data(), pad.size());
        for (size_t i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
        outer_.update(pad.data(), pad.size());
    }
    Sha256::Digest mac(const uint8_t* p, size_t n) const {
        Sha256 in = inner_;
        in.update(p, n);
        auto d = in.finish();
        Sha256 out = outer_;
        out.update(d.data(), d.size());
        return out.finish();
    }

  private:
    Sha256 inner_, outer_;
};

// PBKDF2-HMAC-SHA-256, one block of output (32 bytes).
Sha256::Digest pbkdf2(const std::string& secret, const std::string& salt, uint32_t iterations) {
    Hmac hmac(secret);
    std::vector<uint8_t> first(salt.begin(), salt.end());
    for (uint8_t b : {0, 0, 0, 1}) first.push_back(b);
    Sha256::Digest u = hmac.mac(first.data(), first.size()), t = u;
    for (uint32_t i = 1; i < iterations; ++i) {
        u = hmac.mac(u.data(), u.size());
        for (size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
    }
    return t;
}

std::string hex(const uint8_t* p, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// The most rounds a check value may ask for: ten times what a new one costs (about a tenth of a
// second's work, made once per process for each value: check_matches remembers what it has
// recognised).
constexpr uint32_t kIterations = 100000;

std::string v1_check(const std::string& salt, const std::string& secret) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : salt + ":" + secret) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return "v1:" + salt + ":" + buf;
}

std::string v2_check(const std::string& salt, const std::string& secret, uint32_t iterations) {
    auto d = pbkdf2(secret, salt, iterations);
    return "v2:" + std::to_string(iterations) + ":" + salt + ":" + hex(d.data(), d.size());
}

// A process checks the same value many times (each session it opens): what it has made or
// recognised once it recognises again without the rounds.
std::mutex recognised_mutex;
std::vector<std::pair<std::string, std::string>> recognised;

void remember(const std::string& stored, const std::string& secret) {
    std::lock_guard lock(recognised_mutex);
    if (recognised.size() >= 16) recognised.erase(recognised.begin());
    recognised.emplace_back(stored, secret);
}

}  // namespace

std::string salted_check(const std::string& salt, const std::string& secret, uint32_t rounds) {
    std::string made = v2_check(salt, secret, std::max<uint32_t>(rounds, 1));
    remember(made, secret);
    return made;
}

bool check_matches(const std::string& stored, const std::string& secret) {
    {
        std::lock_guard lock(recognised_mutex);
        for (const auto& [s, k] : recognised)
            if (s == stored && k == secret) return true;
    }
    bool matches = false;
    if (stored.rfind("v1:", 0) == 0) {
        size_t colon = stored.find(':', 3);
        matches = colon != std::string::npos && v1_check(stored.substr(3, colon - 3), secret) == stored;
    } else if (stored.rfind("v2:", 0) == 0) {
        size_t a = stored.find(':', 3), b = a == std::string::npos ? a : stored.find(':', a + 1);
        if (b != std::string::npos) {
            std::string rounds = stored.substr(3, a - 3);
            unsigned long n = rounds.size() <= 9 &&
                                      rounds.find_first_not_of("0123456789") == std::string::npos &&
                                      !rounds.empty()
                                  ? std::stoul(rounds)
                                  : 0;
            // A count beyond what this system writes would only make the check hang.
            if (n >= 1 && n <= 10 * kIterations)
                matches =
                    v2_check(stored.substr(a + 1, b - a - 1), secret, static_cast<uint32_t>(n)) == stored;
        }
    }
    if (matches) remember(stored, secret);
    return matches;
}

}  // namespace tallyra::frame
