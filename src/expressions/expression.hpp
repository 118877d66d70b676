#pragma once

#include "base/quad.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// An expression in variables (x alone, or a system's named ones), t and
// named numbers, in the usual notation: + - * /,
// ^ for the power (right-associative, binding tighter than a unary minus:
// -x^2 is -(x^2), 2^3^2 is 2^9), parentheses, and the functions sin cos tan
// asin acos atan sinh cosh tanh exp log sqrt cbrt abs (log is the natural
// one, cbrt the real cube root, defined for negative numbers too).
//
// It is parsed once into an immutable program and evaluated as written, in
// whatever number type is asked for: every operation in the order it stands,
// nothing reassociated or folded, so an expression gives the same bits in
// every build and on every run, and any number of threads may evaluate it.
// Numbers in the text, named numbers, pi and e are doubles in every type.
//
// A power whose exponent is written as a whole number from 1 to
// maximumProductPower (x^2, (y + 1)^3) is the product of that many factors,
// multiplied from the left ((x x) x for x^3), in every number type: exact
// where x x is (pow need not be), the same on every processor (extended
// precision's powl is not), cheaper than pow, and its derivative follows by
// the product rule. Any other exponent (x^0.5, x^-2, x^9, x^n for a named n)
// goes through pow.
class Expression {
public:
    enum class Operation : std::uint8_t {
        number, variable, t,
        negate, add, subtract, multiply, divide, power,
        sin, cos, tan, asin, acos, atan, sinh, cosh, tanh, exp, log, sqrt, cbrt, abs,
        // The binary operations with their right operand in the step.
        addNumber, subtractNumber, multiplyNumber, divideNumber, powerNumber,
        addVariable, subtractVariable, multiplyVariable, divideVariable, powerVariable,
        // The value on top to the power slot, as that many factors multiplied from the left.
        productPower,
        // The value on top into its place (slot) in the output, and off the stack.
        store,
    };
    struct Step {
        Operation operation;
        std::uint32_t slot = 0;  // a variable's, by its place in the list of variables; a product power's exponent
        double value = 0;        // a number's
    };
    // The largest exponent taken as a product: the product's rounding error
    // grows with its factors (up to n - 1 roundings against pow's one), and
    // squares, cubes and fourth powers are what problems use.
    static constexpr std::uint32_t maximumProductPower = 8;

    // f(x, t) in T: double, long double, or a dual number (dual.hpp) for a
    // derivative. For an expression in one variable.
    template <class T>
    T operator()(const T& x, const T& t) const
    {
        return evaluate([&x](std::uint32_t) -> const T& { return x; }, t);
    }
    // f(x, t) for the variables x[0], x[1], ... in the order they were given
    // to the parser.
    template <class T>
    T operator()(const T* x, const T& t) const
    {
        return evaluate([x](std::uint32_t slot) -> const T& { return x[slot]; }, t);
    }
    // The same with each variable's value given by variable(slot), for a
    // caller that builds them as they are asked for (a dual number seeded in
    // one direction) rather than in an array.
    template <class T, class Variable>
    T evaluate(const Variable& variable, const T& t, T* out = nullptr) const;

    // The expressions one after another in one program, each value stored
    // into its place in the output: f of a system in one pass, with the
    // operations of each expression alone, in the same order.
    static Expression sequence(const std::vector<Expression>& expressions);
    // out[i] = the sequence's expression i at x, t.
    template <class T>
    void operator()(const T* x, const T& t, T* out) const
    {
        evaluate([x](std::uint32_t slot) -> const T& { return x[slot]; }, t, out);
    }

    // Whether it uses a variable: x, for an expression in x.
    bool dependsOnX() const { return usesVariables; }
    // The slots of the variables it reads, in increasing order, each once.
    std::vector<std::uint32_t> variablesRead() const;
    const std::string& text() const { return source; }
    // The program, in postfix order, for a caller that compiles it.
    std::span<const Step> steps() const { return program; }

private:
    template <class T, class Variable>
    T run(T* stack, const Variable& variable, const T& t, T* out) const;

    friend class ExpressionParser;
    std::string source;
    std::vector<Step> program;  // in postfix order
    std::size_t stackDepth = 0;
    bool usesVariables = false;
};

// A family of variables named once with its index ranges, u[1:N] or
// u[1:N, 1:M]: its members take the slots from firstSlot on, in the order
// of their indices, the last index running fastest.
struct VariableFamily {
    std::string name;
    // The first and the last index of each dimension.
    std::vector<std::array<long, 2>> ranges;
    std::uint32_t firstSlot = 0;

    std::size_t size() const;
    // The member's slot; nothing where an index lies outside its range.
    std::optional<std::uint32_t> slotOf(std::span<const long> indices) const;
    // Every member's indices, in the order of their slots.
    std::vector<std::vector<long>> members() const;
};

// The name of a family's index in a dimension (from 0): i, then j.
std::string indexName(std::size_t dimension);

// "u[3]", "u[2,5]": how a member is named in a boundary table, a log or a message.
std::string memberName(std::string_view family, std::span<const long> indices);

// What an expression may index, for a system written with families: the
// families, the single variables beside them (by name, with their slots),
// and the values of members outside their ranges (the boundary), each an
// expression text keyed by the member's name, or by a name with an index's
// name in place of a number ("u[0,j]", for every j). The index names (i,
// and j for a second dimension) are named numbers the caller binds per
// member.
struct Indexing {
    std::vector<VariableFamily> families;
    std::vector<std::pair<std::string, std::uint32_t>> singles;
    std::map<std::string, std::string, std::less<>> boundary;
    // For a boundary value itself: no member in it may lie outside its range.
    bool withinBoundary = false;
    // For a member named alone (a variable to show): none outside its range either.
    bool membersOnly = false;
};

