/*
 * Turns the TOML text of a problem file into checked ExpressionProblem objects, each with notes on
 * doubtful but accepted input. Control runs from reading the bytes, through a scan for non-ASCII
 * characters and the TOML parse, to one pass per [[problem]] table. That pass settles constants
 * first, then variables, then expressions, because parsing an expression needs the names known by
 * then. Rejections go through one function that throws ProblemFileError with the place in the
 * file. Names claimed along the way reach the caller's set only when the whole text has been
 * accepted.
 */
#include "problem_files/problem_file.hpp"

#include "base/number_text.hpp"
#include "problem_files/derivative_check.hpp"
#include "problems/reference_check.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>

// Both macros have to stand before the include, because toml++ reads them while its header is
// processed. The first compiles the library into this translation unit, the second leaves out its
// output formatters.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace {

// Counted in characters and inclusive: a name of exactly 64 still passes. isAllowedProblemName
// applies it and the message in readProblem quotes it, so both follow a change here.
constexpr std::size_t nameLengthLimit = 64;

// A key that is not listed here is refused by readProblem before its value is looked at, so a new
// key needs an entry here as well as code that reads it. The order counts too: unknownKeyMessage
// suggests the first entry that is close enough.
const std::array<std::string_view, 18> knownKeys = {
    "name", "f", "dfdx", "solution", "x0", "t0", "t_end", "dt", "constants", "atol_ratio",
    "variables", "jacobian", "reference", "error", "phase", "time_axis", "boundary", "show"};
// The keys only a system has.
const std::array<std::string_view, 7> systemKeys = {"jacobian", "reference", "error", "phase", "time_axis",
                                                    "boundary", "show"};
// Systems and problems of one variable need these alike. Once their presence is checked,
// readProblem dereferences table.get on them without a further test.
const std::array<std::string_view, 6> requiredKeys = {"name", "f", "x0", "t0", "t_end", "dt"};

// Where in the file, and in which problem and key, something is wrong.
struct Place {
    // The path as the caller gave it; it opens the message.
    std::string file;
    // Empty where no line is known, as when the file cannot be opened; the message then goes
    // without line and column.
    std::optional<toml::source_position> position;
    // Empty for errors that concern the file as a whole.
    std::string problem;  // its name, or its ordinal where it has none yet
    // May be a path into the value, such as f[2], jacobian[1][2] or constants.lambda; empty when
    // the error belongs to no single key.
    std::string key;
};

// Builds messages such as "p.toml:4:5: problem 'decay', key 'dt': ..."; without a key the part
// after the problem's name is just ": ". It never returns, which is why functions such as stringOf
// can end in a call to it without a return statement.
[[noreturn]] void fail(const Place& place, const std::string& what)
{
    std::string message = place.file;
    if (place.position && place.position->line > 0) {
        message += ":" + std::to_string(place.position->line) + ":" + std::to_string(place.position->column);
    }
    message += ": ";
    if (!place.problem.empty()) {
        message += place.problem;
        message += place.key.empty() ? ": " : ", ";
    }
    if (!place.key.empty()) {
        message += "key '" + place.key + "': ";
    }
    throw ProblemFileError(message + what);
}

std::optional<toml::source_position> positionOf(const toml::source_region& region)
{
    if (region.begin.line == 0) {
        return std::nullopt;
    }
    return region.begin;
}

// Edits (insertions, deletions, changes, swaps of neighbours) between two
// short words, for a suggestion.
std::size_t distance(std::string_view a, std::string_view b)
{
    // d[i][j] is the number of edits between the first i characters of a and the first j of b. Row
    // 0 and column 0 stand for the empty word, from which j insertions or i deletions lead to the
    // other, hence the one extra row and column.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours swapped cost one edit instead of two changes. For "dfxd" and "dfdx"
            // the first two characters agree, d[2][2] = 0, and the swapped ending gives d[4][4] =
            // 0 + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The first character that is not ASCII outside a comment, with its line
// and column (in characters), if any. Names and expressions are ASCII, so
// such a character can only be a mistake; and toml++ 3.3 reaches an
// "unreachable" point (undefined behaviour) when it asks whether some such
// characters are whitespace, which a file must not be able to make it do.
// Strings are followed as TOML writes them: basic and literal, on one line
// or several, with escapes in the basic ones.
std::optional<toml::source_position> characterOutsideAscii(std::string_view text)
{
    enum class State { outside, comment, basic, literal, multiLineBasic, multiLineLiteral };
    constexpr std::string_view basicTriple = "\"\"\"";
    constexpr std::string_view literalTriple = "'''";
    State state = State::outside;
    // The column starts at 0 because it is advanced before a character is examined, so the first
    // character of a line is reported as column 1. A character of several UTF-8 bytes advances it
    // once, at its lead byte.
    toml::source_position position{1, 0};
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {
            ++position.column;  // a continuation byte is no character of its own
        }
        // Tested ahead of the state switch, so such a byte ends the scan inside strings just as
        // outside them; only a comment may hold it.
        if (byte >= 0x80 && state != State::comment) {
            return position;
        }
        // A one-line string cannot cross a line end, so the scan returns to the outside state even
        // when the closing quote is missing; the TOML parser then reports that mistake. Strings
        // over several lines keep their state. Clearing the escape lets a backslash at the end of
        // a line apply to the line end, not to the first character of the next line.
        if (byte == '\n') {
            ++position.line;
            position.column = 0;
            if (state == State::comment || state == State::basic || state == State::literal) {
                state = State::outside;
            }
            escaped = false;
            continue;
        }
        const std::string_view rest = text.substr(i);
        // Steps over the rest of a three-character delimiter.
        const auto skipTriple = [&] {
            // The loop's own increment accounts for one of the three characters, so only two are
            // left to step over. The column moves with the index because quotes are single bytes.
            i += 2;
            position.column += 2;
        };
        switch (state) {
        // The triple delimiters are tested before the single quotes. The other way round, the
        // opening """ would be read as an empty string followed by the start of another, and the
        // state would be wrong for the rest of the text.
        case State::outside:
            if (byte == '#') {
                state = State::comment;
            } else if (rest.starts_with(basicTriple)) {
                state = State::multiLineBasic;
                skipTriple();
            } else if (rest.starts_with(literalTriple)) {
                state = State::multiLineLiteral;
                skipTriple();
            } else if (byte == '"') {
                state = State::basic;
            } else if (byte == '\'') {
                state = State::literal;
            }
            break;
        case State::comment:
            break;
        case State::basic:
        case State::multiLineBasic:
            // The escape is settled before quotes are looked at, so \" does not close the string.
            // In "a\\" the second backslash is itself the escaped character, and the quote after
            // it closes the string as it should.
            if (escaped) {
                escaped = false;
            } else if (byte == '\\') {
                escaped = true;
            } else if (state == State::basic && byte == '"') {
                state = State::outside;
            } else if (state == State::multiLineBasic && rest.starts_with(basicTriple)) {
                state = State::outside;
                skipTriple();
            }
            break;
        case State::literal:
            // Literal strings have no escapes: a backslash before the quote is an ordinary
            // character and the quote still closes the string.
            if (byte == '\'') {
                state = State::outside;
            }
            break;
        case State::multiLineLiteral:
            if (rest.starts_with(literalTriple)) {
                state = State::outside;
                skipTriple();
            }
            break;
        }
    }
    return std::nullopt;
}

