/*
 * Turns the text of a formula into a flat postfix program, and holds the helpers for families of
 * indexed variables and for names. The parser reads the text once from left to right, and the
 * levels of the grammar append their steps to one shared program. An index or an operand of mod is
 * compiled like any other sum, then evaluated and cut out of the program at once; a boundary value
 * is parsed by a second parser and spliced in. Errors travel as a thrown Failure, which
 * parseExpression turns into a returned ExpressionError.
 */
#include "expressions/expression.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

using Operation = Expression::Operation;

struct Function {
    std::string_view name;
    Operation operation;
};
// Names match exactly, case included. The size must equal the number of entries: a larger one
// would leave entries with an empty name.
constexpr std::array<Function, 14> functions = {{
    {"sin", Operation::sin}, {"cos", Operation::cos}, {"tan", Operation::tan},
    {"asin", Operation::asin}, {"acos", Operation::acos}, {"atan", Operation::atan},
    {"sinh", Operation::sinh}, {"cosh", Operation::cosh}, {"tanh", Operation::tanh},
    {"exp", Operation::exp}, {"log", Operation::log}, {"sqrt", Operation::sqrt}, {"cbrt", Operation::cbrt},
    {"abs", Operation::abs},
}};

std::optional<Operation> functionNamed(std::string_view name)
{
    for (const Function& function : functions) {
        if (function.name == name) {
            return function.operation;
        }
    }
    return std::nullopt;
}

// Plain ASCII ranges, so the answer does not depend on the locale. The underscore counts as a
// letter and may begin a name.
bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// How a step changes the number of operands waiting on the stack.
int stackChange(Operation operation)
{
    // A binary operation takes two operands and leaves one; store takes its value off. Functions,
    // negate, productPower and the operations that carry their right operand replace the top of
    // the stack, so they fall to the default.
    switch (operation) {
    case Operation::number:
    case Operation::variable:
    case Operation::t:
        return 1;
    case Operation::add:
    case Operation::subtract:
    case Operation::multiply:
    case Operation::divide:
    case Operation::power:
    case Operation::store:
        return -1;
    default:
        return 0;
    }
}

// The binary operation with its right operand in the step: a variable's or
// a number's.
Operation withOperand(Operation operation, bool variable)
{
    // Only for the five binary operations: whatever is not one of the first four is taken as
    // power.
    switch (operation) {
    case Operation::add: return variable ? Operation::addVariable : Operation::addNumber;
    case Operation::subtract: return variable ? Operation::subtractVariable : Operation::subtractNumber;
    case Operation::multiply: return variable ? Operation::multiplyVariable : Operation::multiplyNumber;
    case Operation::divide: return variable ? Operation::divideVariable : Operation::divideNumber;
    default: return variable ? Operation::powerVariable : Operation::powerNumber;
    }
}

// Carries an error out of the recursion in one throw. It is caught in parseExpression, and in
// member for the text of a boundary value.
struct Failure {
    ExpressionError error;
};

} // namespace

// Recursive descent, one function per level of binding:
//   sum     = product { ("+" | "-") product }
//   product = unary { ("*" | "/") unary }
//   unary   = ("-" | "+") unary | power
//   power   = primary [ "^" unary ]
//   primary = number | name | function "(" sum ")" | "(" sum ")"
// Each level emits its steps in postfix order, so the program runs the
// operations exactly in the order the text gives them.
class ExpressionParser {
public:
    // The parser keeps a view of the text and references to the tables, so they must outlive it.
    // When boundaries is false, a member outside its range is an error; inBoundary only chooses
    // the wording of that error.
    ExpressionParser(std::string_view text, const NamedNumbers& numbers, const std::vector<std::string>& variables,
                     const Indexing* indexing = nullptr, bool boundaries = true, bool inBoundary = false)
        : text(text), numbers(numbers), variables(variables), indexing(indexing), boundaries(boundaries),
          inBoundary(inBoundary || (indexing != nullptr && indexing->withinBoundary))
    {
    }

