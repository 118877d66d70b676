#include "integration/print_float.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

// "%.40f" is exact: the decimal expansion of the double, correctly rounded
// (ties to even) at the 40th decimal. Most logged numbers are integers below
// 2^128, or times and values whose binary point lies at most 128 bits below
// their lowest set bit; for those the digits come from exact 128- and 192-bit
// integer arithmetic here. The rest (integers from 2^128, tiny values) go to
// std::to_chars, which is exact as well.

namespace {

using u64 = std::uint64_t;
__extension__ using u128 = unsigned __int128;  // a GCC and Clang extension on 64-bit targets

constexpr int decimals = 40;
constexpr u64 tenToThe19 = 10'000'000'000'000'000'000u;

constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes value as exactly count digits, with leading zeros.
char* writePaddedDigits(char* out, u64 value, int count)
{
    char* end = out + count;
    char* p = end;
    while (p - out >= 2) {
        p -= 2;
        std::memcpy(p, digitPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (p != out) {
        *--p = static_cast<char>('0' + value);
    }
    return end;
}

// Writes value < 10^8 as exactly eight digits: four independent pairs.
char* writeEightDigits(char* out, std::uint32_t value)
{
    const std::uint32_t high = value / 10000;
    const std::uint32_t low = value % 10000;
    std::memcpy(out, digitPairs + 2 * (high / 100), 2);
    std::memcpy(out + 2, digitPairs + 2 * (high % 100), 2);
    std::memcpy(out + 4, digitPairs + 2 * (low / 100), 2);
    std::memcpy(out + 6, digitPairs + 2 * (low % 100), 2);
    return out + 8;
}

// Writes value < 10^19 as exactly nineteen digits: three, eight and eight.
char* writeNineteenDigits(char* out, u64 value)
{
    constexpr u64 tenToThe8 = 100'000'000;
    constexpr u64 tenToThe16 = tenToThe8 * tenToThe8;
    const u64 top = value / tenToThe16;
    const u64 rest = value % tenToThe16;
    out = writePaddedDigits(out, top, 3);
    out = writeEightDigits(out, static_cast<std::uint32_t>(rest / tenToThe8));
    return writeEightDigits(out, static_cast<std::uint32_t>(rest % tenToThe8));
}

char* writeDigits(char* out, u64 value)
{
    int count = 1;
    for (u64 bound = 10; count < 20 && value >= bound; bound *= 10) {
        ++count;
    }
    return writePaddedDigits(out, value, count);
}

// Writes a value of 2^64 or more, in 19-digit groups.
char* writeWideDigits(char* out, u128 value)
{
    const u128 high = value / tenToThe19;
    const u64 low = static_cast<u64>(value - high * tenToThe19);
    if (high >= tenToThe19) {
        out = writeDigits(out, static_cast<u64>(high / tenToThe19));
        out = writeNineteenDigits(out, static_cast<u64>(high % tenToThe19));
    } else {
        out = writeDigits(out, static_cast<u64>(high));
    }
    return writeNineteenDigits(out, low);
}

u128 lowBits(u128 value, int count) { return count >= 128 ? value : value & ((u128{1} << count) - 1); }

// remainder / 2^scale is a fraction in [0, 1) with scale in [1, 128]. Multiplies
// it by factor (< 2^64): returns the integer part and keeps the new fraction.
u64 nextDigits(u128& remainder, u64 factor, int scale)
{
    const u128 low = static_cast<u128>(static_cast<u64>(remainder)) * factor;
    const u128 high = static_cast<u128>(static_cast<u64>(remainder >> 64)) * factor;
    const u128 middle = (low >> 64) + static_cast<u64>(high);
    const u64 w0 = static_cast<u64>(low);
    const u64 w1 = static_cast<u64>(middle);
    const u64 w2 = static_cast<u64>(high >> 64) + static_cast<u64>(middle >> 64);
    const u128 lowerWords = static_cast<u128>(w1) << 64 | w0;
    u64 digits;
    if (scale < 64) {
        digits = static_cast<u64>(lowerWords >> scale);
    } else {
        digits = static_cast<u64>((static_cast<u128>(w2) << 64 | w1) >> (scale - 64));
    }
    remainder = lowBits(lowerWords, scale);
    return digits;
}

// Exact for every finite double, and slower than the paths above.
std::size_t generalFixed40(double value, char* out)
{
    const auto result = std::to_chars(out, out + maxFixed40Length, value, std::chars_format::fixed, decimals);
    return static_cast<std::size_t>(result.ptr - out);
}

std::size_t copyText(const char* text, char* out)
{
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return length;
}

} // namespace

std::size_t formatFixed40(double value, char* out)
{
    const u64 bits = std::bit_cast<u64>(value);
    const bool negative = (bits >> 63) != 0;
    const int biasedExponent = static_cast<int>(bits >> 52 & 0x7ff);
    const u64 fraction = bits & ((u64{1} << 52) - 1);
    if (biasedExponent == 0x7ff) {
        if (fraction != 0) {
            return copyText(negative ? "-nan" : "nan", out);
        }
        return copyText(negative ? "-inf" : "inf", out);
    }

    // value = ±mantissa · 2^exponent, mantissa odd (or zero, with exponent 0).
    u64 mantissa = biasedExponent == 0 ? fraction : fraction | u64{1} << 52;
    int exponent = (biasedExponent == 0 ? 1 : biasedExponent) - 1075;
    if (mantissa == 0) {
        exponent = 0;
    } else {
        const int zeros = std::countr_zero(mantissa);
        mantissa >>= zeros;
        exponent += zeros;
    }

    char* p = out;
    if (negative) {
        *p++ = '-';
    }
    if (exponent >= 0) {
        const int width = std::bit_width(mantissa) + exponent;
        if (width > 128) {
            return generalFixed40(value, out);
        }
        p = width > 64 ? writeWideDigits(p, static_cast<u128>(mantissa) << exponent) : writeDigits(p, mantissa << exponent);
        *p++ = '.';
        std::memset(p, '0', decimals);
        return static_cast<std::size_t>(p + decimals - out);
    }

    const int scale = -exponent;  // value = ±(integer + remainder / 2^scale)
    if (scale > 128) {
        return generalFixed40(value, out);
    }
    u64 integer = scale >= 64 ? 0 : mantissa >> scale;
    u128 remainder = lowBits(mantissa, scale);
    u64 first = nextDigits(remainder, tenToThe19, scale);   // decimals 1 to 19
    u64 second = nextDigits(remainder, tenToThe19, scale);  // decimals 20 to 38
    u64 last = nextDigits(remainder, 100, scale);           // decimals 39 and 40

    // Round to nearest, ties to even, carrying as far as needed.
    const u128 half = u128{1} << (scale - 1);
    if (remainder > half || (remainder == half && (last & 1) != 0)) {
        if (++last == 100) {
            last = 0;
            if (++second == tenToThe19) {
                second = 0;
                if (++first == tenToThe19) {
                    first = 0;
                    ++integer;
                }
            }
        }
    }
    p = writeDigits(p, integer);
    *p++ = '.';
    p = writeNineteenDigits(p, first);
    p = writeNineteenDigits(p, second);
    p = writePaddedDigits(p, last, 2);
    return static_cast<std::size_t>(p - out);
}

void printFloat(std::FILE* stream, double value)
{
    char text[maxFixed40Length];
    std::fwrite(text, 1, formatFixed40(value, text), stream);
}