// Makes the text for a key that knownKeys does not hold. A key within two edits of a known one
// gets a suggestion: "soluton" lacks one letter of "solution", a distance of 1. Anything further
// away gets the full list instead.
std::string unknownKeyMessage(std::string_view key)
{
    std::string message = "unknown key '" + printable(key) + "'";
    for (const std::string_view known : knownKeys) {
        // The length test comes first, so the table in distance is never built for a long key; no
        // known key is near that length anyway.
        if (key.size() < 32 && distance(key, known) <= 2) {
            return message + " (did you mean '" + std::string(known) + "'?)";
        }
    }
    std::string list;
    for (const std::string_view known : knownKeys) {
        list += (list.empty() ? "" : ", ") + std::string(known);
    }
    return message + "; a problem has the keys " + list;
}

// Each phrase carries its article, since callers place it after "expected ..., not ".
std::string typeName(toml::node_type type)
{
    switch (type) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date and time";
    default: return "nothing";
    }
}

// Accepts TOML integers and floats, so x0 = 1 and x0 = 1.0 mean the same. TOML also allows inf and
// nan as numbers; they are refused here, which lets later comparisons and divisions count on
// finite operands. An integer beyond 2^53 may be rounded in the conversion to double.
double numberOf(const toml::node& node, Place place)
{
    double value = 0;
    if (const auto* integer = node.as_integer()) {
        value = static_cast<double>(integer->get());
    } else if (const auto* floating = node.as_floating_point()) {
        value = floating->get();
    } else {
        fail(place, "expected a number, not " + typeName(node.type()));
    }
    if (!std::isfinite(value)) {
        fail(place, "the number " + numberText(value) + " is not finite");
    }
    return value;
}

std::string stringOf(const toml::node& node, const Place& place)
{
    if (const auto* text = node.as_string()) {
        return text->get();
    }
    fail(place, "expected a string, not " + typeName(node.type()));
}

// Collects the named numbers that expressions may use. Values are plain numbers, not expressions,
// so one constant cannot be computed from another. TOML itself forbids a repeated key in a table,
// so each emplace meets a new name.
NamedNumbers constantsOf(const toml::node& node, Place place)
{
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        fail(place, "expected a table of named numbers, such as { lambda = -50 }, not " + typeName(node.type()));
    }
    NamedNumbers numbers;
    for (const auto& [key, value] : *table) {
        Place constant = place;
        constant.key = "constants." + printable(key.str());
        constant.position = positionOf(key.source());
        if (!isAllowedNumberName(key.str())) {
            fail(constant, "a constant's name is a letter or '_' followed by letters, digits or '_', and not x, "
                           "t, pi, e or a function's name");
        }
        // Up to here the position was that of the name, which the check above concerns; from now
        // on an error is about the value, so the position moves there.
        constant.position = positionOf(value.source());
        numbers.emplace(std::string(key.str()), numberOf(value, constant));
    }
    return numbers;
}

// The place of entry index (from 0) of the array at place: key 'f[2]'.
Place entryPlace(const Place& place, const toml::node& entry, std::size_t index)
{
    Place at = place;
    // Indices in messages count from 1. Applied twice the suffixes add up: for a Jacobian, row 0
    // and column 1 become jacobian[1][2].
    at.key += "[" + std::to_string(index + 1) + "]";
    at.position = positionOf(entry.source());
    return at;
}

std::string variableList(const std::vector<std::string>& variables)
{
    std::string list;
    for (const std::string& variable : variables) {
        list += (list.empty() ? "" : ", ") + variable;
    }
    return list;
}

// An array of one entry (what: "expressions", "numbers") per variable.
const toml::array& perVariable(const toml::node& node, const Place& place, const std::vector<std::string>& variables,
                               const std::string& what)
{
    // Checks the shape only and leaves the entries to the caller. The returned reference points
    // into the parsed TOML tree, so it is valid only as long as that tree is.
    const std::string count = std::to_string(variables.size());
    const std::string perName = "one per variable (" + variableList(variables) + ")";
    const toml::array* array = node.as_array();
    if (array == nullptr) {
        fail(place, "expected an array of " + count + " " + what + ", " + perName + ", not " + typeName(node.type()));
    }
    if (array->size() != variables.size()) {
        fail(place, "expected " + count + " " + what + ", " + perName + ", not " + std::to_string(array->size()));
    }
    return *array;
}

// Reads the names of a system without families. Their order in the file fixes each variable's
// slot, which f, x0, the Jacobian's rows and columns, the solution and the reference values then
// follow. A name must differ from the constants and from the names before it, so that it has one
// meaning in an expression.
std::vector<std::string> variablesOf(const toml::node& node, const Place& place, const NamedNumbers& numbers)
{
    const toml::array* array = node.as_array();
    if (array == nullptr) {
        fail(place, "expected an array of the variables' names, such as [\"y\", \"v\"], not " +
                        typeName(node.type()));
    }
    if (array->empty()) {
        fail(place, "a system has at least one variable");
    }
    // This limit holds for variables listed one by one; a system with families is held to
    // memberLimit in declaredVariables instead.
    if (array->size() > variableLimit) {
        fail(place, "a system has at most " + std::to_string(variableLimit) + " variables, not " +
                        std::to_string(array->size()));
    }
    std::vector<std::string> variables;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const Place at = entryPlace(place, *array->get(i), i);
        const std::string name = stringOf(*array->get(i), at);
        if (!isAllowedVariableName(name)) {
            fail(at, "'" + printable(name) + "' cannot name a variable: a variable's name is a letter or '_' "
                     "followed by letters, digits or '_', and not t, pi, e or a function's name");
        }
        if (numbers.contains(name)) {
            fail(at, "'" + name + "' names a constant too");
        }
        if (std::find(variables.begin(), variables.end(), name) != variables.end()) {
            fail(at, "'" + name + "' is named twice");
        }
        variables.push_back(name);
    }
    return variables;
}

// Parses one string into an Expression over the given constants and variables. The default, the
// single variable x, serves problems without a 'variables' key. The parser's error position counts
// from 0, so 1 is added for the message.
Expression expressionOf(const toml::node& node, const Place& place, const NamedNumbers& numbers,
                        const std::vector<std::string>& variables = {"x"})
{
    const std::string text = stringOf(node, place);
    auto parsed = parseExpression(text, numbers, variables);
    if (auto* error = std::get_if<ExpressionError>(&parsed)) {
        fail(place, error->message + " at character " + std::to_string(error->position + 1) + " of \"" +
                        printable(text) + "\"");
    }
    return std::get<Expression>(std::move(parsed));
}

std::vector<Expression> expressionsOf(const toml::node& node, const Place& place, const NamedNumbers& numbers,
                                      const std::vector<std::string>& variables)
{
    const toml::array& array = perVariable(node, place, variables, "expressions");
    std::vector<Expression> expressions;
    for (std::size_t i = 0; i < array.size(); ++i) {
        expressions.push_back(expressionOf(*array.get(i), entryPlace(place, *array.get(i), i), numbers, variables));
    }
    return expressions;
}

