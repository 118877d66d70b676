// The check of what gnuplot drew: only a complete PNG of the asked size passes.
#include "charts/png_check.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string blankChart()
{
    // The table below measures against this image's 1024 by 768, so another image of a different
    // size would need new widths and heights in those rows.
    return readFile(std::filesystem::path(COMPARE_INTEGRATORS_FIXTURES) / "blank-1024x768.png");
}

TEST(PngCheck, OnlyACompleteImageOfTheSizeAskedPasses)
{
    const std::string png = blankChart();
    // The image-end chunk: zero length, type, checksum.
    const std::size_t imageEnd = png.size() - 12;
    // The type stands after the four-byte length, hence the 4. This must hold before the cuts
    // below mean anything: with other bytes at the end, "cut before the image end" would cut
    // somewhere else.
    ASSERT_EQ(png.substr(imageEnd + 4, 4), "IEND");
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t width, height;
        bool complete;
    };
    // Each later row departs from the passing first row in one respect, either the size asked or
    // the bytes. The wrong signature swaps eight bytes for eight, changing only the last from 0x0a
    // to 0x0b, so the length cannot give it away.
    const Case cases[] = {
        {"the chart as drawn", png, 1024, 768, true},
        {"another width asked", png, 800, 768, false},
        {"another height asked", png, 1024, 600, false},
        {"empty", "", 1024, 768, false},
        {"the signature alone", png.substr(0, 8), 1024, 768, false},
        {"cut inside the header", png.substr(0, 20), 1024, 768, false},
        {"cut mid-chunk", png.substr(0, png.size() / 2), 1024, 768, false},
        {"cut before the image end", png.substr(0, imageEnd), 1024, 768, false},
        {"cut inside the image end", png.substr(0, png.size() - 1), 1024, 768, false},
        {"bytes after the image end", png + "x", 1024, 768, false},
        {"a second image after the first", png + png, 1024, 768, false},
        {"a wrong signature", "\x89PNG\r\n\x1a\x0b" + png.substr(8), 1024, 768, false},
    };
    ScratchDirectory scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("chart.png", c.bytes);
        EXPECT_EQ(isCompletePng("chart.png", c.width, c.height), c.complete);
    }
    // Nothing here writes missing.png: a file that is not there has to give a plain false.
    EXPECT_FALSE(isCompletePng("missing.png", 1024, 768));
}

} // namespace

namespace {

// gnuplot takes every script the program writes for its readable charts
// without a word: no warning about a style a curve cannot have, say.
TEST(Charts, GnuplotReadsTheReadableScriptsWithoutAWord)
{
    // The shell's status is nonzero when it finds no such command. This test needs the real
    // gnuplot, so without one it is skipped instead of failed.
    if (std::system("command -v gnuplot >/dev/null") != 0) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    // The program is handed the caller's own search path so that it finds that same gnuplot.
    // getenv gives null when PATH is unset, hence the fallback in the call below.
    const char* path = std::getenv("PATH");
    const std::string logistic = std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/logistic.toml";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-p", "sine", "-m", "rk4", "-m", "dopri5", "-m", "rosenbrock4"},
          std::vector<std::string>{"--convergence", "-p", logistic, "-m", "rk4", "-m", "dopri5", "-m", "rk45_1"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        ScratchDirectory run;
        const auto result = runProgram(run.path(), path == nullptr ? "/usr/bin:/bin" : path, arguments);
        EXPECT_EQ(result.exitStatus, 0);
        // gnuplot can warn on standard error and still exit with 0, so a clean status would not
        // show a rejected style; the empty stream does.
        EXPECT_EQ(result.standardError, "");
    }
}

} // namespace