    // Good for one call, since the expression is moved out. sum stops at the first character it
    // cannot use, so anything left over is an error here: "2x" fails at the x.
    Expression parse()
    {
        expression.source = std::string(text);
        sum();
        skipBlanks();
        if (at < text.size()) {
            if (text[at] == ')') {
                fail(at, "')' without a matching '('");
            }
            fail(at, "expected an operator or the end, not " + described(at));
        }
        // Measured only now, because earlier steps may have been merged, cut out or spliced in
        // while parsing.
        expression.stackDepth = depthOf(expression.program);
        return std::move(expression);
    }

    // Runs the program's stack changes without its arithmetic. For 1 + 2 * x the steps are 1, 2,
    // multiplyVariable and add: the depth goes 1, 2, 2, 1, so 2 places are needed.
    static std::size_t depthOf(const std::vector<Expression::Step>& program)
    {
        std::size_t depth = 0;
        std::size_t deepest = 0;
        for (const Expression::Step& step : program) {
            depth = static_cast<std::size_t>(static_cast<long>(depth) + stackChange(step.operation));
            deepest = std::max(deepest, depth);
        }
        return deepest;
    }

private:
    // The position counts from 0; messages that name a place in their text add 1 to it.
    [[noreturn]] void fail(std::size_t position, std::string message) const
    {
        throw Failure{ExpressionError{position, std::move(message)}};
    }