State numbersOf(const toml::node& node, const Place& place, const std::vector<std::string>& variables)
{
    const toml::array& array = perVariable(node, place, variables, "numbers");
    State values(static_cast<Eigen::Index>(array.size()));
    for (std::size_t i = 0; i < array.size(); ++i) {
        values[static_cast<Eigen::Index>(i)] = numberOf(*array.get(i), entryPlace(place, *array.get(i), i));
    }
    return values;
}

// n rows of n expressions, row-major.
std::vector<Expression> jacobianOf(const toml::node& node, const Place& place, const NamedNumbers& numbers,
                                   const std::vector<std::string>& variables)
{
    // Returns the entries row by row, so that ∂f_i/∂x_j stands at i * n + j: with two variables,
    // the second row's first entry lands at index 2. Each row goes through expressionsOf, which
    // insists on n entries, so a short or long row cannot shift the ones after it.
    const std::string count = std::to_string(variables.size());
    const toml::array* rows = node.as_array();
    if (rows == nullptr) {
        fail(place, "expected an array of " + count + " rows, one per variable (" + variableList(variables) +
                        "), each of " + count + " expressions, not " + typeName(node.type()));
    }
    if (rows->size() != variables.size()) {
        fail(place, "expected " + count + " rows, one per variable (" + variableList(variables) + "), not " +
                        std::to_string(rows->size()));
    }
    std::vector<Expression> entries;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const Place row = entryPlace(place, *rows->get(i), i);
        for (Expression& entry : expressionsOf(*rows->get(i), row, numbers, variables)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Turns two variable names into their slots, in the order written. The count is checked before any
// entry is read, so a missing value or a third name is reported as such and not as an unknown
// variable.
std::array<std::size_t, 2> phaseOf(const toml::node& node, const Place& place, const std::vector<std::string>& variables)
{
    const toml::array* array = node.as_array();
    if (array == nullptr || array->size() != 2) {
        fail(place, "expected the names of two variables, such as [\"y\", \"v\"], not " +
                        (array == nullptr               ? typeName(node.type())
                         : array->size() == 1 ? std::string("1 entry")
                                              : std::to_string(array->size()) + " entries"));
    }
    std::array<std::size_t, 2> pair{};
    for (std::size_t i = 0; i < 2; ++i) {
        const Place at = entryPlace(place, *array->get(i), i);
        const std::string name = stringOf(*array->get(i), at);
        const auto found = std::find(variables.begin(), variables.end(), name);
        if (found == variables.end()) {
            fail(at, "'" + printable(name) + "' is not a variable; the variables are " + variableList(variables));
        }
        pair[i] = static_cast<std::size_t>(found - variables.begin());
    }
    if (pair[0] == pair[1]) {
        fail(place, "names '" + variables[pair[0]] + "' twice; the phase plane needs two different variables");
    }
    return pair;
}

// The value of text, an expression in numbers and constants (t is NaN, so
// that using it fails), where it is a whole number of a sensible size.
std::optional<long> wholeNumberOf(const std::string& text, const NamedNumbers& numbers)
{
    // The expression is parsed with no variables at all, so evaluating it has no state to read and
    // a null pointer will do. With N = 4, "N/2" yields 2; with N = 5 it yields 2.5 and is refused.
    auto parsed = parseExpression(text, numbers, std::vector<std::string>{});
    const auto* expression = std::get_if<Expression>(&parsed);
    if (expression == nullptr) {
        return std::nullopt;
    }
    const double value = (*expression)(static_cast<const double*>(nullptr), std::numeric_limits<double>::quiet_NaN());
    // Written as a negated comparison so that NaN fails it as well, since any comparison with NaN
    // is false. The bound keeps the value within the range of even a 32-bit long, where the cast
    // below is well defined.
    if (!(std::fabs(value) <= 1e9) || value != std::floor(value)) {
        return std::nullopt;
    }
    return static_cast<long>(value);
}

// The comma-separated parts of the text inside a key's brackets.
std::vector<std::string> commaParts(const std::string& inside)
{
    // There is always at least one part, and empty parts are kept: "1:N," gives "1:N" and "", so
    // that a stray comma is noticed by the caller. Spaces stay too: "1:N, 1:M" gives "1:N" and "
    // 1:M".
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= inside.size()) {
        std::size_t comma = inside.find(',', from);
        if (comma == std::string::npos) {
            comma = inside.size();
        }
        parts.push_back(inside.substr(from, comma - from));
        from = comma + 1;
    }
    return parts;
}

// A family's declaration, "u[1:N]" or "u[1:N, 1:M]": its name and ranges,
// each bound a whole number computed from numbers and constants.
std::optional<VariableFamily> familyOf(const std::string& text, const Place& at, const NamedNumbers& numbers)
{
    // No bracket means a single variable, reported as an empty result and not as an error. From
    // the bracket on, the text has to be a complete family declaration.
    const std::size_t open = text.find('[');
    if (open == std::string::npos) {
        return std::nullopt;
    }
    const std::string example = "such as \"u[1:N]\" or \"u[1:N, 1:M]\"";
    if (text.back() != ']') {
        fail(at, "'" + printable(text) + "' is no family: a family is a name with its index ranges, " + example);
    }
    VariableFamily family;
    family.name = text.substr(0, open);
    // 'mod' is refused on top of what isAllowedVariableName checks. declaredVariables does the
    // same for single variables that stand beside a family.
    if (!isAllowedVariableName(family.name) || family.name == "mod") {
        fail(at, "'" + printable(family.name) + "' cannot name a family: a family's name is a variable's");
    }
    // The length leaves out the name and both brackets: "u[1:N]" has 6 characters with the bracket
    // at 1, so 6 - 1 - 2 = 3 characters are taken from position 2, "1:N".
    for (const std::string& range : commaParts(text.substr(open + 1, text.size() - open - 2))) {
        const std::size_t colon = range.find(':');
        if (colon == std::string::npos) {
            fail(at, "'" + printable(text) + "': a range is first:last, " + example);
        }
        std::array<long, 2> bounds{};
        for (std::size_t k = 0; k < 2; ++k) {
            const std::string bound = k == 0 ? range.substr(0, colon) : range.substr(colon + 1);
            const std::optional<long> value = wholeNumberOf(bound, numbers);
            if (!value) {
                fail(at, "'" + printable(text) + "': the bound '" + printable(bound) +
                             "' is not a whole number computed from numbers and constants");
            }
            bounds[k] = *value;
        }
        // Both bounds belong to the range, so 1:1 is one member and only a last index below the
        // first is empty. Negative bounds and a start at 0 are allowed.
        if (bounds[1] < bounds[0]) {
            fail(at, "'" + printable(text) + "': the range " + std::to_string(bounds[0]) + ":" +
                         std::to_string(bounds[1]) + " is empty");
        }
        family.ranges.push_back(bounds);
    }
    // Two is the most because only i and j exist as index names. Zero cannot occur: empty brackets
    // still give one empty part, which has failed above for want of a colon.
    if (family.ranges.size() > 2) {
        fail(at, "'" + printable(text) + "': a family has one or two indices, not " +
                     std::to_string(family.ranges.size()));
    }
    return family;
}


// A system written with families: its declared entries, and what the
// expressions of its members are parsed with.
struct Families {
    // Per entry of 'variables': its family, or nothing for a single variable.
    std::vector<std::optional<VariableFamily>> entries;
    // What the parser is given to resolve names and members to slots. It holds copies of the
    // families in entries, so a family's first slot has to be set before it is stored in either
    // place. Its boundary values are filled in later, by familySystemOf.
    Indexing indexing;
};

// The variables of a system (families expanded into their members, "u[1]",
// "u[2]", ...) and, where it declares families, what they are.
std::vector<std::string> declaredVariables(const toml::node& node, const Place& place, const NamedNumbers& numbers,
                                           std::optional<Families>& families)
{
    // Decides between the two kinds of system. If families is still empty on return, the names are
    // plain variables; if it is set, the names are the expanded members and families tells how
    // slots and declared entries belong together. systemOf branches on that.
    const toml::array* array = node.as_array();
    if (array == nullptr) {
        fail(place, "expected an array of the variables' names, such as [\"y\", \"v\"] or [\"u[1:N]\"], not " +
                        typeName(node.type()));
    }
    // A single bracket in any entry puts the whole system under the rules for families. An entry
    // that is no string is passed over here and reported by stringOf later on.
    bool anyFamily = false;
    for (std::size_t i = 0; i < array->size(); ++i) {
        if (const auto* text = array->get(i)->as_string(); text != nullptr && text->get().find('[') != std::string::npos) {
            anyFamily = true;
        }
    }
    if (!anyFamily) {
        return variablesOf(node, place, numbers);
    }
    // memberNumbers binds i and j as if they were constants, which would overwrite real constants
    // of those names. A system without families may still use them.
    for (const std::string& index : {indexName(0), indexName(1)}) {
        if (numbers.contains(index)) {
            fail(place, "a system with families uses i and j for their indices: '" + index +
                            "' cannot name a constant");
        }
    }
    families.emplace();
    std::vector<std::string> names;
    std::vector<std::string> declared;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const Place at = entryPlace(place, *array->get(i), i);
        const std::string text = stringOf(*array->get(i), at);
        std::optional<VariableFamily> family = familyOf(text, at, numbers);
        const std::string name = family ? family->name : text;
        if (!family && (!isAllowedVariableName(name) || name == "mod")) {
            fail(at, "'" + printable(name) + "' cannot name a variable: a variable's name is a letter or '_' "
                     "followed by letters, digits or '_', and not t, pi, e or a function's name");
        }
        if (numbers.contains(name)) {
            fail(at, "'" + name + "' names a constant too");
        }
        if (name == indexName(0) || name == indexName(1)) {
            fail(at, "a system with families uses i and j for their indices: '" + name + "' cannot name a variable");
        }
        if (std::find(declared.begin(), declared.end(), name) != declared.end()) {
            fail(at, "'" + name + "' is named twice");
        }
        declared.push_back(name);
        const std::size_t count = family ? family->size() : 1;
        // Checked before the members are spelled out, so a family with a huge range is refused by
        // its count alone and its names are never built.
        if (names.size() + count > memberLimit) {
            fail(at, "a system has at most " + std::to_string(memberLimit) + " variables, and this brings it to " +
                         std::to_string(names.size() + count));
        }
        if (family) {
            // A family's members take consecutive slots after whatever was declared before. For
            // ["u[1:3]", "w"] the family starts at slot 0 and fills 0 to 2, and w gets slot 3. The
            // slot is set before the family is copied to the indexing and moved into entries,
            // since both are used to find members.
            family->firstSlot = static_cast<std::uint32_t>(names.size());
            for (const std::vector<long>& indices : family->members()) {
                names.push_back(memberName(family->name, indices));
            }
            families->indexing.families.push_back(*family);
        } else {
            families->indexing.singles.emplace_back(name, static_cast<std::uint32_t>(names.size()));
            names.push_back(name);
        }
        families->entries.push_back(std::move(family));
    }
    return names;
}

