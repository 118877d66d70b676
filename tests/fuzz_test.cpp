// Hostile input for the problem-file reader and the expression parser: files
// and expressions made from sound ones by a seeded random generator (cut
// short, bytes changed or inserted, NUL, bytes that are not UTF-8, characters
// that are not ASCII, numbers too large, nesting thousands deep). Every input must end in a problem or in
// a one-line message; the sanitizer builds catch any fault on the way.
//
// The test command runs a short round; COMPARE_INTEGRATORS_FUZZ_ITERATIONS
// sets how many inputs a longer run tries, COMPARE_INTEGRATORS_FUZZ_SEED the seed.
#include "expressions/derivatives.hpp"
#include "expressions/expression.hpp"
#include "problem_files/problem_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> soundExpressions = {
    "cos(t) * x", "lambda * (x - sin(t)) + cos(t)", "r * x * (1 - x / K)", "t^2 + x^2", "-x^2 + 2^3^2",
    "exp(-x * t) / (1 + x^2)", "sqrt(abs(x)) * log(1 + t)", "atan(x) + asin(0.5) - acosh", "1e308 * x * 1e308",
    "tanh(sinh(cosh(x)))",
};

std::vector<std::string> soundFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(COMPARE_INTEGRATORS_EXAMPLES)) {
        if (entry.path().extension() == ".toml") {
            files.push_back(readFile(entry.path()));
        }
    }
    // A system, with every key a system may have.
    const std::string system =
        "[[problem]]\nname = \"vdp\"\nvariables = [\"y\", \"v\"]\nf = [\"v\", \"mu * (1 - y^2) * v - y\"]\n"
        "x0 = [2, 0]\nt0 = 0\nt_end = 1\ndt = 0.1\nconstants = { mu = 10 }\n"
        "jacobian = [[\"0\", \"1\"], [\"-2 * mu * y * v - 1\", \"mu * (1 - y^2)\"]]\n"
        "solution = [\"2 * cos(t)\", \"-2 * sin(t)\"]\nreference = [1, -1]\nerror = \"relative\"\n"
        "phase = [\"v\", \"y\"]\n";
    files.push_back(system);
    // A system written with families, with every key such a system may have.
    const std::string families =
        "[[problem]]\nname = \"grid\"\nconstants = { N = 3 }\nvariables = [\"u[1:N, 1:N]\", \"w[0:N]\", \"T\"]\n"
        "f = [\"u[mod(i-2, N)+1, j] - u[i, j] + w[j]\", \"w[i-1] - w[i+1] + T\", \"-T\"]\n"
        "boundary = { \"w[-1]\" = \"sin(t)\", \"w[N+1]\" = \"w[0]\" }\n"
        "x0 = [\"i + j\", 0, 1]\nsolution = [\"0\", \"0\", \"exp(-t)\"]\nshow = [\"u[1,1]\", \"w[N]\", \"T\"]\n"
        "t0 = 0\nt_end = 1\ndt = 0.1\nerror = \"relative\"\nphase = [\"T\", \"w[1]\"]\ntime_axis = \"linear\"\n";
    files.push_back(families);
    return files;
}

class Mutator {
public:
    explicit Mutator(unsigned long seed) : random(seed) {}

    std::string mutated(std::string text)
    {
        const int changes = 1 + static_cast<int>(below(4));
        for (int i = 0; i < changes; ++i) {
            text = mutateOnce(std::move(text));
        }
        return text;
    }

private:
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : random() % bound; }

    std::string mutateOnce(std::string text)
    {
        static const std::vector<std::string> pieces = {
            "\0", "\xff", "\xc3", "\x80", "\n", "\"", "'", "[", "]", "[[problem]]", "=", "{", "}", "(", ")", "^",
            "-", "+", "*", "/", "1e308", "1e-400", "99999999999999999999999999", "nan", "inf", "-inf", "0",
            "x", "t", "pi", "e", "sin(", "\\u0000", "\\", "#", "name = \"p\"", "dt = 0", "t_end = -1",
            "constants = { x = 1 }", "f = \"", "\t", "\r", "\"\"\"", "'''", "\\\n",
            "variables = [\"x\"]", "[\"y\", \"v\"]", "\"v\", ", "[[\"0\"]]",
            // Characters that are not ASCII, among them some that toml++ 3.3
            // mistakes at an "unreachable" point when it tests them for whitespace.
            "\xc3\xa9", "\xce\xbb", "\xe3\x80\x81", "\xef\xb3\xa7", "\xe2\x80\xa8", "\xf0\x9f\x98\x80",
        };
        const std::size_t at = below(text.size() + 1);
        switch (below(7)) {
        case 0:  // cut short
            return text.substr(0, at);
        case 1: {  // insert a piece
            const std::string& piece = pieces[below(pieces.size())];
            return text.insert(at, piece == "\0" ? std::string(1, '\0') : piece);
        }
        case 2:  // change a byte
            if (!text.empty()) {
                text[below(text.size())] = static_cast<char>(below(256));
            }
            return text;
        case 3: {  // repeat a stretch
            const std::size_t length = below(std::min<std::size_t>(64, text.size() - std::min(at, text.size()) + 1));
            return text.insert(at, text.substr(std::min(at, text.size()), length));
        }
        case 4: {  // nest deeply
            const std::size_t depth = below(12000);
            const char open = below(2) == 0 ? '(' : '[';
            const char close = open == '(' ? ')' : ']';
            return text.insert(at, std::string(depth, open) + "x" + std::string(below(2) == 0 ? depth : 0, close));
        }
        case 5:  // remove a stretch
            return text.erase(std::min(at, text.size()), below(32));
        default:  // a long run of one character
            return text.insert(at, std::string(below(20000), "-(^9 "[below(5)]));
        }
    }

    std::mt19937_64 random;
};