    void skipBlanks()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
            ++at;
        }
    }

    // Blanks are skipped even when c is not found, so at may move on a false answer. Callers can
    // try one symbol after another, since nothing but blanks is lost.
    bool take(char c)
    {
        skipBlanks();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }

    // What stands at position, for a message.
    std::string described(std::size_t position) const
    {
        if (position >= text.size()) {
            return "the end";
        }
        return "'" + printable(text.substr(position, 1)) + "'";
    }

    // The value matters for a number and the slot for a variable; the other steps leave them 0.
    void emit(Operation operation, double value = 0, std::uint32_t slot = 0)
    {
        expression.program.push_back(Expression::Step{operation, slot, value});
    }

    // A binary operation whose right operand, the steps from right on, is
    // one number or one variable takes it as part of its own step: one step
    // fewer to dispatch, the same operation on the same operands.
    void emitBinary(Operation operation, std::size_t right)
    {
        // x - 2 becomes the variable x and one subtractNumber holding 2. The step is changed in
        // place, so its value or slot stays where it is. The size test makes sure that the right
        // operand is a single step: in x - 2 * t it is two, and a separate subtract follows.
        Expression::Step& last = expression.program.back();
        if (expression.program.size() == right + 1 &&
            (last.operation == Operation::number || last.operation == Operation::variable)) {
            last.operation = withOperand(operation, last.operation == Operation::variable);
            return;
        }
        emit(operation);
    }

    // Every construct that nests (parentheses, a function's argument, a sign,
    // the exponent of a power) passes through here, so hostile nesting ends
    // in a message rather than in a stack overflow.
    struct Nested {
        explicit Nested(ExpressionParser& parser) : parser(parser)
        {
            // If this throws, the destructor does not run and the count stays one too high. That
            // does no harm, because a Failure ends this parser's work.
            if (++parser.nesting > maximumExpressionNesting) {
                parser.fail(parser.at, "nested more than " + std::to_string(maximumExpressionNesting) + " deep");
            }
        }
        ~Nested() { --parser.nesting; }
        ExpressionParser& parser;
    };

    struct BinaryOperator {
        char symbol;
        Operation operation;
    };

    void sum() { leftAssociative({{'+', Operation::add}, {'-', Operation::subtract}}, &ExpressionParser::product); }

    void product() { leftAssociative({{'*', Operation::multiply}, {'/', Operation::divide}}, &ExpressionParser::unary); }

    // Operands of the next level joined by these operators, from left to right.
    void leftAssociative(std::initializer_list<BinaryOperator> operators, void (ExpressionParser::*operand)())
    {
        (this->*operand)();
        // take consumes the symbol it finds and find_if stops at the first match, so each turn
        // uses up one operator. Emitting before the next turn groups from the left: 8 - 3 - 2 is
        // (8 - 3) - 2 = 3.
        for (;;) {
            const auto found = std::find_if(operators.begin(), operators.end(),
                                            [this](const BinaryOperator& candidate) { return take(candidate.symbol); });
            if (found == operators.end()) {
                return;
            }
            // Where the right operand's steps will begin; emitBinary needs it to tell whether they
            // are only one.
            const std::size_t right = expression.program.size();
            (this->*operand)();
            emitBinary(found->operation, right);
        }
    }

    void unary()
    {
        // The sign is applied after power has read its operand, so -x^2 is -(x^2). A minus is a
        // step of its own, even before a number, while a plus leaves no step.
        if (take('-')) {
            const Nested nested(*this);
            unary();
            emit(Operation::negate);
        } else if (take('+')) {
            const Nested nested(*this);
            unary();
        } else {
            power();
        }
    }

    void power()
    {
        primary();
        if (take('^')) {
            const Nested nested(*this);
            // The exponent is read by unary, which comes back to power, so powers group from the
            // right: 2^3^2 is 2^(3^2) = 512. It also lets an exponent carry a sign, as in x^-2.
            const std::size_t right = expression.program.size();
            unary();
            // An exponent that is one number written in the text (not a named
            // one, nor pi or e), whole and from 1 to the bound: a product.
            const Expression::Step& last = expression.program.back();
            // literal equals right only if the exponent's step came from digits. So x^3 becomes x
            // and a productPower, while x^0, x^2.5 and x^-2 stay general powers. The range is
            // tested before the cast to an unsigned slot.
            if (expression.program.size() == right + 1 && literal == right && last.operation == Operation::number &&
                last.value >= 1 && last.value <= Expression::maximumProductPower &&
                last.value == std::floor(last.value)) {
                // This step keeps the power in its slot, not in its value.
                expression.program.back() = {Operation::productPower, static_cast<std::uint32_t>(last.value), 0};
                return;
            }
            emitBinary(Operation::power, right);
        }
    }

    void primary()
    {
        skipBlanks();
        // Kept so that a message can point at the start of a name or at the opening parenthesis,
        // not at where reading stopped.
        const std::size_t start = at;
        if (at >= text.size()) {
            fail(at, "the expression ends where a number, a name or '(' should follow");
        }
        const char c = text[at];
        if (c == '(') {
            ++at;
            parenthesised(start, "the '('");
            return;
        }
        if (isDigit(c) || c == '.') {
            number();
            return;
        }
        if (isLetter(c)) {
            // The longest run of letters and digits is one name, so "xt" is not x times t.
            while (at < text.size() && (isLetter(text[at]) || isDigit(text[at]))) {
                ++at;
            }
            name(text.substr(start, at - start), start);
            return;
        }
        if (c == ')') {
            fail(at, "expected a number, a name or '(' before ')'");
        }
        fail(at, "expected a number, a name or '(', not " + described(at));
    }

    // The sum after an opening parenthesis (opener, at position opened), up
    // to and with its closing one.
    void parenthesised(std::size_t opened, const std::string& opener)
    {
        // The opening parenthesis must already be passed. opener is only the wording for the
        // message.
        const Nested nested(*this);
        sum();
        if (!take(')')) {
            skipBlanks();
            fail(at, "expected ')' to close " + opener + " at " + std::to_string(opened + 1) + ", not " + described(at));
        }
    }

    // Reads digits, an optional point with digits, and an optional exponent, but no sign: signs
    // belong to unary.
    void number()
    {
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
        }
        if (at < text.size() && text[at] == '.') {
            ++at;
            while (at < text.size() && isDigit(text[at])) {
                ++at;
            }
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            std::size_t exponent = at + 1;
            if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
                ++exponent;
            }
            // The e belongs to the number only if a digit follows, perhaps after a sign. In "2e"
            // the number is 2 and at stays on the e, which the caller then refuses.
            if (exponent < text.size() && isDigit(text[exponent])) {
                at = exponent;
                while (at < text.size() && isDigit(text[at])) {
                    ++at;
                }
            }
        }
        const std::string_view digits = text.substr(start, at - start);
        if (digits == ".") {
            fail(start, "a number needs a digit");
        }
        double value = 0;
        // Correctly rounded, whatever the locale.
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A number such as 1e999 is refused here rather than read as infinity.
        if (result.ec == std::errc::result_out_of_range) {
            fail(start, "the number " + std::string(digits) + " is out of the range of a double");
        }
        // The whole span must be converted; ".e5", which has no digit before its exponent, ends
        // here.
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
            fail(start, "'" + printable(digits) + "' is not a number");
        }
        // Taken before emit, when the program's size is the index the new step will get.
        literal = expression.program.size();
        emit(Operation::number, value);
    }

    void name(std::string_view word, std::size_t start)
    {
        // The first meaning that fits wins: mod, families, functions, variables, then t, pi and e,
        // and named numbers last. The blanks are skipped first so that "sin (x)" is a call as
        // well.
        skipBlanks();
        const bool called = at < text.size() && text[at] == '(';
        // mod is special only as a call and with indexing; otherwise the word is looked up like
        // any other.
        if (word == "mod" && called && indexing != nullptr) {
            modulo(start);
            return;
        }
        if (indexing != nullptr) {
            if (const VariableFamily* family = familyNamed(word)) {
                member(*family, start);
                return;
            }
            if (at < text.size() && text[at] == '[') {
                fail(start, "'" + printable(word) + "' is no family of variables: it takes no index");
            }
        }
        if (const auto function = functionNamed(word)) {
            if (!called) {
                fail(start, "the function " + std::string(word) + " needs its argument in parentheses");
            }
            ++at;
            parenthesised(start, std::string(word) + "(");
            // The argument's steps are already written, so the function comes after them, as
            // postfix order needs.
            emit(*function);
            return;
        }
        if (called) {
            fail(start, "unknown function '" + printable(word) + "'");
        }
        if (const auto slot = singleVariable(word)) {
            emit(Operation::variable, 0, *slot);
            expression.usesVariables = true;
        } else if (word == "t") {
            emit(Operation::t);
        } else if (word == "pi") {
            emit(Operation::number, std::numbers::pi);
        } else if (word == "e") {
            emit(Operation::number, std::numbers::e);
        } else if (const auto found = numbers.find(word); found != numbers.end()) {
            emit(Operation::number, found->second);
        } else {
            fail(start, "unknown name '" + printable(word) + "'");
        }
    }

    std::optional<std::uint32_t> singleVariable(std::string_view word) const
    {
        // With indexing only its own singles count, each with the slot given there. Without it, a
        // variable's slot is its position in the list.
        if (indexing != nullptr) {
            for (const auto& [name, slot] : indexing->singles) {
                if (name == word) {
                    return slot;
                }
            }
            return std::nullopt;
        }
        if (const auto variable = std::find(variables.begin(), variables.end(), word); variable != variables.end()) {
            return static_cast<std::uint32_t>(variable - variables.begin());
        }
        return std::nullopt;
    }

    // Needs indexing to be set, which name checks before it calls.
    const VariableFamily* familyNamed(std::string_view word) const
    {
        for (const VariableFamily& family : indexing->families) {
            if (family.name == word) {
                return &family;
            }
        }
        return nullptr;
    }

    // The value of the steps from first on, which an index or mod's operand
    // has just written, taken out of the program: they may read no variable
    // and not t.
    double constantFrom(std::size_t first, std::size_t position)
    {
        // The range test covers the binary steps that carry a variable, and so relies on
        // addVariable to powerVariable standing together in the enumeration, in that order.
        for (std::size_t k = first; k < expression.program.size(); ++k) {
            const Operation operation = expression.program[k].operation;
            if (operation == Operation::t || operation == Operation::variable ||
                (operation >= Operation::addVariable && operation <= Operation::powerVariable)) {
                fail(position, "an index is computed from numbers, constants and the indices alone, not from " +
                                   std::string(operation == Operation::t ? "t" : "variables"));
            }
        }
        // The steps are copied into an expression of their own, with its own stack depth, before
        // they are removed. For the index 2 * 3 + 1 it evaluates to 7, and the main program is
        // back at its length from before the index.
        Expression part;
        part.program.assign(expression.program.begin() + static_cast<std::ptrdiff_t>(first), expression.program.end());
        part.stackDepth = depthOf(part.program);
        expression.program.resize(first);
        // A number taken into an index is no longer where it stood.
        literal = static_cast<std::size_t>(-1);
        // The check above has ruled out variables and t, so the zeros given for them are never
        // read.
        return part.evaluate([](std::uint32_t) -> const double& { return zero; }, 0.0);
    }

    // An index's value: a whole number of a sensible size.
    long wholeIndex(double value, std::size_t position) const
    {
        constexpr double largest = 1e9;
        // Written as a negated <= so that NaN, as from 0 / 0, fails too. The bound also keeps the
        // value within what a long can hold before the cast.
        if (!(std::fabs(value) <= largest) || value != std::floor(value)) {
            fail(position, "an index is a whole number, not " + shortNumber(value));
        }
        return static_cast<long>(value);
    }

    // to_chars gives the shortest digits that read back as the same double. It writes no
    // terminator, so the string ends at result.ptr.
    static std::string shortNumber(double value)
    {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    }

    // mod(a, b), inside an index: a - b floor(a / b), of whole numbers.
    void modulo(std::size_t start)
    {
        // indexDepth is raised by member while it reads its brackets, so this refuses mod anywhere
        // else.
        if (indexDepth == 0) {
            fail(start, "mod(a, b) is for indices, such as u[mod(i, N) + 1]");
        }
        ++at;
        const Nested nested(*this);
        std::array<long, 2> operands{};
        for (std::size_t k = 0; k < 2; ++k) {
            skipBlanks();
            const std::size_t position = at;
            const std::size_t first = expression.program.size();
            sum();
            // Each operand is taken out of the program before the next is read, so mod leaves
            // nothing there but its result.
            operands[k] = wholeIndex(constantFrom(first, position), position);
            if (k == 0 && !take(',')) {
                skipBlanks();
                fail(at, "expected ',' between mod's two operands, not " + described(at));
            }
        }
        if (!take(')')) {
            skipBlanks();
            fail(at, "expected ')' to close mod( at " + std::to_string(start + 1) + ", not " + described(at));
        }
        // Tested before the division below, which a zero would make undefined.
        if (operands[1] <= 0) {
            fail(start, "mod(a, b) needs b > 0, not " + std::to_string(operands[1]));
        }
        // C++ gives a remainder the sign of the dividend, so a negative one is moved up by b:
        // mod(-1, 5) is -1 + 5 = 4, and mod(7, 5) is 2.
        const long remainder = operands[0] % operands[1];
        emit(Operation::number, static_cast<double>(remainder < 0 ? remainder + operands[1] : remainder));
    }

    // A member of a family, its indices in brackets: the variable, or
    // outside the range its boundary value.
    void member(const VariableFamily& family, std::size_t start)
    {
        // The number of ranges decides how many indices are read; the sample form in the messages
        // covers one or two.
        const std::size_t dimensions = family.ranges.size();
        const std::string form = family.name + (dimensions == 1 ? "[i]" : "[i, j]");
        if (!take('[')) {
            fail(start, "'" + family.name + "' is a family of variables: name a member, such as " + form);
        }
        const Nested nested(*this);
        ++indexDepth;
        std::vector<long> indices;
        for (std::size_t k = 0; k < dimensions; ++k) {
            skipBlanks();
            const std::size_t position = at;
            const std::size_t first = expression.program.size();
            sum();
            // Working out each index at once leaves the program as it was, so that the member
            // itself adds just its variable or its boundary value.
            indices.push_back(wholeIndex(constantFrom(first, position), position));
            if (k + 1 < dimensions && !take(',')) {
                skipBlanks();
                fail(at, family.name + " has " + std::to_string(dimensions) + " indices, as in " + form +
                             "; expected ',' here, not " + described(at));
            }
        }
        if (!take(']')) {
            skipBlanks();
            fail(at, family.name + " has " + std::to_string(dimensions) + (dimensions == 1 ? " index" : " indices") +
                         ", as in " + form + "; expected ']' here, not " + described(at));
        }
        --indexDepth;
        // No slot means that at least one index is out of range; from here on only a boundary
        // value can stand in.
        if (const auto slot = family.slotOf(indices)) {
            emit(Operation::variable, 0, *slot);
            expression.usesVariables = true;
            return;
        }
        const std::string named = memberName(family.name, indices);
        std::string range;
        // Only for the messages: two ranges from 0 to 4 read "0:4, 0:4".
        for (const auto& [first, last] : family.ranges) {
            range += (range.empty() ? "" : ", ") + std::to_string(first) + ":" + std::to_string(last);
        }
        if (!boundaries) {
            fail(start, named + " lies outside " + family.name + "[" + range + "]" +
                            (inBoundary ? ", and a boundary value takes no other boundary value"
                                                      : ": only a member in range is a variable"));
        }
        // The member's own key, or one with an index's name in place of its
        // number ("u[0,j]": every member with first index 0), whose value
        // then reads that index as a named number.
        NamedNumbers bound = numbers;
        // The exact key is tried first, so a value for one member goes before a value for a whole
        // side.
        auto boundary = indexing->boundary.find(named);
        // Bit k of mask puts the index's name in place of its number. For u[0,3] the keys tried
        // are u[i,3], u[0,j] and u[i,j], in that order, and the first one in the table is used.
        for (std::uint32_t mask = 1; boundary == indexing->boundary.end() && mask < (1u << indices.size()); ++mask) {
            std::string key = family.name + "[";
            for (std::size_t k = 0; k < indices.size(); ++k) {
                key += (k == 0 ? "" : ",") + ((mask >> k) & 1u ? indexName(k) : std::to_string(indices[k]));
            }
            boundary = indexing->boundary.find(key + "]");
            // Only the indices that the key names are bound: u[0,j] found for u[0,3] sets j to 3
            // and leaves i alone. bound is a copy, so the rest of the text does not see these
            // names.
            if (boundary != indexing->boundary.end()) {
                for (std::size_t k = 0; k < indices.size(); ++k) {
                    if ((mask >> k) & 1u) {
                        bound[indexName(k)] = static_cast<double>(indices[k]);
                    }
                }
            }
        }
        if (boundary == indexing->boundary.end()) {
            fail(start, named + " lies outside " + family.name + "[" + range + "]" +
                            " and the boundary table gives it no value");
        }
        // The boundary value in the member's place, parsed as its own
        // expression: one operand, as the member would have been.
        Expression value;
        try {
            // The inner parser gets boundaries as false, so one boundary value cannot lead to
            // another and the recursion ends here.
            value = ExpressionParser(boundary->second, bound, variables, indexing, false, true).parse();
        } catch (const Failure& failure) {
            // The inner position counts within the boundary text, so only the message is kept, and
            // the error points at the member in the outer text.
            fail(start, "the boundary value of " + named + ", \"" + printable(boundary->second) +
                            "\": " + failure.error.message);
        }
        // The steps refer to no places in the program, so they can be copied in unchanged. A
        // boundary value that is a single number can still be merged by emitBinary.
        expression.program.insert(expression.program.end(), value.program.begin(), value.program.end());
        expression.usesVariables = expression.usesVariables || value.usesVariables;
    }

    // Static because constantFrom's reader returns a reference to it, which must stay valid after
    // the reader returns.
    static constexpr double zero = 0.0;

    std::string_view text;
    const NamedNumbers& numbers;
    const std::vector<std::string>& variables;
    const Indexing* indexing;
    // Whether a member outside its range may take its boundary value (not
    // within a boundary value).
    bool boundaries;
    // Whether this is a boundary value's text.
    bool inBoundary;
    // How many families' brackets are open around the current place.
    std::size_t indexDepth = 0;
    // The next character to read; it is at most text.size().
    std::size_t at = 0;
    // Counts the constructs open now, held by Nested; a boundary value's parser starts again from
    // 0.
    std::size_t nesting = 0;
    // The place in the program of the last number written as digits.
    std::size_t literal = static_cast<std::size_t>(-1);
    Expression expression;
};