// The array of one entry per declared variable or family.
const toml::array& perEntry(const toml::node& node, const Place& place, const toml::node& variables,
                            const std::string& what)
{
    // Relies on declaredVariables having run on the same node: it has shown that this is an array
    // of strings, so neither the array nor its entries are tested for null here.
    const std::size_t count = variables.as_array()->size();
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        list += (i == 0 ? "" : ", ") + variables.as_array()->get(i)->as_string()->get();
    }
    const std::string perName = "one per family or variable (" + list + ")";
    // "2 expressions or numbers", "1 expression or number".
    std::string counted = std::to_string(count) + " " + what;
    for (const std::string plural : {"expressions", "numbers"}) {
        if (const std::size_t found = counted.find(plural); count == 1 && found != std::string::npos) {
            counted.erase(found + plural.size() - 1, 1);
        }
    }
    const toml::array* array = node.as_array();
    if (array == nullptr) {
        fail(place, "expected an array of " + counted + ", " + perName + ", not " + typeName(node.type()));
    }
    if (array->size() != count) {
        fail(place, "expected " + counted + ", " + perName + ", not " + std::to_string(array->size()));
    }
    return *array;
}

// The numbers i (and j) of a member, beside the constants.
NamedNumbers memberNumbers(const NamedNumbers& numbers, std::span<const long> indices)
{
    // Works on a copy, so one member's indices do not leak into the next. For member u[2,5] it
    // adds i = 2 and j = 5 to the constants.
    NamedNumbers bound = numbers;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        bound[indexName(k)] = static_cast<double>(indices[k]);
    }
    return bound;
}

// Per declared entry, its expression for every member, in slot order: a
// family's text parsed once per member with i (and j) bound.
std::vector<Expression> memberExpressions(const toml::node& node, const Place& place, const toml::node& variables,
                                          const NamedNumbers& numbers, const Families& families, bool numbersToo)
{
    // Turns one text per entry into one expression per slot. For u[1:3] the text "u[i] - u[i-1]"
    // is parsed three times, with i = 1, 2 and 3, and the first of these reads u[0], outside the
    // range. That is why familySystemOf needs the boundary values in place before it parses f.
    const toml::array& array = perEntry(node, place, variables, numbersToo ? "expressions or numbers" : "expressions");
    std::vector<Expression> expressions;
    for (std::size_t e = 0; e < array.size(); ++e) {
        const toml::node& entry = *array.get(e);
        const Place at = entryPlace(place, entry, e);
        std::string text;
        // A bare number is turned into text so that it takes the same path as an expression and is
        // repeated for each member of a family.
        if (numbersToo && (entry.is_integer() || entry.is_floating_point())) {
            text = roundTripText(numberOf(entry, at));
        } else {
            text = stringOf(entry, at);
        }
        // The member's name goes into the message because one text can parse for some indices and
        // fail for others.
        const auto parseFor = [&](const NamedNumbers& bound, const std::string& member) {
            auto parsed = parseExpression(text, bound, families.indexing);
            if (auto* error = std::get_if<ExpressionError>(&parsed)) {
                fail(at, error->message + " at character " + std::to_string(error->position + 1) + " of \"" +
                             printable(text) + "\"" + (member.empty() ? "" : " (for " + member + ")"));
            }
            return std::get<Expression>(std::move(parsed));
        };
        const std::optional<VariableFamily>& family = families.entries[e];
        if (!family) {
            expressions.push_back(parseFor(numbers, ""));
            continue;
        }
        for (const std::vector<long>& indices : family->members()) {
            expressions.push_back(parseFor(memberNumbers(numbers, indices), memberName(family->name, indices)));
        }
    }
    return expressions;
}

