/*
 * Turns argv into a CommandLine, and holds the texts of --help and --version. The parser loops
 * over getopt_long; each option either stores its value in the Options or ends the parse with one
 * line of error text, so the first mistake is the one reported. Options that getopt_long itself
 * refuses go to one helper, which works out the message from what getopt left behind. All of this
 * rests on getopt's global variables (optind, optopt, optarg), so two parses must not run at once.
 * Whether a named problem, method or folder exists is not checked here.
 */
#include "app/command_line.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <getopt.h>
#include <optional>
#include <string_view>

namespace {

const char* const programName = "compare-integrators";
// A thread per job: beyond this many a machine gains nothing.
constexpr unsigned long maximumJobs = 1024;

// Values for options that have no letter. They start at 1000, above any character code, because
// the letters of the short options come back through the same return value and share one switch
// with these.
enum LongOnly {
    convergenceOption = 1000,
    versionOption,
    listOption,
    maxStepsOption,
    relativeToleranceOption,
    absoluteToleranceOption,
    toleranceRatioOption,
    interpretOption,
    noTimingOption,
};
// Below this a relative tolerance asks for more than double can give: the
// rounding of a single step is about 1e-16 of x.
constexpr double smallestRelativeTolerance = 1e-15;

// The null third field makes getopt_long return the last one, so "--problem" and "-p" both arrive
// as 'p' and need one case. An option with a letter must also stand in the short option string in
// parseCommandLine. The row of zeros ends the table for getopt_long and has to stay last.
const option longOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, versionOption},
    {"list", no_argument, nullptr, listOption},
    {"problem", required_argument, nullptr, 'p'},
    {"method", required_argument, nullptr, 'm'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"convergence", no_argument, nullptr, convergenceOption},
    {"jobs", required_argument, nullptr, 'j'},
    {"max-steps", required_argument, nullptr, maxStepsOption},
    {"rtol", required_argument, nullptr, relativeToleranceOption},
    {"atol", required_argument, nullptr, absoluteToleranceOption},
    {"atol-ratio", required_argument, nullptr, toleranceRatioOption},
    {"interpret", no_argument, nullptr, interpretOption},
    {"no-timing", no_argument, nullptr, noTimingOption},
    {nullptr, 0, nullptr, 0},
};

// The text has no line break at its end; whoever prints it adds one.
std::string usageError(const std::string& what)
{
    return std::string(programName) + ": " + what + "; try '" + programName + " --help'";
}

// The long option whose value is val.
const option* longOptionWith(int val)
{
    // The closing row has a null name and must be skipped: its value is 0, and its name could not
    // be read. Null comes back for a value no row has, such as an unknown letter.
    for (const option& known : longOptions) {
        if (known.name != nullptr && known.val == val) {
            return &known;
        }
    }
    return nullptr;
}

// An option that getopt_long accepted, as the user wrote it: by its long name
// when it matched one (longIndex), else by its letter.
std::string accepted(int longIndex, int shortOption)
{
    // The name comes from the table, so an abbreviation such as "--meth" is reported in full as
    // "--method".
    if (longIndex >= 0) {
        return std::string("--") + longOptions[longIndex].name;
    }
    return std::string("-") + static_cast<char>(shortOption);
}

// The long options that begin with prefix, as "--method, --max-steps".
std::string optionsBeginningWith(std::string_view prefix)
{
    std::string names;
    for (const option& known : longOptions) {
        // An empty prefix matches every option, which the caller has to rule out.
        if (known.name != nullptr && std::string_view(known.name).starts_with(prefix)) {
            names += (names.empty() ? "--" : ", --") + std::string(known.name);
        }
    }
    return names;
}

// What is wrong with an option that getopt_long refused, from what it reports:
// code ':' for a missing value, '?' otherwise, and optopt the option's value
// (0 for a long option it does not know, or whose abbreviation fits several).
// Only a long option leaves optind past itself, so argv[optind - 1] is
// trusted for long ones alone.
std::string refused(int code, char* argv[])
{
    // For "--rtol=x" this is the whole element, value included. In a cluster such as "-zh", optind
    // still points at the cluster when 'z' is refused, so this is the element before it.
    const std::string element = argv[optind - 1];
    const bool writtenLong = element.starts_with("--");
    if (code == ':') {
        const option* known = longOptionWith(optopt);
        // The table alone cannot tell how the option was typed, since 'p' finds "problem" for "-p"
        // as well; the two dashes decide which form the message shows.
        const std::string name = writtenLong && known != nullptr ? std::string("--") + known->name
                                                                 : std::string("-") + static_cast<char>(optopt);
        return "option '" + name + "' needs a value";
    }
    if (optopt == 0) {
        // Cuts off a value, so "--m=3" is looked up as "--m". That begins both "--method" and
        // "--max-steps", and the message lists the two.
        const std::string written = element.substr(0, element.find('='));
        // No option has this exact name, so more than one beginning with it
        // is an ambiguous abbreviation ("--=x" names none at all).
        const std::string candidates = optionsBeginningWith(std::string_view(written).substr(2));
        // A comma appears only between two names, so finding one means at least two candidates.
        // The size test keeps out a bare "--", whose empty prefix would match the whole table; it
        // falls through to the unknown option.
        if (written.size() > 2 && candidates.find(',') != std::string::npos) {
            return "option '" + written + "' is ambiguous: " + candidates;
        }
        return "unknown option '" + written + "'";
    }
    // A short option that getopt_long knows never comes back as '?', so a
    // known value here is a long option given a value it does not take.
    if (const option* known = longOptionWith(optopt)) {
        // For example "--help=1" arrives with optopt 'h' and is reported as "--help".
        return "option '--" + std::string(known->name) + "' takes no value";
    }
    return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
}