std::variant<Expression, ExpressionError> parseExpression(std::string_view text, const NamedNumbers& numbers)
{
    // The variable x gets slot 0, its place in this list.
    static const std::vector<std::string> justX = {"x"};
    return parseExpression(text, numbers, justX);
}

std::variant<Expression, ExpressionError> parseExpression(std::string_view text, const NamedNumbers& numbers,
                                                          const std::vector<std::string>& variables)
{
    // Refused before any parsing. The position reported is that of the first character beyond the
    // limit.
    if (text.size() > maximumExpressionLength) {
        return ExpressionError{maximumExpressionLength,
                               "longer than " + std::to_string(maximumExpressionLength) + " characters"};
    }
    try {
        return ExpressionParser(text, numbers, variables).parse();
    } catch (const Failure& failure) {
        return failure.error;
    }
}

std::variant<Expression, ExpressionError> parseExpression(std::string_view text, const NamedNumbers& numbers,
                                                          const Indexing& indexing)
{
    if (text.size() > maximumExpressionLength) {
        return ExpressionError{maximumExpressionLength,
                               "longer than " + std::to_string(maximumExpressionLength) + " characters"};
    }
    // The parser keeps a reference to this list but does not search it, since indexing supplies
    // the variables.
    static const std::vector<std::string> none;
    try {
        // Boundary values are looked up only when neither flag is set; with either one, a member
        // outside its range is an error.
        return ExpressionParser(text, numbers, none, &indexing, !indexing.withinBoundary && !indexing.membersOnly)
            .parse();
    } catch (const Failure& failure) {
        return failure.error;
    }
}