// The boundary table: member name to expression text, each checked alone.
std::map<std::string, std::string, std::less<>> boundaryOf(const toml::node& node, const Place& place,
                                                            const NamedNumbers& numbers, const Families& families)
{
    // Returns each boundary value under a normalised name: with N = 4 the key "u[N+1]" is stored
    // as "u[5]", and "u[0, j]" as "u[0,j]" without the space. Expressions are kept as text,
    // because the right index values are known only when a particular member is asked for.
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        fail(place, "expected a table of members' values, such as { \"u[0]\" = \"0\" }, not " +
                        typeName(node.type()));
    }
    std::map<std::string, std::string, std::less<>> boundary;
    for (const auto& [key, value] : *table) {
        Place at = place;
        at.key = "boundary." + printable(key.str());
        at.position = positionOf(key.source());
        // The key names a member outside its family's range: parsed as the
        // member itself, with no boundary to fall back on.
        Indexing bare = families.indexing;
        // The copied indexing still has an empty boundary table, as familySystemOf assigns the
        // table only after this function has returned.
        bare.withinBoundary = true;
        const std::string keyText(key.str());
        const std::size_t open = keyText.find('[');
        const VariableFamily* family = nullptr;
        for (const VariableFamily& candidate : bare.families) {
            if (open != std::string::npos && candidate.name == keyText.substr(0, open)) {
                family = &candidate;
            }
        }
        if (family == nullptr || keyText.back() != ']') {
            fail(at, "a boundary value is a family's member, such as \"u[0]\"");
        }
        // The indices, each computed from numbers and constants, or an
        // index's own name (i, j) for every index of its range.
        std::vector<long> indices;
        std::vector<bool> every;
        for (std::string written : commaParts(keyText.substr(open + 1, keyText.size() - open - 2))) {
            // Trims spaces at both ends. A part of nothing but spaces becomes empty in the first
            // call; in the second, find_last_not_of returns npos, npos + 1 wraps to 0, and erasing
            // from 0 is harmless.
            written.erase(0, written.find_first_not_of(' '));
            written.erase(written.find_last_not_of(' ') + 1);
            // An index name stands for the whole range only in its own position, i first and j
            // second. A j in first place goes to wholeNumberOf instead, where it is no known
            // number. The test on k keeps surplus indices from reading past the family's ranges;
            // their count is refused after the loop.
            const std::size_t k = indices.size();
            if (k < family->ranges.size() && written == indexName(k)) {
                indices.push_back(family->ranges[k][0]);
                every.push_back(true);
            } else {
                const std::optional<long> index = wholeNumberOf(written, numbers);
                if (!index) {
                    fail(at, "the index '" + printable(written) + "' is not a whole number computed from numbers "
                             "and constants, nor " + indexName(k) + " for every one");
                }
                indices.push_back(*index);
                every.push_back(false);
            }
        }
        if (indices.size() != family->ranges.size()) {
            fail(at, family->name + " has " + std::to_string(family->ranges.size()) + " indices, not " +
                         std::to_string(indices.size()));
        }
        // One written index out of range is enough, and an index that stands for its whole range
        // never counts. With u[1:4, 1:4], "u[i,0]" lies outside because of the 0, while "u[i,2]"
        // names real variables and is refused.
        bool outside = false;
        for (std::size_t k = 0; k < indices.size(); ++k) {
            outside = outside || (!every[k] && (indices[k] < family->ranges[k][0] || indices[k] > family->ranges[k][1]));
        }
        std::string named = family->name + "[";
        for (std::size_t k = 0; k < indices.size(); ++k) {
            named += (k == 0 ? "" : ",") + (every[k] ? indexName(k) : std::to_string(indices[k]));
        }
        named += "]";
        if (!outside) {
            fail(at, named + " is a variable, inside its family's range: a boundary value is for a member outside "
                             "it");
        }
        // Checked with each index named in the key at the first of its range.
        NamedNumbers bound = numbers;
        for (std::size_t k = 0; k < indices.size(); ++k) {
            if (every[k]) {
                bound[indexName(k)] = static_cast<double>(indices[k]);
            }
        }
        const std::string text = stringOf(value, at);
        auto parsed = parseExpression(text, bound, bare);
        if (auto* error = std::get_if<ExpressionError>(&parsed)) {
            fail(at, error->message + " at character " + std::to_string(error->position + 1) + " of \"" +
                         printable(text) + "\"");
        }
        // The text is stored, not the expression just parsed: that one is bound to the first index
        // of each range and served only as a check.
        boundary.emplace(named, text);
    }
    return boundary;
}

// The variables the logs and charts show: each a member or a single variable.
std::vector<std::size_t> shownOf(const toml::node& node, const Place& place, const NamedNumbers& numbers,
                                 const Families& families)
{
    // Gives the slots in the order written. Constants are allowed in the indices, so with N = 10
    // the entry "u[N/2]" picks the slot of u[5].
    const toml::array* array = node.as_array();
    if (array == nullptr || array->empty()) {
        fail(place, "expected an array of the variables to show, such as [\"u[1]\", \"u[N/2]\"]");
    }
    Indexing bare = families.indexing;
    bare.membersOnly = true;
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const Place at = entryPlace(place, *array->get(i), i);
        const std::string text = stringOf(*array->get(i), at);
        auto parsed = parseExpression(text, numbers, bare);
        const auto* expression = std::get_if<Expression>(&parsed);
        // The test below accepts an expression only if it reads one variable and returns it
        // unchanged. The slots up to that variable are set to 0.5, and 0.5 must come back: "u[1]"
        // does so, "2*u[1]" gives 1 and is refused. If parsing failed, the list read is empty and
        // the first half of the condition keeps the null expression from being called.
        const std::vector<std::uint32_t> read = expression != nullptr ? expression->variablesRead()
                                                                      : std::vector<std::uint32_t>{};
        // One variable, as written: its value is the variable itself.
        if (read.size() != 1 || (*expression)(std::vector<double>(read[0] + 1, 0.5).data(), 0.0) != 0.5) {
            fail(at, "'" + printable(text) + "' is not a variable or a family's member in range, such as u[1] or u[N]" +
                         (expression == nullptr ? ": " + std::get<ExpressionError>(parsed).message : std::string()));
        }
        if (std::find(shown.begin(), shown.end(), read[0]) != shown.end()) {
            fail(at, "'" + printable(text) + "' is shown twice");
        }
        shown.push_back(read[0]);
    }
    if (shown.size() > shownLimit) {
        fail(place, "at most " + std::to_string(shownLimit) + " variables are shown, not " +
                        std::to_string(shown.size()));
    }
    return shown;
}

// What a system with families shows where its file does not say: the
// first, middle and last member of each family (the middle of a grid its
// centre, every index at the middle of its range, not the middle slot, which
// may lie on an edge), and each single variable, up to the charts' limit.
std::vector<std::size_t> defaultShown(const Families& families)
{
    std::vector<std::size_t> shown;
    for (const auto& family : families.entries) {
        if (!family) {
            continue;
        }
        std::vector<long> centre;
        for (const auto& [first, last] : family->ranges) {
            // Halving the distance keeps the centre inside the range for negative bounds too: -3:2
            // gives -3 + 5 / 2 = -1. Since each index lies in its range, the centre has a slot,
            // and the result of slotOf below can be dereferenced.
            centre.push_back(first + (last - first) / 2);
        }
        const std::size_t picks[] = {family->firstSlot, *family->slotOf(centre),
                                     family->firstSlot + family->size() - 1};
        // In small families the picks coincide: u[1:1] gives the same slot three times and u[1:2]
        // has its centre at the first member. Each slot is taken once.
        for (const std::size_t pick : picks) {
            if (std::find(shown.begin(), shown.end(), pick) == shown.end()) {
                shown.push_back(pick);
            }
        }
    }
    for (const auto& [name, slot] : families.indexing.singles) {
        shown.push_back(slot);
    }
    // Sorted first, so that cutting at the limit keeps the lowest slots, that is, the variables
    // declared earliest.
    std::sort(shown.begin(), shown.end());
    if (shown.size() > shownLimit) {
        shown.resize(shownLimit);
    }
    return shown;
}

