#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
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
class Expression {
public:
    enum class Operation : std::uint8_t {
        number, variable, t,
        negate, add, subtract, multiply, divide, power,
        sin, cos, tan, asin, acos, atan, sinh, cosh, tanh, exp, log, sqrt, cbrt, abs,
        // The binary operations with their right operand in the step.
        addNumber, subtractNumber, multiplyNumber, divideNumber, powerNumber,
        addVariable, subtractVariable, multiplyVariable, divideVariable, powerVariable,
    };
    struct Step {
        Operation operation;
        std::uint32_t slot = 0;  // a variable's, by its place in the list of variables
        double value = 0;        // a number's
    };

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
    T evaluate(const Variable& variable, const T& t) const;

    bool dependsOnX() const { return usesVariables; }
    const std::string& text() const { return source; }

private:
    template <class T, class Variable>
    T run(T* stack, const Variable& variable, const T& t) const;

    friend class ExpressionParser;
    std::string source;
    std::vector<Step> program;  // in postfix order
    std::size_t stackDepth = 0;
    bool usesVariables = false;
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

// Whether name may be a named number: a letter or underscore, then letters,
// digits or underscores, and not x, t, pi, e or a function's name.
bool isAllowedNumberName(std::string_view name);
// Whether name may name a variable: as a named number, but x is allowed.
bool isAllowedVariableName(std::string_view name);

// Text fit for a one-line message: printable ASCII kept, every other byte
// written as \xNN.
std::string printable(std::string_view text);

template <class T, class Variable>
T Expression::evaluate(const Variable& variable, const T& t) const
{
    // Most expressions need a few places; deeper ones, bounded by the
    // nesting limit, take them from the heap.
    constexpr std::size_t smallDepth = 16;
    if (stackDepth <= smallDepth) {
        T stack[smallDepth];
        return run(stack, variable, t);
    }
    std::vector<T> stack(stackDepth);
    return run(stack.data(), variable, t);
}

template <class T, class Variable>
T Expression::run(T* stack, const Variable& variable, const T& t) const
{
    using std::abs, std::acos, std::asin, std::atan, std::cbrt, std::cos, std::cosh, std::exp, std::log, std::pow,
        std::sin, std::sinh, std::sqrt, std::tan, std::tanh;
    T* top = stack;  // one past the last operand
    for (const Step& step : program) {
        switch (step.operation) {
        case Operation::number:
            *top++ = T(step.value);
            break;
        case Operation::variable:
            *top++ = variable(step.slot);
            break;
        case Operation::t:
            *top++ = t;
            break;
        case Operation::negate:
            top[-1] = -top[-1];
            break;
        case Operation::add:
            --top;
            top[-1] = top[-1] + top[0];
            break;
        case Operation::subtract:
            --top;
            top[-1] = top[-1] - top[0];
            break;
        case Operation::multiply:
            --top;
            top[-1] = top[-1] * top[0];
            break;
        case Operation::divide:
            --top;
            top[-1] = top[-1] / top[0];
            break;
        case Operation::power:
            --top;
            top[-1] = pow(top[-1], top[0]);
            break;
        case Operation::addNumber: top[-1] = top[-1] + T(step.value); break;
        case Operation::subtractNumber: top[-1] = top[-1] - T(step.value); break;
        case Operation::multiplyNumber: top[-1] = top[-1] * T(step.value); break;
        case Operation::divideNumber: top[-1] = top[-1] / T(step.value); break;
        case Operation::powerNumber: top[-1] = pow(top[-1], T(step.value)); break;
        case Operation::addVariable: top[-1] = top[-1] + variable(step.slot); break;
        case Operation::subtractVariable: top[-1] = top[-1] - variable(step.slot); break;
        case Operation::multiplyVariable: top[-1] = top[-1] * variable(step.slot); break;
        case Operation::divideVariable: top[-1] = top[-1] / variable(step.slot); break;
        case Operation::powerVariable: top[-1] = pow(top[-1], variable(step.slot)); break;
        case Operation::sin: top[-1] = sin(top[-1]); break;
        case Operation::cos: top[-1] = cos(top[-1]); break;
        case Operation::tan: top[-1] = tan(top[-1]); break;
        case Operation::asin: top[-1] = asin(top[-1]); break;
        case Operation::acos: top[-1] = acos(top[-1]); break;
        case Operation::atan: top[-1] = atan(top[-1]); break;
        case Operation::sinh: top[-1] = sinh(top[-1]); break;
        case Operation::cosh: top[-1] = cosh(top[-1]); break;
        case Operation::tanh: top[-1] = tanh(top[-1]); break;
        case Operation::exp: top[-1] = exp(top[-1]); break;
        case Operation::log: top[-1] = log(top[-1]); break;
        case Operation::sqrt: top[-1] = sqrt(top[-1]); break;
        case Operation::cbrt: top[-1] = cbrt(top[-1]); break;
        case Operation::abs: top[-1] = abs(top[-1]); break;
        }
    }
    return top[-1];
}