// The whole text as a positive finite number, or nothing.
std::optional<double> positiveNumber(std::string_view text)
{
    // from_chars takes no leading space or plus sign and ignores the locale. Its end pointer must
    // reach the end of the text, which refuses "1e-6x"; "1e999" fails as out of range. It does
    // read "nan" and "inf": the negated comparison stops the first, isfinite the second.
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !(value > 0) || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

CommandLine parseCommandLine(int argc, char* argv[])
{
    // On an error the options read so far stay in place, so a caller must look at error before
    // using them. --help does not cut the parse short: a wrong option after it is still an error.
    CommandLine line;
    // Fresh parsing state, and our own messages instead of getopt's.
    optind = 0;
    opterr = 0;
    int code;
    int longIndex = -1;
    // The leading '+' stops at the first argument that is not an option instead of reordering
    // argv. The ':' after it makes a missing value come back as ':' rather than '?', which
    // refused() relies on to tell the two apart.
    while ((code = getopt_long(argc, argv, "+:hp:m:o:j:", longOptions, &longIndex)) != -1) {
        switch (code) {
        case 'h':
            line.options.help = true;
            break;
        case versionOption:
            line.options.version = true;
            break;
        case convergenceOption:
            line.options.convergence = true;
            break;
        case listOption:
            line.options.list = true;
            break;
        case interpretOption:
            line.options.interpret = true;
            break;
        case noTimingOption:
            line.options.timing = false;
            break;
        case 'p':
        case 'm':
            // Reached by "--problem=" or "-p ''". Names are kept in the order given, repeats
            // included.
            if (*optarg == '\0') {
                line.error = usageError("option '" + accepted(longIndex, code) + "' needs a name");
                return line;
            }
            (code == 'p' ? line.options.problems : line.options.methods).emplace_back(optarg);
            break;
        case maxStepsOption: {
            // Read as a double, so "1e6" is accepted as well as "1000000". The least is 1, which
            // leaves 0 free to mean that no limit was given.
            double steps = 0;
            const std::string_view text = optarg;
            const auto result = std::from_chars(text.data(), text.data() + text.size(), steps);
            if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !(steps >= 1) ||
                !std::isfinite(steps)) {
                line.error = usageError("option '" + accepted(longIndex, code) + "' needs a number of steps, not '" +
                                        std::string(text) + "'");
                return line;
            }
            line.options.stepLimit = steps;
            break;
        }
        case relativeToleranceOption:
        case absoluteToleranceOption:
        case toleranceRatioOption: {
            // Zero is refused because a 0 in the Options stands for a tolerance or ratio that was
            // not given.
            const auto value = positiveNumber(optarg);
            if (!value) {
                line.error = usageError("option '" + accepted(longIndex, code) + "' needs a positive number, not '" +
                                        std::string(optarg) + "'");
                return line;
            }
            // Only the relative tolerance has a floor: 1e-15 itself passes, 1e-16 does not, while
            // --atol 1e-20 is accepted. The message and the help text spell out 1e-15, so they
            // must change with the constant.
            if (code == relativeToleranceOption && *value < smallestRelativeTolerance) {
                line.error = usageError("option '" + accepted(longIndex, code) + "': a relative tolerance of " +
                                        std::string(optarg) + " is more than double can meet (a step's rounding "
                                        "alone is about 1e-16 of x); the least is 1e-15");
                return line;
            }
            (code == relativeToleranceOption   ? line.options.relativeTolerance
             : code == absoluteToleranceOption ? line.options.absoluteTolerance
                                               : line.options.toleranceRatio) = *value;
            break;
        }
        case 'o':
            // An empty name would otherwise be taken for the default, the current folder.
            if (*optarg == '\0') {
                line.error = usageError("option '" + accepted(longIndex, code) + "' needs a folder");
                return line;
            }
            line.options.outputDirectory = optarg;
            break;
        case 'j': {
            char* end = nullptr;
            // strtoul sets errno on overflow but never clears it, so an older error would refuse a
            // good number.
            errno = 0;
            const unsigned long jobs = std::strtoul(optarg, &end, 10);
            // strtoul skips spaces and accepts a sign, even turning "-1" into a huge value, so the
            // first character must be a digit. That also refuses an empty text, and the end test
            // refuses "4x".
            if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0 || jobs < 1 || jobs > maximumJobs) {
                line.error = usageError("option '" + accepted(longIndex, code) + "' needs a whole number from 1 to " +
                                        std::to_string(maximumJobs) + ", not '" + optarg + "'");
                return line;
            }
            // Lossless, as the value is at most maximumJobs.
            line.options.jobs = static_cast<unsigned>(jobs);
            break;
        }
        // Both ':' and '?' end up here.
        default:
            line.error = usageError(refused(code, argv));
            return line;
        }
        // getopt_long sets the index for long options only. Without this reset, "--list -p ''"
        // would still hold the index of "--list" at the 'p', and the error would blame the wrong
        // option.
        longIndex = -1;
    }
    // Something is left when the loop met a plain argument, or when "--" was followed by more:
    // "rk4 --list" stops at "rk4", and "--list" is never read. The check on --no-timing waits
    // until after the loop so that it may come before or after --convergence.
    if (optind < argc) {
        line.error = usageError("unexpected argument '" + std::string(argv[optind]) + "'");
    } else if (!line.options.timing && !line.options.convergence) {
        // A comparison times nothing: the option would be silently ignored.
        line.error = usageError("option '--no-timing' belongs to the study: use it with --convergence");
    }
    return line;
}