// The keys every system reads alike.
void finishSystem(const toml::table& table, const std::function<Place(std::string_view)>& at,
                  ExpressionProblem::System& system)
{
    // Without the key the measure stays at the absolute error that System starts with, so only
    // "relative" changes anything.
    if (table.contains("error")) {
        const std::string measure = stringOf(*table.get("error"), at("error"));
        if (measure == "relative") {
            system.errorMeasure = ErrorMeasure::relative;
        } else if (measure != "absolute") {
            fail(at("error"), "expected \"absolute\" or \"relative\", not \"" + printable(measure) + "\"");
        }
    }
    if (table.contains("phase")) {
        system.phase = phaseOf(*table.get("phase"), at("phase"), system.variables);
        // The phase plane is drawn from the logs: its variables are shown.
        if (!system.shown.empty()) {
            for (const std::size_t slot : *system.phase) {
                if (std::find(system.shown.begin(), system.shown.end(), slot) == system.shown.end()) {
                    system.shown.push_back(slot);
                }
            }
            std::sort(system.shown.begin(), system.shown.end());
        }
    }
    if (table.contains("time_axis")) {
        const std::string axis = stringOf(*table.get("time_axis"), at("time_axis"));
        if (axis != "linear" && axis != "log") {
            fail(at("time_axis"), "expected \"linear\" or \"log\", not \"" + printable(axis) + "\"");
        }
        // Set only when the key is there; otherwise it stays empty, which keeps "the file does not
        // say" apart from an explicit "linear".
        system.logTime = axis == "log";
    }
}

ExpressionProblem::System familySystemOf(const toml::table& table, const std::function<Place(std::string_view)>& at,
                                         const NamedNumbers& numbers, std::vector<std::string> names,
                                         Families families)
{
    // Builds the system from texts that each stand for a whole family. The boundary values must
    // come first, as the parsing of f, x0 and the solution uses the indexing that holds them. The
    // equations come last because they read the raw TOML entries without checks, relying on the
    // earlier steps to have shown their number and types.
    ExpressionProblem::System system;
    system.variables = std::move(names);
    const toml::node& variables = *table.get("variables");
    for (const std::string_view key : {"dfdx", "jacobian"}) {
        if (table.contains(key)) {
            fail(at(key), "a system written with families takes no written derivative: its Jacobian is derived "
                          "from f, exactly; remove the key");
        }
    }
    if (table.contains("reference")) {
        fail(at("reference"), "a system written with families takes no end values: give its solution, or "
                              "let the numerical truth serve");
    }
    if (table.contains("boundary")) {
        // boundaryOf works with the indexing as it was before this assignment; all later parsing
        // sees the boundary values.
        families.indexing.boundary = boundaryOf(*table.get("boundary"), at("boundary"), numbers, families);
    }
    system.f = memberExpressions(*table.get("f"), at("f"), variables, numbers, families, false);
    // Start values: numbers, or expressions in the indices and constants.
    const std::vector<Expression> starts =
        memberExpressions(*table.get("x0"), at("x0"), variables, numbers, families, true);
    system.x0 = State(static_cast<Eigen::Index>(starts.size()));
    // One start value per slot, so a family's text such as "i/N" has already become a separate
    // expression for each member. Time is passed as NaN, so a start value such as "t" comes out as
    // NaN and is refused below.
    for (std::size_t m = 0; m < starts.size(); ++m) {
        // Nothing to read: an expression that reads a variable is refused before it runs.
        const double value = starts[m].dependsOnX() ? std::numeric_limits<double>::quiet_NaN()
                                                    : starts[m](static_cast<const double*>(nullptr),
                                                                std::numeric_limits<double>::quiet_NaN());
        if (!std::isfinite(value)) {
            fail(at("x0"), "the start value of " + system.variables[m] + ", \"" + printable(starts[m].text()) +
                               "\", is not a finite number computed from numbers, constants and the indices");
        }
        system.x0[static_cast<Eigen::Index>(m)] = value;
    }
    if (table.contains("solution")) {
        system.solution = memberExpressions(*table.get("solution"), at("solution"), variables, numbers, families, true);
        // A closed form has to be computable from the time alone, because the reference is
        // evaluated without a state. The test runs for each member, as an expression may drop a
        // variable for some indices and not for others.
        for (std::size_t m = 0; m < system.solution->size(); ++m) {
            if ((*system.solution)[m].dependsOnX()) {
                fail(at("solution"), "a solution is a function of t alone, but \"" +
                                         printable((*system.solution)[m].text()) + "\" uses the variables");
            }
        }
    }
    system.shown = table.contains("show") ? shownOf(*table.get("show"), at("show"), numbers, families)
                                          : defaultShown(families);
    // The equations as written, one per entry.
    const toml::array& fs = *table.get("f")->as_array();
    // One line per declared entry, not per member: the text "u[i+1] - u[i]" for u[1:4] becomes
    // "u[i]' = u[i+1] - u[i] for i = 1..4". With two indices the ending reads "for i = 1..4, j =
    // 1..3".
    for (std::size_t e = 0; e < families.entries.size(); ++e) {
        const std::string name = variables.as_array()->get(e)->as_string()->get();
        const std::string text = fs.get(e)->as_string()->get();
        if (const auto& family = families.entries[e]) {
            std::string range;
            for (std::size_t k = 0; k < family->ranges.size(); ++k) {
                range += (k == 0 ? " for " : ", ") + indexName(k) + " = " + std::to_string(family->ranges[k][0]) +
                         ".." + std::to_string(family->ranges[k][1]);
            }
            system.equations.push_back(family->name + (family->ranges.size() == 1 ? "[i]" : "[i,j]") + "' = " +
                                       text + range);
        } else {
            system.equations.push_back(name + "' = " + text);
        }
    }
    // The solution follows as one extra line, so the list of equations can be one longer than the
    // list of entries. Entries given as bare numbers have no string to copy and are written out
    // from their value.
    if (table.contains("solution")) {
        const toml::array& solutions = *table.get("solution")->as_array();
        std::string written;
        for (std::size_t e = 0; e < solutions.size(); ++e) {
            const auto* text = solutions.get(e)->as_string();
            written += (e == 0 ? "" : ", ") +
                       (text != nullptr ? text->get() : roundTripText(numberOf(*solutions.get(e), at("solution"))));
        }
        system.equations.push_back("solution " + written);
    }
    return system;
}

