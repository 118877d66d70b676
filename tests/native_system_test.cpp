// f, the Jacobian's entries and ∂f/∂t of a problem file's system compiled
// to machine code: the same bits as the interpreter on every example and on
// every operation, code that grows with the distinct equations rather than
// with n, the cache, the refusals, and a whole run that writes the same
// files either way.
#include "native/native_system.hpp"
#include "problem_files/problem_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::unique_ptr<ExpressionProblem>> readAll(const std::string& path)
{
    std::set<std::string> taken;
    std::vector<std::unique_ptr<ExpressionProblem>> problems;
    for (LoadedProblem& loaded : readProblemFile(path, taken)) {
        problems.push_back(std::move(loaded.problem));
    }
    return problems;
}

std::unique_ptr<ExpressionProblem> readText(const std::string& text)
{
    std::set<std::string> taken;
    return std::move(readProblemText(text, "s.toml", taken).front().problem);
}

// Equal bits, or NaN both.
::testing::AssertionResult sameBits(double interpreted, double compiled)
{
    if (std::bit_cast<std::uint64_t>(interpreted) == std::bit_cast<std::uint64_t>(compiled) ||
        (std::isnan(interpreted) && std::isnan(compiled))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hexfloat << interpreted << " interpreted, " << compiled
                                         << " compiled";
}

// The same long double value (both NaN, or equal with the same sign):
// the type's padding bytes are not part of it.
::testing::AssertionResult sameValue(long double interpreted, long double compiled)
{
    if ((interpreted == compiled && std::signbit(interpreted) == std::signbit(compiled)) ||
        (std::isnan(interpreted) && std::isnan(compiled))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hexfloat << interpreted << " interpreted, " << compiled
                                         << " compiled";
}

// f, the Jacobian (dense, and sparse where it has a pattern) and ∂f/∂t of
// the interpreted problem and of the compiled one at points around the
// start, and at the start with some variables exactly 0 (where the dual
// numbers take their special cases).
void expectSameBits(const ExpressionProblem& interpreted, const ExpressionProblem& compiled, int points)
{
    const auto n = static_cast<Eigen::Index>(interpreted.dimension());
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> spread(-1, 1);
    for (int point = 0; point < points; ++point) {
        State x = interpreted.start();
        for (Eigen::Index i = 0; i < n; ++i) {
            x[i] = point % 3 == 2 && i % 2 == 0 ? 0.0 : x[i] * (1 + 0.1 * spread(random)) + 0.01 * spread(random);
        }
        const double t = interpreted.t0() + (interpreted.tn() - interpreted.t0()) * (0.5 + 0.5 * spread(random));
        State a(n), b(n);
        interpreted.f(x, t, a);
        compiled.f(x, t, b);
        for (Eigen::Index i = 0; i < n; ++i) {
            ASSERT_TRUE(sameBits(a[i], b[i])) << interpreted.name() << ": f_" << i << " at point " << point;
        }
        interpreted.timeDerivative(x, t, a);
        compiled.timeDerivative(x, t, b);
        for (Eigen::Index i = 0; i < n; ++i) {
            ASSERT_TRUE(sameBits(a[i], b[i])) << interpreted.name() << ": df_" << i << "/dt at point " << point;
        }
        // In extended precision (the truth's), at a point between doubles.
        ExtendedState xe(static_cast<std::size_t>(n)), ae(xe.size()), be(xe.size());
        for (Eigen::Index i = 0; i < n; ++i) {
            xe[static_cast<std::size_t>(i)] = x[i] * (1 + 1e-17L);
        }
        interpreted.fExtended(xe, t, ae);
        compiled.fExtended(xe, t, be);
        for (std::size_t i = 0; i < xe.size(); ++i) {
            ASSERT_TRUE(sameValue(ae[i], be[i])) << interpreted.name() << ": extended f_" << i << " at point " << point;
        }
        interpreted.timeDerivativeExtended(xe, t, ae);
        compiled.timeDerivativeExtended(xe, t, be);
        for (std::size_t i = 0; i < xe.size(); ++i) {
            ASSERT_TRUE(sameValue(ae[i], be[i])) << interpreted.name() << ": extended df_" << i << "/dt at point "
                                                 << point;
        }
        if (interpreted.jacobianPattern() == nullptr) {
            continue;
        }
        if (n <= 64) {
            ExtendedState ja(xe.size() * xe.size()), jb(ja.size());
            interpreted.jacobianExtended(xe, t, ja);
            compiled.jacobianExtended(xe, t, jb);
            for (std::size_t k = 0; k < ja.size(); ++k) {
                ASSERT_TRUE(sameValue(ja[k], jb[k])) << interpreted.name() << ": extended J entry " << k
                                                     << " at point " << point;
            }
        }
        SparseJacobian sparseA, sparseB;
        interpreted.sparseJacobian(x, t, sparseA);
        compiled.sparseJacobian(x, t, sparseB);
        ASSERT_EQ(sparseA.nonZeros(), sparseB.nonZeros());
        for (Eigen::Index k = 0; k < sparseA.nonZeros(); ++k) {
            ASSERT_TRUE(sameBits(sparseA.valuePtr()[k], sparseB.valuePtr()[k]))
                << interpreted.name() << ": Jacobian entry " << k << " at point " << point;
        }
        if (n <= 64) {
            Jacobian denseA(n, n), denseB(n, n);
            interpreted.jacobian(x, t, denseA);
            compiled.jacobian(x, t, denseB);
            for (Eigen::Index i = 0; i < n; ++i) {
                for (Eigen::Index j = 0; j < n; ++j) {
                    ASSERT_TRUE(sameBits(denseA(i, j), denseB(i, j)))
                        << interpreted.name() << ": J(" << i << ", " << j << ") at point " << point;
                }
            }
        }
    }
}

class NativeSystemTest : public ::testing::Test {
protected:
    // The problem again, compiled into this test's own cache.
    void compileInto(ExpressionProblem& problem)
    {
        const NativeBuild build = compileSystem(problem.given().system->f, cache.path().string());
        ASSERT_TRUE(build.system) << build.failure;
        problem.useNative(build.system);
    }

    TemporaryDirectory cache;
};

TEST_F(NativeSystemTest, EveryExampleSystemGivesTheInterpretersBits)
{
    for (const char* file : {"lorenz", "arenstorf", "kepler", "oscillator", "van-der-pol", "robertson", "hires",
                             "e5", "oregonator", "pollution", "brusselator", "heat", "front"}) {
        const std::string path = std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/" + file + ".toml";
        auto interpreted = readAll(path);
        auto compiled = readAll(path);
        for (std::size_t k = 0; k < interpreted.size(); ++k) {
            if (!interpreted[k]->isSystem()) {
                continue;
            }
            compileInto(*compiled[k]);
            ASSERT_TRUE(compiled[k]->usesNative());
            expectSameBits(*interpreted[k], *compiled[k], 12);
        }
    }
}

// Every operation and function, each form of a power (a product, pow with a
// number, with a variable, with an expression), unary minus, t, at points
// that include 0 and negative values (NaN where a function is undefined
// there, in both).
TEST_F(NativeSystemTest, EveryOperationGivesTheInterpretersBits)
{
    const std::string text = R"toml([[problem]]
name = "all"
variables = ["a", "b", "c"]
f = ["sin(a) + cos(b) * tan(c) - asin(a / 4) / acos(b / 4) + atan(c) - -a",
     "sinh(a) - cosh(b) + tanh(c) * exp(a) / log(abs(b) + 1) + sqrt(abs(c)) + cbrt(a - b) + abs(a)",
     "a^2 - b^3 * c^0.5 + a^b - 2^c + t * (a - b) / (c + t)^4 + (a + 1)^(b - 1) + a^9 - c^-2 + k * a"]
x0 = [0.5, -0.75, 1.25]
constants = { k = 3 }
t0 = 0
t_end = 2
dt = 0.1
)toml";
    auto interpreted = readText(text);
    auto compiled = readText(text);
    compileInto(*compiled);
    expectSameBits(*interpreted, *compiled, 60);
}

// A grid's interior shares one loop: the code for 100 000 points is the code
// for 1 000 but for the digits of N.
TEST_F(NativeSystemTest, TheCodeGrowsWithTheEquationsNotWithN)
{
    const auto heat = [](int n) {
        return readText("[[problem]]\nname = \"heat\"\nconstants = { N = " + std::to_string(n) +
                        " }\nvariables = [\"u[1:N]\", \"T\"]\n"
                        "f = [\"(N + 1)^2 * (u[i-1] - 2 * u[i] + u[i+1]) + i / N * T\", \"-T\"]\n"
                        "boundary = { \"u[0]\" = \"0\", \"u[N+1]\" = \"T\" }\n"
                        "x0 = [\"sin(pi * i / (N + 1))\", 1]\n"
                        "t0 = 0\nt_end = 0.1\ndt = 1e-4\n");
    };
    const auto small = heat(1000);
    const auto large = heat(100000);
    const NativeSource smallSource = nativeSource(small->given().system->f);
    const NativeSource largeSource = nativeSource(large->given().system->f);
    EXPECT_LT(largeSource.text.size(), smallSource.text.size() + 100);
    // Each member's own numbers (i / N differs from member to member) are data.
    EXPECT_GT(largeSource.numbers.size(), 99 * smallSource.numbers.size());

    compileInto(*large);
    expectSameBits(*heat(100000), *large, 3);
}

TEST_F(NativeSystemTest, ASecondBuildLoadsWhatTheFirstCompiled)
{
    auto problem = readAll(std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/lorenz.toml");
    const auto& f = problem.front()->given().system->f;
    ASSERT_TRUE(compileSystem(f, cache.path().string()).system);
    std::vector<fs::path> libraries;
    for (const auto& entry : fs::directory_iterator(cache.path())) {
        if (entry.path().extension() == ".so") {
            libraries.push_back(entry.path());
        }
    }
    ASSERT_EQ(libraries.size(), 1U);
    const auto written = fs::last_write_time(libraries.front());
    // Not compiled again (the compiler is not even on the search path now).
    const std::string path = std::getenv("PATH");
    setenv("PATH", "/nonexistent", 1);
    const NativeBuild again = compileSystem(f, cache.path().string());
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(again.system) << again.failure;
    EXPECT_EQ(fs::last_write_time(libraries.front()), written);
    // A system of other equations is compiled anew.
    problem = readAll(std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/van-der-pol.toml");
    ASSERT_TRUE(compileSystem(problem.front()->given().system->f, cache.path().string()).system);
}

TEST_F(NativeSystemTest, WhereItCannotCompileItSaysWhyAndLoadsNothing)
{
    auto problem = readAll(std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/lorenz.toml");
    const auto& f = problem.front()->given().system->f;

    const std::string path = std::getenv("PATH");
    setenv("PATH", "/nonexistent", 1);
    const NativeBuild noCompiler = compileSystem(f, cache.path().string());
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(noCompiler.system);
    EXPECT_NE(noCompiler.failure.find("cannot run the compiler c++"), std::string::npos) << noCompiler.failure;
    // Nothing half-written is left behind.
    EXPECT_TRUE(fs::is_empty(cache.path()));

    // Code loaded from a folder that others may write to could be anyone's.
    const fs::path shared = cache.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    const NativeBuild open = compileSystem(f, shared.string());
    EXPECT_FALSE(open.system);
    EXPECT_NE(open.failure.find("is not a folder that this user alone may write to"), std::string::npos)
        << open.failure;
    EXPECT_TRUE(fs::is_empty(shared));

    EXPECT_NE(compileSystem(f, "").failure.find("no folder"), std::string::npos);

    // A compiler that fails without a word: its status is the reason.
    const fs::path bin = cache.path() / "bin";
    fs::create_directory(bin);
    writeFile(bin / "c++", "#!/bin/sh\nexit 3\n");
    fs::permissions(bin / "c++", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    const NativeBuild silent = compileSystem(f, (cache.path() / "silent").string());
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(silent.system);
    EXPECT_EQ(silent.failure, "the compiler c++ ended with status 3");
}

// A cached library cut short, or one that others could write to, is not
// loaded as it is but compiled again; missing folders on the way to the
// cache are made, each for its owner alone.
TEST_F(NativeSystemTest, ACachedLibraryThatCannotBeTrustedIsCompiledAgain)
{
    auto problem = readAll(std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/lorenz.toml");
    const auto& f = problem.front()->given().system->f;
    const fs::path folder = cache.path() / "a" / "b" / "compare-integrators";
    ASSERT_TRUE(compileSystem(f, folder.string()).system);
    for (const fs::path& made : {cache.path() / "a", cache.path() / "a" / "b", folder}) {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    }
    fs::path library;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".so") {
            library = entry.path();
        }
    }
    ASSERT_FALSE(library.empty());
    const auto size = fs::file_size(library);

    writeFile(library, "garbage");
    const NativeBuild afterGarbage = compileSystem(f, folder.string());
    ASSERT_TRUE(afterGarbage.system) << afterGarbage.failure;
    EXPECT_EQ(fs::file_size(library), size);

    fs::permissions(library, fs::perms::others_write | fs::perms::group_write, fs::perm_options::add);
    const auto before = fs::last_write_time(library);
    const NativeBuild afterOpen = compileSystem(f, folder.string());
    ASSERT_TRUE(afterOpen.system) << afterOpen.failure;
    EXPECT_EQ(fs::status(library).permissions() & (fs::perms::others_write | fs::perms::group_write), fs::perms::none);
    EXPECT_NE(fs::last_write_time(library), before);
    State x(3), slope(3);
    x << 1, 2, 3;
    problem.front()->useNative(afterOpen.system);
    problem.front()->f(x, 0, slope);
    EXPECT_EQ(slope[0], 10.0);  // sigma (y - x)
}

// A whole comparison compiled and interpreted writes the same files, to the
// byte, and says nothing more either way.
TEST(NativeRunTest, CompiledAndInterpretedRunsWriteTheSameFiles)
{
    TemporaryDirectory fake;
    const std::string searchPath = installFakeGnuplot(fake.path());
    TemporaryDirectory compiled, interpreted;
    std::vector<std::string> arguments = {"--problem", std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/hires.toml",
                                          "--problem", std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/heat.toml",
                                          "--method",  "radau5",
                                          "--method",  "rk4",
                                          "--method",  "cvode-bdf"};
    const ProgramResult first = runProgram(compiled.path(), searchPath, arguments);
    arguments.push_back("--interpret");
    const ProgramResult second = runProgram(interpreted.path(), searchPath, arguments);
    ASSERT_EQ(first.exitStatus, 0) << first.standardError;
    ASSERT_EQ(second.exitStatus, 0) << second.standardError;
    EXPECT_EQ(first.standardOutput, second.standardOutput);
    EXPECT_EQ(first.standardError, second.standardError);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(compiled.path())) {
        const fs::path other = interpreted.path() / entry.path().filename();
        ASSERT_TRUE(fs::exists(other)) << other;
        EXPECT_EQ(readFile(entry.path()), readFile(other)) << entry.path().filename();
        ++files;
    }
    EXPECT_GT(files, 10U);
}

} // namespace