// Where a text fails to parse: a 0-based offset into it, and what is wrong.
struct ExpressionError {
    std::size_t position;
    std::string message;
};

// The named numbers an expression may use besides pi and e.
using NamedNumbers = std::map<std::string, double, std::less<>>;

// The limits that keep hostile text harmless: its length, and how deeply
// parentheses, functions, unary signs and powers may nest.
inline constexpr std::size_t maximumExpressionLength = 10000;
inline constexpr std::size_t maximumExpressionNesting = 100;

// An expression in x.
std::variant<Expression, ExpressionError> parseExpression(std::string_view text, const NamedNumbers& numbers = {});
// An expression in the named variables, slot i for variables[i]; names are
// looked up as variables first.
std::variant<Expression, ExpressionError> parseExpression(std::string_view text, const NamedNumbers& numbers,
                                                          const std::vector<std::string>& variables);

// The same in a system written with families: a name is a single variable,
// or a family's name with its indices in brackets, u[i-1] or u[i, mod(j, N) + 1],
// each index a whole number computed from numbers and named numbers (mod(a, b)
// is a - b floor(a / b), for indices alone). A member outside its family's
// range is its boundary value, an expression (in t, the constants and
// members in range) put in its place.
std::variant<Expression, ExpressionError> parseExpression(std::string_view text, const NamedNumbers& numbers,
                                                          const Indexing& indexing);

// Whether name may be a named number: a letter or underscore, then letters,
// digits or underscores, and not x, t, pi, e or a function's name.
bool isAllowedNumberName(std::string_view name);
// Whether name may name a variable: as a named number, but x is allowed.
bool isAllowedVariableName(std::string_view name);

// Text fit for a one-line message: printable ASCII kept, every other byte
// written as \xNN.
std::string printable(std::string_view text);

template <class T, class Variable>
T Expression::evaluate(const Variable& variable, const T& t, T* out) const
{
    // Most expressions need a few places; deeper ones, bounded by the
    // nesting limit, take them from the heap.
    constexpr std::size_t smallDepth = 16;
    if (stackDepth <= smallDepth) {
        T stack[smallDepth];
        return run(stack, variable, t, out);
    }
    std::vector<T> stack(stackDepth);
    return run(stack.data(), variable, t, out);
}

template <class T, class Variable>
T Expression::run(T* stack, const Variable& variable, const T& t, T* out) const
{
    using std::abs, std::acos, std::asin, std::atan, std::cos, std::cosh, std::exp, std::log, std::pow,
        std::sin, std::sinh, std::sqrt, std::tan, std::tanh;
    // The operand on top is kept apart from the others, which lie below it
    // in the stack: most steps then work on it alone. The first step pushes
    // this placeholder into the stack's first place.
    T top = T(0.0);
    T* below = stack;  // one past the last operand under the top one
    for (const Step& step : program) {
        switch (step.operation) {
        case Operation::number:
            *below++ = top;
            top = T(step.value);
            break;
        case Operation::variable:
            *below++ = top;
            top = variable(step.slot);
            break;
        case Operation::t:
            *below++ = top;
            top = t;
            break;
        case Operation::negate:
            top = -top;
            break;
        case Operation::add:
            top = *--below + top;
            break;
        case Operation::subtract:
            top = *--below - top;
            break;
        case Operation::multiply:
            top = *--below * top;
            break;
        case Operation::divide:
            top = *--below / top;
            break;
        case Operation::power:
            top = pow(*--below, top);
            break;
        case Operation::addNumber: top = top + T(step.value); break;
        case Operation::subtractNumber: top = top - T(step.value); break;
        case Operation::multiplyNumber: top = top * T(step.value); break;
        case Operation::divideNumber: top = top / T(step.value); break;
        case Operation::powerNumber: top = pow(top, T(step.value)); break;
        case Operation::addVariable: top = top + variable(step.slot); break;
        case Operation::subtractVariable: top = top - variable(step.slot); break;
        case Operation::multiplyVariable: top = top * variable(step.slot); break;
        case Operation::divideVariable: top = top / variable(step.slot); break;
        case Operation::powerVariable: top = pow(top, variable(step.slot)); break;
        case Operation::productPower: {
            const T factor = top;
            for (std::uint32_t k = 1; k < step.slot; ++k) {
                top = top * factor;
            }
            break;
        }
        case Operation::store:
            out[step.slot] = top;
            top = *--below;
            break;
        case Operation::sin: top = sin(top); break;
        case Operation::cos: top = cos(top); break;
        case Operation::tan: top = tan(top); break;
        case Operation::asin: top = asin(top); break;
        case Operation::acos: top = acos(top); break;
        case Operation::atan: top = atan(top); break;
        case Operation::sinh: top = sinh(top); break;
        case Operation::cosh: top = cosh(top); break;
        case Operation::tanh: top = tanh(top); break;
        case Operation::exp: top = exp(top); break;
        case Operation::log: top = log(top); break;
        case Operation::sqrt: top = sqrt(top); break;
        case Operation::cbrt: top = cubeRoot(top); break;
        case Operation::abs: top = abs(top); break;
        }
    }
    return top;
}