ExpressionProblem::System systemOf(const toml::table& table, const std::function<Place(std::string_view)>& at,
                                   const NamedNumbers& numbers)
{
    // Names come before anything else because each expression is parsed against them. With
    // families, familySystemOf does the rest; without, each key holds exactly one entry per
    // variable. Both ways end in finishSystem, which needs the variables and the shown list in
    // place.
    std::optional<Families> families;
    std::vector<std::string> names = declaredVariables(*table.get("variables"), at("variables"), numbers, families);
    if (families) {
        ExpressionProblem::System system = familySystemOf(table, at, numbers, std::move(names), std::move(*families));
        finishSystem(table, at, system);
        return system;
    }
    ExpressionProblem::System system;
    system.variables = std::move(names);
    // Without families shown stays empty, which stands for every variable, and there are no
    // members out of range that would need a boundary value.
    for (const std::string_view key : {"boundary", "show"}) {
        if (table.contains(key)) {
            fail(at(key), "only a system written with families, such as \"u[1:N]\", has this key");
        }
    }
    if (table.contains("dfdx")) {
        fail(at("dfdx"), "a system's derivative is 'jacobian', " + std::to_string(system.variables.size()) +
                             " rows of " + std::to_string(system.variables.size()) + " expressions");
    }
    system.f = expressionsOf(*table.get("f"), at("f"), numbers, system.variables);
    system.x0 = numbersOf(*table.get("x0"), at("x0"), system.variables);
    if (table.contains("jacobian")) {
        system.jacobian = jacobianOf(*table.get("jacobian"), at("jacobian"), numbers, system.variables);
    }
    if (table.contains("solution")) {
        system.solution = expressionsOf(*table.get("solution"), at("solution"), numbers, system.variables);
        const auto array = table.get("solution")->as_array();
        for (std::size_t i = 0; i < system.solution->size(); ++i) {
            const Expression& solution = (*system.solution)[i];
            // The first offending entry is reported at its own position in the array, such as
            // solution[2], since each expression here comes from exactly one entry.
            if (solution.dependsOnX()) {
                fail(entryPlace(at("solution"), *array->get(i), i),
                     "a solution is a function of t alone, but \"" + printable(solution.text()) +
                         "\" uses the variables");
            }
        }
    }
    if (table.contains("reference")) {
        system.endReference = numbersOf(*table.get("reference"), at("reference"), system.variables);
    }
    finishSystem(table, at, system);
    return system;
}

// Reads one [[problem]] table. The checks are ordered so that each may rely on those before it:
// name, unknown keys, required keys, constants, expressions, numbers, then the relations between
// t0, t_end and dt. What makes a run impossible is refused; a written derivative or solution that
// does not fit f only leads to a note.
LoadedProblem readProblem(const toml::table& table, const std::string& file, std::size_t ordinal,
                          std::set<std::string>& takenNames, StepDemands demands)
{
    Place place{file, positionOf(table.source()), "problem " + std::to_string(ordinal), ""};
    // Call it only for a key the table has, since the node is dereferenced without a test. It
    // refers to place instead of copying it, so places made after the name has been read carry
    // that name and no longer the ordinal.
    const auto at = [&](std::string_view key) {
        Place keyPlace = place;
        keyPlace.key = std::string(key);
        keyPlace.position = positionOf(table.get(key)->source());
        return keyPlace;
    };
    if (table.contains("name")) {
        const std::string name = stringOf(*table.get("name"), at("name"));
        if (!isAllowedProblemName(name)) {
            fail(at("name"), "'" + printable(name) + "' is not a name a problem may have: letters, digits, '.', "
                             "'_', '+', '-', starting with a letter or a digit, at most " +
                                 std::to_string(nameLengthLimit) + " characters");
        }
        if (takenNames.contains(name)) {
            fail(at("name"), "the name '" + name + "' is already taken in this run");
        }
        place.problem = "problem '" + name + "'";
    }
    // Runs before the search for missing keys, so a misspelt required key gets the helpful
    // message: "t_ned" leads to a question about 't_end' and not to a bare "'t_end' is missing".
    for (const auto& [key, value] : table) {
        if (std::find(knownKeys.begin(), knownKeys.end(), key.str()) == knownKeys.end()) {
            Place at = place;
            at.position = positionOf(key.source());
            fail(at, unknownKeyMessage(key.str()));
        }
    }
    for (const std::string_view key : requiredKeys) {
        if (!table.contains(key)) {
            fail(place, "the key '" + std::string(key) + "' is missing");
        }
    }
    const std::string name = table.get("name")->as_string()->get();

    const NamedNumbers numbers = table.contains("constants") ? constantsOf(*table.get("constants"), at("constants"))
                                                              : NamedNumbers{};
    const bool isSystem = table.contains("variables");
    if (!isSystem) {
        for (const std::string_view key : systemKeys) {
            if (table.contains(key)) {
                fail(at(key), "only a system has this key: name its variables with 'variables'");
            }
        }
        // Caught here for the sake of the message: expressionOf would refuse the array as well,
        // but only by saying that it expected a string.
        if (table.get("f")->is_array()) {
            fail(at("f"), "an array of expressions is a system's f: name its variables with 'variables'");
        }
    }
    ExpressionProblem::Definition definition{name, Expression{}, std::nullopt, std::nullopt, 0, 0, 0, 0};
    if (isSystem) {
        definition.system = systemOf(table, at, numbers);
    } else {
        definition.f = expressionOf(*table.get("f"), at("f"), numbers);
        definition.x0 = numberOf(*table.get("x0"), at("x0"));
    }
    definition.t0 = numberOf(*table.get("t0"), at("t0"));
    definition.tn = numberOf(*table.get("t_end"), at("t_end"));
    definition.dt = numberOf(*table.get("dt"), at("dt"));
    if (!isSystem && table.contains("dfdx")) {
        definition.dfdx = expressionOf(*table.get("dfdx"), at("dfdx"), numbers);
    }
    if (table.contains("atol_ratio")) {
        const double ratio = numberOf(*table.get("atol_ratio"), at("atol_ratio"));
        if (!(ratio > 0)) {
            fail(at("atol_ratio"), "atol / rtol must be positive, not " + numberText(ratio));
        }
        definition.toleranceRatio = ratio;
    }
    if (!isSystem && table.contains("solution")) {
        definition.solution = expressionOf(*table.get("solution"), at("solution"), numbers);
        if (definition.solution->dependsOnX()) {
            fail(at("solution"), "the solution is x(t), a function of t alone, but \"" +
                                     printable(definition.solution->text()) + "\" uses x");
        }
    }
    if (!(definition.dt > 0)) {
        fail(at("dt"), "the step must be positive, not " + numberText(definition.dt));
    }
    if (!(definition.tn > definition.t0)) {
        fail(at("t_end"), "the end " + numberText(definition.tn) + " must lie after the start t0 = " +
                              numberText(definition.t0));
    }
    // Doubles lie furthest apart at the end of the interval with the larger
    // magnitude: a step lost there (t + dt == t) would leave every method
    // standing still.
    const double farthest = std::fabs(definition.t0) > std::fabs(definition.tn) ? definition.t0 : definition.tn;
    // With t0 = 0, t_end = 1e17 and dt = 1 the doubles near the end lie 16 apart, so 1e17 + 1
    // rounds back to 1e17 and the step is refused.
    if (farthest + definition.dt == farthest) {
        fail(at("dt"), "the step " + numberText(definition.dt) + " is lost against t = " + numberText(farthest) +
                           " (t + dt == t in double precision): no method could advance");
    }
    // Both operands are finite and dt is positive by now, but the division can still overflow. An
    // infinite count is not below a finite limit, so it is refused like any other that is too
    // large.
    const double steps = (definition.tn - definition.t0) / definition.dt;
    if (!(steps <= demands.stepLimit)) {
        fail(at("dt"), "(t_end - t0) / dt = " + numberText(steps) + " steps, more than the limit of " +
                           numberText(demands.stepLimit) + " (--max-steps raises it)");
    }

    // A step that t represents only roughly would drift (t0 = 1e6, dt = 2e-10
    // moves t by 2.33e-10 a step), and so would the study's finest.
    const double spacing = std::nextafter(std::fabs(farthest), HUGE_VAL) - std::fabs(farthest);
    // The step is halved as often as the caller demands: dt = 0.1 with 3 halvings gives 0.0125.
    // With 0 halvings it is dt itself, and the message below then speaks of plain steps.
    const double finest = std::ldexp(definition.dt, -demands.halvings);
    // Rounding t + dt moves it by at most half the spacing, and that may be no more than the
    // fraction stepRepresentation of the step. Near t = 1e6 the spacing is about 1.16e-10, so half
    // of it, 5.8e-11, is already 29 percent of a step of 2e-10.
    if (!(spacing / 2 <= stepRepresentation * finest)) {
        const std::string step = demands.halvings == 0
                                     ? "steps of " + roundTripText(finest)
                                     : "the study's finest steps, dt/2^" + std::to_string(demands.halvings) + " = " +
                                           roundTripText(finest) + ",";
        fail(at("dt"), step + " are too fine for t near " + roundTripText(farthest) + ", where doubles lie " +
                           numberText(spacing) + " apart: t would stray from each step by up to " +
                           numberText(spacing / 2) + ", more than " + numberText(stepRepresentation) +
                           " of the step");
    }

    std::vector<std::string> notes;
    // Both derivative checks take the definition, so they have to run before it is moved into the
    // problem below. A mismatch does not stop the load, since the file's derivative is used as
    // written.
    if (const auto mismatch = derivativeMismatch(definition)) {
        notes.push_back(file + ": " + place.problem + ": dfdx is not the derivative of f (" + *mismatch +
                        "); it is used as written");
    }
    if (const auto mismatch = jacobianMismatch(definition)) {
        notes.push_back(file + ": " + place.problem + ": the jacobian is not the derivative of f (" + *mismatch +
                        "); it is used as written");
    }
    // The problem is created on the heap because it may be neither copied nor moved; the vector of
    // loaded problems can then grow without disturbing it. From here on definition has been moved
    // from and must not be read.
    LoadedProblem loaded{std::make_unique<ExpressionProblem>(std::move(definition)), std::move(notes)};
    if (loaded.problem->hasSolution()) {
        if (const auto mismatch = referenceMismatch(*loaded.problem)) {
            loaded.notes.push_back(file + ": " + place.problem + ": the solution does not solve the problem (" +
                                   *mismatch +
                                   "); it stays the reference of the comparison, and the study measures against a "
                                   "numerical solution");
        }
    }
    // Done last, so a problem that fails leaves its name free. A later table in the same file sees
    // the name and cannot take it again.
    takenNames.insert(name);
    return loaded;
}

} // namespace