unsigned long fromEnvironment(const char* name, unsigned long fallback)
{
    const char* value = std::getenv(name);
    return value == nullptr ? fallback : std::strtoul(value, nullptr, 10);
}

// A message is one line, and says something.
void expectOneLine(const std::string& message)
{
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

TEST(Fuzz, HostileFilesAndExpressionsEndInAProblemOrAMessage)
{
    const unsigned long iterations = fromEnvironment("COMPARE_INTEGRATORS_FUZZ_ITERATIONS", 2000);
    const unsigned long seed = fromEnvironment("COMPARE_INTEGRATORS_FUZZ_SEED", 20261216);
    Mutator mutator(seed);
    const std::vector<std::string> files = soundFiles();
    ASSERT_FALSE(files.empty());
    const NamedNumbers numbers = {{"lambda", -50}, {"r", 1}, {"K", 10}};
    unsigned long loaded = 0;
    unsigned long parsed = 0;
    for (unsigned long i = 0; i < iterations; ++i) {
        const std::string file = mutator.mutated(files[i % files.size()]);
        std::set<std::string> taken = {"sine"};
        try {
            const auto problems = readProblemText(file, "fuzz.toml", taken);
            for (const LoadedProblem& problem : problems) {
                for (const std::string& note : problem.notes) {
                    expectOneLine(note);
                }
                // Evaluating what was read is safe too, in every number type.
                if (problem.problem->isSystem()) {
                    const ExpressionProblem& system = *problem.problem;
                    const State x = system.start();
                    const double t = system.t0();
                    State out(x.size());
                    Jacobian dfdx(x.size(), x.size());
                    system.f(x, t, out);
                    system.jacobian(x, t, dfdx);
                    system.timeDerivative(x, t, out);
                    // A numerical truth would be computed in full here (seconds
                    // for a hostile f): it has tests of its own.
                    if (!system.problemCase().truthAsReference) {
                        system.reference(t, out);
                    }
                    const ExtendedState extended(x.data(), x.data() + x.size());
                    ExtendedState slope(extended.size());
                    system.fExtended(extended, t, slope);
                    continue;
                }
                const State x = problem.problem->start();
                const double t = problem.problem->t0();
                State out(1);
                Jacobian dfdx(1, 1);
                problem.problem->f(x, t, out);
                problem.problem->jacobian(x, t, dfdx);
                problem.problem->timeDerivative(x, t, out);
                static_cast<void>(problem.problem->dxdtExtended(x[0], t));
            }
            loaded += problems.size();
        } catch (const ProblemFileError& error) {
            expectOneLine(error.what());
        }

        const std::string text = mutator.mutated(soundExpressions[i % soundExpressions.size()]);
        const auto result = parseExpression(text, numbers);
        if (const auto* error = std::get_if<ExpressionError>(&result)) {
            expectOneLine(error->message);
            EXPECT_LE(error->position, text.size());
        } else {
            const Expression& expression = std::get<Expression>(result);
            static_cast<void>(expression(0.5, 0.25));
            static_cast<void>(expression(0.5L, 0.25L));
            static_cast<void>(partialX(expression, 0.5, 0.25));
            ++parsed;
        }
    }
    // The generator stays near sound input: some of it still reads.
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(parsed, 0u);
    std::printf("fuzz: %lu inputs of each kind, seed %lu: %lu problems read, %lu expressions parsed\n", iterations,
                seed, loaded, parsed);
}

} // namespace
