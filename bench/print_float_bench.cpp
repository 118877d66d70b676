// printFloat against the C library's "%.40f" on numbers like the logs' own:
// times on step grids and values from tiny errors up to about e^100.
#include "integration/print_float.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

std::vector<double> logLikeValues()
{
    std::vector<double> values;
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> exponent(0.0, 101.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int k = 0; k < 4096; ++k) {
        values.push_back(k * 0.025 + 1.0);                          // a time on a grid
        values.push_back(std::exp(exponent(random)));               // up to about 7e43
        values.push_back(std::sin(unit(random)) * std::exp(-20 * std::fabs(unit(random))));  // a small error
        values.push_back(std::ldexp(unit(random), -40));             // a tiny error
    }
    return values;
}

const std::vector<double>& values()
{
    static const std::vector<double> drawn = logLikeValues();
    return drawn;
}

// Both write into a buffered stream that discards its bytes, as a log on a fast disk would.
std::FILE* sink()
{
    static std::FILE* const stream = [] {
        std::FILE* s = std::fopen("/dev/null", "w");
        std::setvbuf(s, nullptr, _IOFBF, 1 << 16);
        return s;
    }();
    return stream;
}

void BM_printFloat(benchmark::State& state)
{
    std::FILE* stream = sink();
    for (auto _ : state) {
        for (const double value : values()) {
            printFloat(stream, value);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(values().size()));
}

void BM_snprintfAndWrite(benchmark::State& state)
{
    std::FILE* stream = sink();
    char buffer[512];
    for (auto _ : state) {
        for (const double value : values()) {
            const int length = std::snprintf(buffer, sizeof buffer, "%.40f", value);
            std::fwrite(buffer, 1, static_cast<std::size_t>(length), stream);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(values().size()));
}

BENCHMARK(BM_snprintfAndWrite);
BENCHMARK(BM_printFloat);

} // namespace

BENCHMARK_MAIN();