std::string usage()
{
    // The raw string needs its own delimiter: the sample f below contains a parenthesis followed
    // by a quote, which would end a plain one. Defaults and limits are written out in the text and
    // do not follow the constants in the code.
    return std::string("Usage: ") + programName + R"usage( [OPTION]...
Compares numerical integration methods for x' = f(x, t), on five built-in
problems or on your own.

With no option, runs the thirteen methods of the plain run on every built-in
problem and writes, for each, a value log and an error log per method, a
gnuplot script and two charts (plot-<problem>.png, plot-<problem>-err.png),
then prints a results table per problem. With --problem or --method, and in
the study, the production integrators of Boost.Odeint run too (dopri5,
cash-karp54, fehlberg78, bulirsch-stoer, rosenbrock4).

Options:
  -p, --problem NAME|FILE  a built-in problem by name, or every problem of a
                           problem file (a name ending in .toml); repeatable,
                           taken in the order given
  -m, --method NAME        a method of the plain run by its log name (rk4,
                           rk45_1e-09, ...) or a production integrator by its
                           family (dopri5, ...); repeatable; the reference is
                           always run. With --convergence any rk45_... runs
                           the tolerance sweep
      --rtol X, --atol X   the production integrators' relative and absolute
                           tolerances in a comparison (rtol: default 1e-6, at
                           least 1e-15; atol: default rtol times the ratio
                           below)
      --atol-ratio R       atol = R rtol, in a comparison without --atol and
                           in the study's sweep (default: the problem file's
                           atol_ratio, else 1)
      --list               list the built-in problems and the methods, and exit
      --convergence        run the convergence and work-precision study instead:
                           every fixed-step method at steps dt/2^k (k = 0 to
                           10), rk45 at tolerances 1 to 1e-12, the production
                           integrators at rtol 1e-2 to 1e-12; writes
                           convergence-<problem>.tsv and four charts
                           (convergence-, work-, time- and tolerance-<problem>.png),
                           and prints each method's observed order and the
                           cheapest run to each error
      --no-timing          in the study, do not time the runs: no time chart
                           and no time-<problem>.tsv; every other file is the
                           same, and the study a quarter shorter
  -o, --output-dir DIR     write every file into DIR (created if missing);
                           gnuplot runs there
  -j, --jobs N             run up to N things at once (default: one per core);
                           the output is the same for every N
      --max-steps N        let a problem from a file have up to N steps of dt
                           (default 100000: a comparison then writes about
                           230 MB of logs)
      --interpret          evaluate the f of a system from a problem file by
                           the interpreter rather than compile it with the
                           system's compiler (c++): the same results to the
                           bit, slower; compiled code is kept in
                           $XDG_CACHE_HOME/compare-integrators, else in
                           ~/.cache/compare-integrators
  -h, --help               show this help and exit
      --version            show the version and exit

A problem file is TOML with one or more [[problem]] tables of the keys name,
f, x0, t0, t_end and dt, and optionally dfdx, solution, constants and
atol_ratio, e.g.
  [[problem]]
  name = "logistic"
  f = "r * x * (1 - x / K)"
  x0 = 0.5
  t0 = 0
  t_end = 10
  dt = 0.25
  constants = { r = 1, K = 10 }
Without a solution, errors are measured against a numerical truth whose own
accuracy is stated. See examples/ and the README.

With --problem or --method, the charts are drawn in a readable style: each
method its own colour and point type, the legend below the plot.

Exit status: 0 when every file, chart and table was written; 1 when
something failed (standard error says what); 2 for a wrong command line or
a problem file that cannot be used.
)usage";
}

std::string versionText()
{
    // Ends its own line, since main prints it with fputs, which adds no line break.
    return std::string(programName) + " " + COMPARE_INTEGRATORS_VERSION + "\n";
}
