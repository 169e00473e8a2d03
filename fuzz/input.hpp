// Reading fuzzer input as the values the component's callers pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "tallyra/variant.hpp"

namespace tallyra::fuzz {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    uint8_t byte() { return empty() ? 0 : *p_++; }
    template <class T>
    T number() {
        // Zeroed first because fewer bytes than T needs may be left; the missing ones stay zero.
        // The copy also spares the pointer any alignment.
        T v{};
        size_t n = std::min(sizeof(T), static_cast<size_t>(end_ - p_));
        std::memcpy(&v, p_, n);
        p_ += n;
        return v;
    }
    // A text of up to 32 UTF-16 units, lone surrogates and NULs included.
    Text text() {
        // The length read is only an upper limit: the text ends early when the bytes do.
        size_t n = byte() % 33;
        Text t;
        for (size_t i = 0; i < n && !empty(); ++i) t.push_back(number<char16_t>());
        return t;
    }

    // Any scalar value, an array of them, or Empty / Null / missing.
    Variant value(int depth = 0) {
        switch (byte() % 20) {
            case 0:
                return Variant();
            case 1:
                return Variant::null();
            case 2:
                return Variant::missing();
            case 3:
                return number<int16_t>();
            case 4:
                return number<int32_t>();
            case 5:
                return number<double>();
            case 6:
                return Date{number<double>()};
            case 7:
                return (byte() & 1) != 0;
            case 8:
                return number<uint8_t>();
            case 9:
            case 10:
                return text();
            case 11:
                return Variant::error(number<int32_t>());
            case 12: {
                size_t n = byte() % 8;
                std::vector<uint8_t> bytes;
                for (size_t i = 0; i < n; ++i) bytes.push_back(byte());
                return Array::of_bytes(std::move(bytes));
            }
            case 14:
                return number<float>();
            case 15:
                return Currency{number<int64_t>()};
            case 16:
                return decimal();
            case 17:
                return Variant::long_long(number<int64_t>());
            case 18:
                return Variant::ulong_long(number<uint64_t>());
            default: {
                if (depth > 2) return Variant();
                int32_t n = 1 + byte() % 4;
                int32_t lower = number<int8_t>();
                Array a = Array::vector(VarType::Variant, lower, lower + n - 1);
                for (int32_t i = 0; i < n; ++i) a.set({a.lbound(1) + i}, value(depth + 1));
                return a;
            }
        }
    }

    // Any Decimal in its form: a 96-bit mantissa, a scale of 0 to 28, a sign.
    Decimal decimal() {
        Decimal d;
        d.lo = number<uint64_t>();
        d.hi = number<uint32_t>();
        d.scale = static_cast<uint8_t>(byte() % 29);
        d.negative = (byte() & 1) != 0;
        return d;
    }

    VarType type() {
        static constexpr VarType kTypes[] = {
            VarType::Integer,  VarType::Long,     VarType::Double,    VarType::Date,  VarType::String,
            VarType::Boolean,  VarType::Byte,     VarType::Variant,   VarType::Array, VarType::Single,
            VarType::Currency, VarType::Decimal,  VarType::LongLong,  VarType::ULongLong,
            VarType::SByte,    VarType::UInteger, VarType::ULong};
        return kTypes[byte() % (sizeof kTypes / sizeof kTypes[0])];
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

}  // namespace tallyra::fuzz