std::vector<std::uint32_t> Expression::variablesRead() const
{
    std::vector<std::uint32_t> slots;
    for (const Step& step : program) {
        // Variables merged into a binary step count as well. store also has a slot, but it names a
        // result, so it is left out.
        if (step.operation == Operation::variable ||
            (step.operation >= Operation::addVariable && step.operation <= Operation::powerVariable)) {
            slots.push_back(step.slot);
        }
    }
    // unique drops only neighbours that are equal, so the slots are sorted first: x * x + y with
    // slots 0 and 1 gives 0, 0, 1 and then 0, 1.
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    return slots;
}

std::size_t VariableFamily::size() const
{
    std::size_t count = 1;
    // Both ends belong to a range: 1:4 and 0:2 make 4 * 3 = 12 members.
    for (const auto& [first, last] : ranges) {
        count *= static_cast<std::size_t>(last - first + 1);
    }
    return count;
}

// Needs one index per range. The last index moves the slot by 1: with ranges 1:4 and 0:2 and
// firstSlot 10, [2, 1] gives offset 1, then 1 * 3 + 1 = 4, so slot 14.
std::optional<std::uint32_t> VariableFamily::slotOf(std::span<const long> indices) const
{
    std::size_t offset = 0;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        const auto& [first, last] = ranges[k];
        if (indices[k] < first || indices[k] > last) {
            return std::nullopt;
        }
        offset = offset * static_cast<std::size_t>(last - first + 1) + static_cast<std::size_t>(indices[k] - first);
    }
    return static_cast<std::uint32_t>(firstSlot + offset);
}

