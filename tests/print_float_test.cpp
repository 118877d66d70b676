#include "base/number_text.hpp"
#include "integration/print_float.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace {

// Collects what printFloat writes to a stream.
class MemoryStream {
public:
    MemoryStream() : stream(open_memstream(&buffer, &size)) {}
    ~MemoryStream()
    {
        std::fclose(stream);
        std::free(buffer);
    }
    std::FILE* get() { return stream; }
    // What was written since the last clear().
    std::string text()
    {
        std::fflush(stream);
        return std::string(buffer, static_cast<std::size_t>(std::ftell(stream)));
    }
    void clear() { std::rewind(stream); }

private:
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream;
};

std::string printed(double value)
{
    MemoryStream stream;
    printFloat(stream.get(), value);
    return stream.text();
}

TEST(PrintFloat, WritesFortyDecimals)
{
    EXPECT_EQ(printed(0.5), "0.5000000000000000000000000000000000000000");
    EXPECT_EQ(printed(-1.5), "-1.5000000000000000000000000000000000000000");
    EXPECT_EQ(printed(0.0), "0.0000000000000000000000000000000000000000");
}

TEST(PrintFloat, MatchesTheCLibraryOnSpecialValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {
        0.0, -0.0, 0.5, -1.5, 1.0 / 3.0, -2.0 / 3.0, 0.1, 1e-5, 123456.789,
        1e22, 1e44, -2.7e43, 1.7976931348623157e308, std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        1e-40, 5e-41, 4.9999999999999996e-41,
        std::ldexp(1.0, -41), 3 * std::ldexp(1.0, -41), std::ldexp(1.0, -134), -std::ldexp(1.0, -133),
        1.125 - std::ldexp(1.0, -51), 9.5e-41, 0.99999999999999999999,
        inf, -inf, nan, -nan, std::copysign(nan, -1.0),
    };
    for (const double value : values) {
        EXPECT_EQ(printed(value), fixed40(value)) << "bits " << std::bit_cast<std::uint64_t>(value);
    }
}

// The digits must be exact for every double, also where the 41st digit is a 5
// followed by zeros and the rounding goes to even.
TEST(PrintFloat, MatchesTheCLibraryOnHalfwayCases)
{
    for (int k = 1; k < 4096; ++k) {
        const double value = k * std::ldexp(1.0, -41);
        ASSERT_EQ(printed(value), fixed40(value)) << k << " * 2^-41";
        ASSERT_EQ(printed(-value), fixed40(-value)) << "-" << k << " * 2^-41";
    }
    for (int e = 41; e <= 52; ++e) {
        const double tiny = std::ldexp(1.0, -e);
        ASSERT_EQ(printed(tiny), fixed40(tiny)) << "2^-" << e;
        ASSERT_EQ(printed(1.0 + tiny), fixed40(1.0 + tiny)) << "1 + 2^-" << e;
    }
}

// Compares a million drawn values, stopping at the first difference.
void expectMillionMatch(const std::function<double()>& draw)
{
    MemoryStream ours;
    for (int i = 0; i < 1'000'000; ++i) {
        const double value = draw();
        ours.clear();
        printFloat(ours.get(), value);
        const std::string text = ours.text();
        const std::string expected = fixed40(value);
        if (text != expected) {
            FAIL() << "bits " << std::bit_cast<std::uint64_t>(value) << ": " << text << " != " << expected;
        }
    }
}

TEST(PrintFloat, MatchesTheCLibraryOnAMillionRandomBitPatterns)
{
    std::mt19937_64 random(20261216);
    expectMillionMatch([&] { return std::bit_cast<double>(random()); });
}

// Numbers of the size logs hold (about 1e-24 to 1e78, past 2^256), with every
// possible number of trailing zero bits: these take the integer fast paths and
// their carries and ties, and cross into the general path at both ends.
TEST(PrintFloat, MatchesTheCLibraryOnAMillionLogSizedValues)
{
    std::mt19937_64 random(16122026);
    std::uniform_int_distribution<int> exponent(-80, 260);
    std::uniform_int_distribution<int> droppedBits(0, 52);
    expectMillionMatch([&] {
        const std::uint64_t mantissa = (random() >> 11 | std::uint64_t{1} << 52) >> droppedBits(random)
                                                                               << droppedBits(random);
        const double value =
            std::ldexp(static_cast<double>(mantissa & ((std::uint64_t{1} << 53) - 1)), exponent(random) - 52);
        return (random() & 1) != 0 ? -value : value;
    });
}

} // namespace

// A time reads as itself: in six digits where they say it exactly, in full
// where they would round it (and two times could read the same).
TEST(NumberText, TimesReadAsThemselves)
{
    struct Case {
        double time;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {100, "100"},
        {1.1, "1.1"},
        {-1e-9, "-1e-09"},
        {1e6, "1e+06"},
        {1e6 + 1, "1000001"},
        {1000000.1, "1000000.1"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timeText(c.time), c.text) << c.time;
    }
}
