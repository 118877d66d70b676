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
    switch (operation) {
    case Operation::add: return variable ? Operation::addVariable : Operation::addNumber;
    case Operation::subtract: return variable ? Operation::subtractVariable : Operation::subtractNumber;
    case Operation::multiply: return variable ? Operation::multiplyVariable : Operation::multiplyNumber;
    case Operation::divide: return variable ? Operation::divideVariable : Operation::divideNumber;
    default: return variable ? Operation::powerVariable : Operation::powerNumber;
    }
}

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
    ExpressionParser(std::string_view text, const NamedNumbers& numbers, const std::vector<std::string>& variables)
        : text(text), numbers(numbers), variables(variables)
    {
    }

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
        std::size_t depth = 0;
        for (const Expression::Step& step : expression.program) {
            depth = static_cast<std::size_t>(static_cast<long>(depth) + stackChange(step.operation));
            expression.stackDepth = std::max(expression.stackDepth, depth);
        }
        return std::move(expression);
    }

private:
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

    void emit(Operation operation, double value = 0, std::uint32_t slot = 0)
    {
        expression.program.push_back(Expression::Step{operation, slot, value});
    }

    // A binary operation whose right operand, the steps from right on, is
    // one number or one variable takes it as part of its own step: one step
    // fewer to dispatch, the same operation on the same operands.
    void emitBinary(Operation operation, std::size_t right)
    {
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
        for (;;) {
            const auto found = std::find_if(operators.begin(), operators.end(),
                                            [this](const BinaryOperator& candidate) { return take(candidate.symbol); });
            if (found == operators.end()) {
                return;
            }
            const std::size_t right = expression.program.size();
            (this->*operand)();
            emitBinary(found->operation, right);
        }
    }

    void unary()
    {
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
            const std::size_t right = expression.program.size();
            unary();
            // An exponent that is one number written in the text (not a named
            // one, nor pi or e), whole and from 1 to the bound: a product.
            const Expression::Step& last = expression.program.back();
            if (expression.program.size() == right + 1 && literal == right && last.operation == Operation::number &&
                last.value >= 1 && last.value <= Expression::maximumProductPower &&
                last.value == std::floor(last.value)) {
                expression.program.back() = {Operation::productPower, static_cast<std::uint32_t>(last.value), 0};
                return;
            }
            emitBinary(Operation::power, right);
        }
    }

    void primary()
    {
        skipBlanks();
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
        const Nested nested(*this);
        sum();
        if (!take(')')) {
            skipBlanks();
            fail(at, "expected ')' to close " + opener + " at " + std::to_string(opened + 1) + ", not " + described(at));
        }
    }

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
        if (result.ec == std::errc::result_out_of_range) {
            fail(start, "the number " + std::string(digits) + " is out of the range of a double");
        }
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
            fail(start, "'" + printable(digits) + "' is not a number");
        }
        literal = expression.program.size();
        emit(Operation::number, value);
    }

    void name(std::string_view word, std::size_t start)
    {
        skipBlanks();
        const bool called = at < text.size() && text[at] == '(';
        if (const auto function = functionNamed(word)) {
            if (!called) {
                fail(start, "the function " + std::string(word) + " needs its argument in parentheses");
            }
            ++at;
            parenthesised(start, std::string(word) + "(");
            emit(*function);
            return;
        }
        if (called) {
            fail(start, "unknown function '" + printable(word) + "'");
        }
        if (const auto variable = std::find(variables.begin(), variables.end(), word); variable != variables.end()) {
            emit(Operation::variable, 0, static_cast<std::uint32_t>(variable - variables.begin()));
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

    std::string_view text;
    const NamedNumbers& numbers;
    const std::vector<std::string>& variables;
    std::size_t at = 0;
    std::size_t nesting = 0;
    // The place in the program of the last number written as digits.
    std::size_t literal = static_cast<std::size_t>(-1);
    Expression expression;
};

std::variant<Expression, ExpressionError> parseExpression(std::string_view text, const NamedNumbers& numbers)
{
    static const std::vector<std::string> justX = {"x"};
    return parseExpression(text, numbers, justX);
}

std::variant<Expression, ExpressionError> parseExpression(std::string_view text, const NamedNumbers& numbers,
                                                          const std::vector<std::string>& variables)
{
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

Expression Expression::sequence(const std::vector<Expression>& expressions)
{
    Expression all;
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        const Expression& expression = expressions[i];
        all.source += (i == 0 ? "" : "; ") + expression.source;
        all.program.insert(all.program.end(), expression.program.begin(), expression.program.end());
        all.program.push_back(Step{Operation::store, static_cast<std::uint32_t>(i), 0});
        all.stackDepth = std::max(all.stackDepth, expression.stackDepth);
        all.usesVariables = all.usesVariables || expression.usesVariables;
    }
    return all;
}

bool isAllowedVariableName(std::string_view name)
{
    if (name.empty() || !isLetter(name.front()) ||
        !std::all_of(name.begin(), name.end(), [](char c) { return isLetter(c) || isDigit(c); })) {
        return false;
    }
    return name != "t" && name != "pi" && name != "e" && !functionNamed(name);
}

bool isAllowedNumberName(std::string_view name)
{
    return isAllowedVariableName(name) && name != "x";
}

std::string printable(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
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