// Lists the members in the order of their slots, so that entry m belongs to slot firstSlot + m, as
// slotOf computes it.
std::vector<std::vector<long>> VariableFamily::members() const
{
    std::vector<std::vector<long>> all;
    all.reserve(size());
    std::vector<long> indices;
    for (const auto& range : ranges) {
        indices.push_back(range[0]);
    }
    for (std::size_t m = 0; m < size(); ++m) {
        all.push_back(indices);
        // The last index runs fastest.
        for (std::size_t k = ranges.size(); k-- > 0;) {
            // An index that passes its end goes back to its start and the one before it moves on:
            // 1:2 and 0:1 give [1,0], [1,1], [2,0], [2,1]. After the last member all wrap around,
            // and the count ends the loop.
            if (++indices[k] <= ranges[k][1]) {
                break;
            }
            indices[k] = ranges[k][0];
        }
    }
    return all;
}

// Tells apart two dimensions only: every one after the first is "j".
std::string indexName(std::size_t dimension)
{
    return dimension == 0 ? "i" : "j";
}

// Written without blanks, as in u[0,3]. member looks up the boundary table by this text, so the
// table's keys must have the same form.
std::string memberName(std::string_view family, std::span<const long> indices)
{
    std::string name(family);
    name += '[';
    for (std::size_t k = 0; k < indices.size(); ++k) {
        name += (k == 0 ? "" : ",") + std::to_string(indices[k]);
    }
    return name + ']';
}