// Compares against ASCII ranges instead of using isalnum, so the locale has no influence. The test
// for an empty name stands before front(), which needs a character. "2nd-order" is allowed,
// "-order" is not, because of its first character.
bool isAllowedProblemName(const std::string& name)
{
    const auto letterOrDigit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    const auto allowed = [&](char c) { return letterOrDigit(c) || c == '.' || c == '_' || c == '+' || c == '-'; };
    return !name.empty() && name.size() <= nameLengthLimit && letterOrDigit(name.front()) &&
           std::all_of(name.begin(), name.end(), allowed);
}

// Loads all the problems of a text or none of them. path serves only for messages and need not
// exist as a file.
std::vector<LoadedProblem> readProblemText(const std::string& text, const std::string& path,
                                           std::set<std::string>& takenNames, StepDemands demands)
{
    if (const auto position = characterOutsideAscii(text)) {
        fail(Place{path, position, "", ""},
             "a character that is not ASCII, outside a comment (names and expressions are ASCII)");
    }
    toml::table root;
    // The library's exception is turned into a ProblemFileError here, so a syntax error reaches
    // the caller in the same form as any other mistake in the file.
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& error) {
        fail(Place{path, positionOf(error.source()), "", ""}, printable(error.description()));
    }
    for (const auto& [key, value] : root) {
        if (key.str() != "problem") {
            fail(Place{path, positionOf(key.source()), "", ""},
                 "unknown key '" + printable(key.str()) + "': a problem file holds [[problem]] tables");
        }
    }
    // A single [problem] table or a line such as problem = 3 is no array, so the pointer is null
    // and the check below refuses it. That check also guarantees that each element is a table,
    // which the loop further down relies on when it dereferences as_table().
    const toml::array* problems = root.contains("problem") ? root.get("problem")->as_array() : nullptr;
    if (problems == nullptr || !problems->is_array_of_tables() || problems->empty()) {
        const auto position = root.contains("problem") ? positionOf(root.get("problem")->source()) : std::nullopt;
        fail(Place{path, position, "", ""}, "expected one or more [[problem]] tables");
    }
    // Works on a copy of the names. If the third problem of a file fails, the exception leaves
    // takenNames as it was, and the names of the first two are not blocked for other files.
    std::set<std::string> names = takenNames;
    std::vector<LoadedProblem> loaded;
    for (std::size_t i = 0; i < problems->size(); ++i) {
        loaded.push_back(readProblem(*problems->get(i)->as_table(), path, i + 1, names, demands));
    }
    takenNames = std::move(names);
    return loaded;
}

// Reads the bytes and hands them to readProblemText. Trouble with the file itself is reported
// without line or column, as nothing has been parsed yet.
std::vector<LoadedProblem> readProblemFile(const std::string& path, std::set<std::string>& takenNames,
                                           StepDemands demands)
{
    const Place place{path, std::nullopt, "", ""};
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        fail(place, std::string("cannot read the problem file: ") + std::strerror(errno));
    }
    // On Linux a folder can be opened like a file and only the reading fails, so it is recognised
    // beforehand and gets a clear message.
    if (S_ISDIR(status.st_mode)) {
        fail(place, "is a folder, not a problem file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(place, std::string("cannot read the problem file: ") + std::strerror(errno));
    }
    std::string text;
    char buffer[4096];
    // The last read usually comes up short and sets the stream's fail state, yet gcount still
    // tells how much arrived. A file of 5000 bytes gives 4096, then 904 with a failed read, and
    // the next round ends the loop with a count of 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so reading stops at most one buffer past the limit, even for a
        // source that never ends.
        if (text.size() > problemFileSizeLimit) {
            fail(place, "larger than " + std::to_string(problemFileSizeLimit) + " bytes: not a problem file");
        }
    }
    // Reaching the end of the file sets eof and fail but not bad; bad means a real read error,
    // after which the text may be cut short and must not be parsed.
    if (in.bad()) {
        fail(place, std::string("cannot read the problem file: ") + std::strerror(errno));
    }
    return readProblemText(text, path, takenNames, demands);
}