// Joins the programs into one that stores the value of expression i under slot i: x and t give
// variable, store 0, t, store 1.
Expression Expression::sequence(const std::vector<Expression>& expressions)
{
    Expression all;
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        const Expression& expression = expressions[i];
        all.source += (i == 0 ? "" : "; ") + expression.source;
        all.program.insert(all.program.end(), expression.program.begin(), expression.program.end());
        all.program.push_back(Step{Operation::store, static_cast<std::uint32_t>(i), 0});
        // Each store empties the stack again, so the deepest single expression sets the depth, not
        // the sum of them.
        all.stackDepth = std::max(all.stackDepth, expression.stackDepth);
        all.usesVariables = all.usesVariables || expression.usesVariables;
    }
    return all;
}

bool isAllowedVariableName(std::string_view name)
{
    // The test for an empty name comes first, because front() needs a character.
    if (name.empty() || !isLetter(name.front()) ||
        !std::all_of(name.begin(), name.end(), [](char c) { return isLetter(c) || isDigit(c); })) {
        return false;
    }
    // These words have a meaning of their own in the parser.
    return name != "t" && name != "pi" && name != "e" && !functionNamed(name);
}

bool isAllowedNumberName(std::string_view name)
{
    // x is kept out as well, because it is the variable of expressions parsed without a list.
    return isAllowedVariableName(name) && name != "x";
}

std::string printable(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        // Without the cast, a char above 0x7f could be negative, and so would its index into the
        // hex digits.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped along with control and non-ASCII bytes, so an escape in the
        // result cannot be confused with the same characters in the text. A tab is shown as \x09.
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            shown += c;
        } else {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xf];
        }
    }
    return shown;
}
