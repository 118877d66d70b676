// The expression layer: evaluated as written, in any number type, with exact
// derivatives and errors that point at the text.
#include "expressions/derivatives.hpp"
#include "expressions/dual.hpp"
#include "expressions/expression.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <functional>
#include <iomanip>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

Expression parsed(const std::string& text, const NamedNumbers& numbers = {})
{
    auto result = parseExpression(text, numbers);
    if (auto* error = std::get_if<ExpressionError>(&result)) {
        ADD_FAILURE() << text << ": " << error->message;
        return std::get<Expression>(parseExpression("0"));
    }
    return std::get<Expression>(std::move(result));
}

const double points[][2] = {{0.7, 0.3}, {-1.25, 2.0}, {3.0, -0.5}, {1e-3, 17.0}};

// Each text gives, bit for bit, what C++ computes with its operations in the
// order the text states them.
TEST(Expressions, EvaluateAsWritten)
{
    struct Case {
        const char* text;
        std::function<double(double x, double t)> compiled;
    };
    const Case cases[] = {
        {"cos(t) * x", [](double x, double t) { return std::cos(t) * x; }},
        {"sin(t) * exp(t + t)", [](double, double t) { return std::sin(t) * std::exp(t + t); }},
        {"tan(x) + 1", [](double x, double) { return std::tan(x) + 1; }},
        {"1 / (cos(x) * cos(x))", [](double x, double) { return 1 / (std::cos(x) * std::cos(x)); }},
        {"2*x/3", [](double x, double) { return 2 * x / 3; }},
        {"2*(x/3)", [](double x, double) { return 2 * (x / 3); }},
        {"x - 1 - t", [](double x, double t) { return (x - 1) - t; }},
        {"x - (1 - t)", [](double x, double t) { return x - (1 - t); }},
        {"-x^2", [](double x, double) { return -(x * x); }},
        {"(-x)^2", [](double x, double) { return -x * -x; }},
        {"2^3^2", [](double, double) { return 512.0; }},
        {"x^-2", [](double x, double) { return std::pow(x, -2.0); }},
        {"3*-x", [](double x, double) { return 3 * -x; }},
        {"--x", [](double x, double) { return x; }},
        {"+x", [](double x, double) { return x; }},
        {"pi * e", [](double, double) { return std::numbers::pi * std::numbers::e; }},
        {"1.5e-3 * .5 + 2.", [](double, double) { return 1.5e-3 * .5 + 2.; }},
        {"abs(x) + sqrt(abs(t))", [](double x, double t) { return std::fabs(x) + std::sqrt(std::fabs(t)); }},
        {"asin(0.5) + acos(0.25) + atan(x)",
         [](double x, double) { return std::asin(0.5) + std::acos(0.25) + std::atan(x); }},
        {"sinh(t) - cosh(t) * tanh(x)",
         [](double x, double t) { return std::sinh(t) - std::cosh(t) * std::tanh(x); }},
        {"log(abs(x) + 1)", [](double x, double) { return std::log(std::fabs(x) + 1); }},
        {"cbrt(x) - cbrt(-t)", [](double x, double t) { return std::cbrt(x) - std::cbrt(-t); }},
        {" x\t*\n t ", [](double x, double t) { return x * t; }},
        {"lambda * (x - sin(t)) + cos(t)",
         [](double x, double t) { return -50.5 * (x - std::sin(t)) + std::cos(t); }},
    };
    const NamedNumbers numbers = {{"lambda", -50.5}};
    for (const auto& c : cases) {
        const Expression expression = parsed(c.text, numbers);
        for (const auto& point : points) {
            SCOPED_TRACE(std::string(c.text) + " at x = " + std::to_string(point[0]) + ", t = " +
                         std::to_string(point[1]));
            const double expected = c.compiled(point[0], point[1]);
            const double actual = expression(point[0], point[1]);
            EXPECT_TRUE(actual == expected || (std::isnan(actual) && std::isnan(expected))) << actual << " vs " << expected;
            // The value part of a dual number is the same arithmetic.
            const double dual = expression(Dual(point[0], 1.0), Dual(point[1])).value;
            EXPECT_TRUE(dual == expected || (std::isnan(dual) && std::isnan(expected))) << dual << " vs " << expected;
        }
    }
}

// In long double every operation is carried out in long double, the numbers
// of the text staying the doubles they are.
TEST(Expressions, EvaluateInExtendedPrecision)
{
    const Expression third = parsed("x / 3");
    EXPECT_EQ(third(1.0L, 0.0L), 1.0L / 3);
    EXPECT_NE(static_cast<long double>(third(1.0, 0.0)), third(1.0L, 0.0L));
    const Expression tenth = parsed("0.1 * x");
    EXPECT_EQ(tenth(1.0L, 0.0L), static_cast<long double>(0.1));
    const Expression root = parsed("cbrt(x)");
    EXPECT_EQ(root(-2.0L, 0.0L), std::cbrt(-2.0L));
    EXPECT_NE(static_cast<long double>(root(-2.0, 0.0)), root(-2.0L, 0.0L));
}

// A power written with a whole number from 1 to the bound as its exponent is
// that many factors multiplied from the left, in double, in long double and in
// the value of a dual number, bit for bit. The points are chosen where pow
// gives other bits (x^2 and x^3 in double, x^4 to x^8 in long double here).
TEST(Expressions, IntegerPowersAreProductsFromTheLeft)
{
    struct Case {
        const char* text;
        int factors;
        double x;
    };
    const Case cases[] = {
        {"x^2", 2, 200.00014455324782},
        {"x^2", 2, -1.25},
        {"x^3", 3, 0.70000129999999994},
        {"x^3", 3, -0.70000149999999994},
        {"x^(3)", 3, 0.70000189999999995},
        {"x^3.0", 3, 0.70000129999999994},
        {"x^4", 4, 0.0071199847493060688},
        {"x^8", 8, -0.92557495992883321},
        {"x^1", 1, 0.7000013},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << " at x = " << std::setprecision(17) << c.x);
        const Expression power = parsed(c.text);
        double product = c.x;
        long double extendedProduct = c.x;
        for (int k = 1; k < c.factors; ++k) {
            product = product * c.x;
            extendedProduct = extendedProduct * static_cast<long double>(c.x);
        }
        EXPECT_EQ(power(c.x, 0.5), product);
        EXPECT_EQ(power(static_cast<long double>(c.x), 0.5L), extendedProduct);
        EXPECT_EQ(power(Dual(c.x, 1.0), Dual(0.5)).value, product);
    }
    // The base is whatever the power binds to, evaluated once: (x + t)^2 is (x + t)(x + t).
    const double x = 0.7000013;
    const double t = 0.1;
    EXPECT_EQ(parsed("(x + t)^2 * t")(x, t), (x + t) * (x + t) * t);
    EXPECT_EQ(parsed("2 * x^3 - x")(x, t), 2 * (x * x * x) - x);
}

// The derivative of a product power follows by the product rule: x^3's is
// exactly 3 (x x) (the slopes 2x x + x x), 0 at x = 0 where pow's route
// through a logarithm would fail, and the same for a power of t.
TEST(Expressions, DerivativeOfAnIntegerPowerIsTheProductRules)
{
    const Expression cube = parsed("x^3");
    for (const double x : {0.0, -0.0, 1.0, -2.0, 0.7000013, 1e-200, 3e100}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(partialX(cube, x, 1.0), 3 * (x * x));
        EXPECT_EQ(partialT(cube, x, 1.0), 0.0);
    }
    EXPECT_EQ(partialX(cube, 0.0, 0.0), 0.0);
    EXPECT_EQ(partialT(parsed("t^3 * x"), 2.0, 0.0), 0.0);
    EXPECT_EQ(partialT(parsed("t^3 * x"), 2.0, -0.5), 3 * (-0.5 * -0.5) * 2.0);
    // Through a sum inside: 2 (x + t) for (x + t)^2, in each direction.
    const Expression square = parsed("(x + t)^2");
    EXPECT_EQ(partialX(square, 0.25, 0.5), 1.5);
    EXPECT_EQ(partialT(square, 0.25, 0.5), 1.5);
}

// Any other exponent goes through pow, bit for bit: not whole, not from 1 to
// the bound, not written as one number (a named number, a sum, a power).
// The points are where pow and the product differ.
TEST(Expressions, OtherPowersGoThroughPow)
{
    static_assert(Expression::maximumProductPower == 8);
    struct Case {
        const char* text;
        double exponent;
        double x;
    };
    const Case cases[] = {
        {"x^2.5", 2.5, 0.70000129999999994},
        {"x^9", 9, 0.7000000999999999},
        {"x^0", 0, 0.70000129999999994},
        {"x^-2", -2, 0.70000129999999994},
        {"x^n", 3, 0.70000129999999994},
        {"x^(1 + 2)", 3, 0.70000129999999994},
        {"x^2^1", 2, 200.00014455324782},
        {"x^0.5", 0.5, 2},
        {"x^1e9", 1e9, 1.0000000001},
    };
    const NamedNumbers numbers = {{"n", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Expression power = parsed(c.text, numbers);
        // Read at run time: the compiler would fold pow of constants itself,
        // correctly rounded, and pow(x, 2) into x x.
        const volatile double x = c.x;
        const volatile double exponent = c.exponent;
        EXPECT_EQ(power(c.x, 0.0), std::pow(x, exponent));
        const volatile long double extendedX = c.x;
        const volatile long double extendedExponent = c.exponent;
        EXPECT_EQ(power(static_cast<long double>(c.x), 0.0L), std::pow(extendedX, extendedExponent));
    }
    // pow's derivative: e x^(e - 1) x'.
    const volatile double two = 2;
    EXPECT_EQ(partialX(parsed("x^n", numbers), 200.00014455324782, 0), 3 * std::pow(200.00014455324782, two));
}

// The derivative by automatic differentiation equals a derivative written by
// hand, to rounding, also at points where a logarithm would fail (x^2 at 0).
TEST(Expressions, DerivedPartialsEqualTheWrittenOnes)
{
    struct Case {
        const char* f;
        const char* dfdx;
        const char* dfdt;
    };
    const Case cases[] = {
        {"cos(t) * x", "cos(t)", "-sin(t) * x"},
        {"tan(x) + 1", "1 / (cos(x) * cos(x))", "0"},
        {"x^3 - 2*x", "3 * x^2 - 2", "0"},
        {"t^2 + x^2", "2 * x", "2 * t"},
        {"r * x * (1 - x / K)", "r * (1 - x / K) - r * x / K", "0"},
        {"lambda * (x - sin(t)) + cos(t)", "lambda", "-lambda * cos(t) - sin(t)"},
        {"exp(-x * t) / (1 + x^2)", "-t * exp(-x * t) / (1 + x^2) - exp(-x * t) * 2 * x / (1 + x^2)^2",
         "-x * exp(-x * t) / (1 + x^2)"},
        {"sqrt(1 + x^2) * log(2 + t)", "x / sqrt(1 + x^2) * log(2 + t)", "sqrt(1 + x^2) / (2 + t)"},
        {"atan(x) + asin(x / 4) + acos(t / 4)", "1 / (1 + x^2) + 1 / (4 * sqrt(1 - (x / 4)^2))",
         "-1 / (4 * sqrt(1 - (t / 4)^2))"},
        {"sinh(x) * cosh(t) + tanh(x)", "cosh(x) * cosh(t) + 1 / cosh(x)^2", "sinh(x) * sinh(t)"},
        {"x^t", "t * x^(t - 1)", "x^t * log(x)"},
        {"abs(x) * t", "x / abs(x) * t", "abs(x)"},
        {"cbrt(x - 2) * t", "t / (3 * cbrt(x - 2)^2)", "cbrt(x - 2)"},
    };
    const NamedNumbers numbers = {{"r", 1.5}, {"K", 10}, {"lambda", -50}};
    const double at[][2] = {{0.7, 0.3}, {1.25, 2.0}, {3.0, 0.5}, {0.25, 1.5}};
    for (const auto& c : cases) {
        const Expression f = parsed(c.f, numbers);
        const Expression dfdx = parsed(c.dfdx, numbers);
        const Expression dfdt = parsed(c.dfdt, numbers);
        for (const auto& point : at) {
            SCOPED_TRACE(std::string(c.f) + " at x = " + std::to_string(point[0]) + ", t = " + std::to_string(point[1]));
            const double x = point[0];
            const double t = point[1];
            EXPECT_NEAR(partialX(f, x, t), dfdx(x, t), 4e-16 * (1 + std::fabs(dfdx(x, t))));
            EXPECT_NEAR(partialT(f, x, t), dfdt(x, t), 4e-16 * (1 + std::fabs(dfdt(x, t))));
        }
    }
    // Where a derivative through the logarithm would be NaN.
    EXPECT_EQ(partialX(parsed("x^2 + t^2"), 0.0, 0.0), 0.0);
    EXPECT_EQ(partialX(parsed("x^3"), -2.0, 0.0), 12.0);
}

// A term that does not depend on x adds nothing to the derivative, also where
// it has none itself: sqrt at 0, asin and acos at 1 and -1, log at 0, and
// the infinite factors of a product or quotient that stay out of f's value.
TEST(Expressions, TermsWithoutXAddNothingToTheDerivative)
{
    struct Case {
        const char* f;
        double x;
        double t;
        double dfdx;
    };
    const Case cases[] = {
        {"sqrt(1 - t^2) - x", 0.5, 1, -1},
        {"asin(t) * x", 0.5, 1, std::numbers::pi / 2},
        {"x * acos(t)", 0.5, -1, std::numbers::pi},
        {"sqrt(t) * x", 3, 0, 0},
        {"x + atan(log(t))", 0.5, 0, 1},
        {"x - exp(-1 / t)", 0.5, 0, 1},
        {"x + exp(-(exp(t) * exp(t)))", 0.5, 710, 1},
        {"cbrt(t) - x", 0.5, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        const Expression f = parsed(c.f);
        const Dual derived = f(Dual(c.x, 1.0), Dual(c.t));
        EXPECT_EQ(derived.value, f(c.x, c.t));
        EXPECT_TRUE(std::isfinite(derived.value));
        EXPECT_DOUBLE_EQ(derived.slope, c.dfdx);
    }
}

// A factor that is 0 with a finite slope makes the other factor's slope
// irrelevant: (a b)' = a' b where a = 0, even where b' is infinite. Where the
// zero factor's own slope is infinite too, no derivative can be had this way:
// NaN, never a wrong number (sqrt(t) sqrt(t) = t has slope 1 at 0).
TEST(Expressions, AZeroFactorTakesNoSlopeFromTheOther)
{
    struct Case {
        const char* f;
        double x;
        double t;
        double dfdt;
    };
    const Case cases[] = {
        {"x * sqrt(t)", 0, 0, 0},
        {"sqrt(t) * x", 0, 0, 0},
        {"1 + 0 * sqrt(t)", 2, 0, 0},
        {"t * cbrt(t)", 1, 0, 0},  // t^(4/3)
        {"(t - 1) * asin(t)", 1, 1, std::numbers::pi / 2},
        {"sqrt(t) * sqrt(t)", 1, 0, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        const Dual derived = parsed(c.f)(Dual(c.x), Dual(c.t, 1.0));
        if (std::isnan(c.dfdt)) {
            EXPECT_TRUE(std::isnan(derived.slope)) << derived.slope;
        } else {
            EXPECT_DOUBLE_EQ(derived.slope, c.dfdt);
        }
    }
}

// Errors say where in the text, and what.
TEST(Expressions, ErrorsPointAtTheText)
{
    struct Case {
        const char* text;
        std::size_t position;
        const char* message;
    };
    const Case cases[] = {
        {"", 0, "the expression ends where a number, a name or '(' should follow"},
        {"x +", 3, "the expression ends where a number, a name or '(' should follow"},
        {"(1 + 2", 6, "expected ')' to close the '(' at 1, not the end"},
        {"sin(x", 5, "expected ')' to close sin( at 1, not the end"},
        {"1 + 2)", 5, "')' without a matching '('"},
        {"2 3", 2, "expected an operator or the end, not '3'"},
        {"2x", 1, "expected an operator or the end, not 'x'"},
        {"x * * 2", 4, "expected a number, a name or '(', not '*'"},
        {"()", 1, "expected a number, a name or '(' before ')'"},
        {"y + 1", 0, "unknown name 'y'"},
        {"2 * sine(x)", 4, "unknown function 'sine'"},
        {"sin x", 0, "the function sin needs its argument in parentheses"},
        {"x(2)", 0, "unknown function 'x'"},
        {"1e999", 0, "the number 1e999 is out of the range of a double"},
        {".", 0, "a number needs a digit"},
        {"x $ 2", 2, "expected an operator or the end, not '$'"},
        {"x + \xff", 4, "expected a number, a name or '(', not '\\xff'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.text));
        const auto result = parseExpression(c.text);
        ASSERT_TRUE(std::holds_alternative<ExpressionError>(result));
        const auto& error = std::get<ExpressionError>(result);
        EXPECT_EQ(error.position, c.position);
        EXPECT_EQ(error.message, c.message);
    }
    const std::string withNul("x + \0", 5);
    const auto nul = parseExpression(withNul);
    ASSERT_TRUE(std::holds_alternative<ExpressionError>(nul));
    EXPECT_EQ(std::get<ExpressionError>(nul).message, "expected a number, a name or '(', not '\\x00'");
}

// Hostile text ends in a message, not in a crash: nesting beyond the limit,
// and text beyond the length limit.
TEST(Expressions, HostileTextIsRefused)
{
    const std::string deep = std::string(4000, '(') + "x" + std::string(4000, ')');
    const auto nested = parseExpression(deep);
    ASSERT_TRUE(std::holds_alternative<ExpressionError>(nested));
    EXPECT_EQ(std::get<ExpressionError>(nested).message, "nested more than 100 deep");
    std::string powers = "x";
    for (int i = 0; i < 5000; ++i) {
        powers += "^x";
    }
    EXPECT_TRUE(std::holds_alternative<ExpressionError>(parseExpression(powers)));
    const auto minuses = parseExpression(std::string(5000, '-') + "x");
    EXPECT_TRUE(std::holds_alternative<ExpressionError>(minuses));
    const auto longText = parseExpression(std::string(maximumExpressionLength + 1, '1'));
    ASSERT_TRUE(std::holds_alternative<ExpressionError>(longText));
    EXPECT_EQ(std::get<ExpressionError>(longText).message, "longer than 10000 characters");
    // Just inside the limits it parses and evaluates.
    const std::string atLimit = std::string(100, '(') + "x" + std::string(100, ')');
    EXPECT_EQ(parsed(atLimit)(2.0, 0.0), 2.0);
    const std::string beyond = std::string(101, '(') + "x" + std::string(101, ')');
    EXPECT_TRUE(std::holds_alternative<ExpressionError>(parseExpression(beyond)));
    std::string nestedSums = "x";
    for (int i = 0; i < 100; ++i) {
        nestedSums = "x + (" + nestedSums + ")";
    }
    EXPECT_EQ(parsed(nestedSums)(1.0, 0.0), 101.0);
    std::string sum = "x";
    for (int i = 0; i < 2000; ++i) {
        sum += "+x";
    }
    EXPECT_EQ(parsed(sum)(1.0, 0.0), 2001.0);
}

TEST(Expressions, NamedNumbersAreNamesNoOneElseUses)
{
    for (const char* name : {"lambda", "K", "r_2", "_a"}) {
        EXPECT_TRUE(isAllowedNumberName(name)) << name;
    }
    for (const char* name : {"", "x", "t", "pi", "e", "sin", "2a", "a-b", "a.b"}) {
        EXPECT_FALSE(isAllowedNumberName(name)) << name;
    }
}

// A system's variables are slots of the program: each name reads its own
// value, in any number type, with the same bits as the compiled formula; a
// name that is not in the list is unknown; x is a variable like any other.
TEST(Expressions, SeveralVariables)
{
    const std::vector<std::string> variables = {"y", "v", "x"};
    auto result = parseExpression("mu * (1 - y^2) * v - y + x / t", {{"mu", 3.5}}, variables);
    ASSERT_TRUE(std::holds_alternative<Expression>(result));
    const Expression f = std::get<Expression>(std::move(result));
    EXPECT_TRUE(f.dependsOnX());
    const auto compiled = [](auto y, auto v, auto x, auto t) {
        return 3.5 * (1 - std::pow(y, 2.0)) * v - y + x / t;
    };
    for (const auto& [y, v, x, t] : {std::array{0.7, -1.3, 2.0, 0.5}, std::array{-2.0, 1e3, -0.25, 3.0}}) {
        const double values[] = {y, v, x};
        EXPECT_EQ(f(values, t), compiled(y, v, x, t));
        const long double extended[] = {y, v, x};
        EXPECT_EQ(f(extended, static_cast<long double>(t)),
                  compiled(static_cast<long double>(y), static_cast<long double>(v), static_cast<long double>(x),
                           static_cast<long double>(t)));
        // ∂/∂y = -2 mu y v - 1, ∂/∂v = mu (1 - y^2), ∂/∂x = 1 / t, ∂/∂t = -x / t^2.
        EXPECT_NEAR(partialVariable(f, values, 0, t), -2 * 3.5 * y * v - 1, 1e-15 * std::fabs(7 * y * v));
        EXPECT_EQ(partialVariable(f, values, 1, t), 3.5 * (1 - y * y));
        EXPECT_EQ(partialVariable(f, values, 2, t), 1 / t);
        EXPECT_EQ(partialT(f, values, t), -(x / t) / t);
    }
    const auto unknown = parseExpression("y + z", {}, variables);
    ASSERT_TRUE(std::holds_alternative<ExpressionError>(unknown));
    EXPECT_EQ(std::get<ExpressionError>(unknown).message, "unknown name 'z'");
    EXPECT_EQ(std::get<ExpressionError>(unknown).position, 4u);
    // Not x where the variables are others.
    EXPECT_TRUE(std::holds_alternative<ExpressionError>(parseExpression("x", {}, {"y"})));
    EXPECT_FALSE(std::get<Expression>(parseExpression("t * mu", {{"mu", 1}}, variables)).dependsOnX());
    for (const char* name : {"x", "y", "_v2"}) {
        EXPECT_TRUE(isAllowedVariableName(name)) << name;
    }
    for (const char* name : {"", "t", "pi", "e", "exp", "2a"}) {
        EXPECT_FALSE(isAllowedVariableName(name)) << name;
    }
}

// A system's f in one pass gives each variable's expression alone, bit for
// bit, whatever their depths (the last one deeper than the places kept on
// the machine stack).
TEST(Expressions, ASequenceGivesEachExpressionAlone)
{
    const std::vector<std::string> variables = {"y", "v"};
    std::string deep = "y";
    for (int i = 0; i < 20; ++i) {
        deep = "v - (" + deep + ") * 1.5";
    }
    std::vector<Expression> expressions;
    for (const std::string& text : {std::string("v"), std::string("3 * (1 - y^2) * v - y"), deep,
                                    std::string("sin(t) / (y + v)")}) {
        expressions.push_back(std::get<Expression>(parseExpression(text, {}, variables)));
    }
    const Expression all = Expression::sequence(expressions);
    for (const auto& [y, v, t] : {std::array{0.7, -1.3, 0.5}, std::array{-2.0, 1e3, 3.0}}) {
        const double x[] = {y, v};
        double out[4] = {};
        all(x, t, out);
        const long double wide[] = {y, v};
        long double wideOut[4] = {};
        all(wide, static_cast<long double>(t), wideOut);
        for (std::size_t i = 0; i < expressions.size(); ++i) {
            EXPECT_EQ(out[i], expressions[i](x, t)) << i;
            EXPECT_EQ(wideOut[i], expressions[i](wide, static_cast<long double>(t))) << i;
        }
    }
}

// One parsed expression, evaluated from several threads at once, gives each
// the same bits as one thread alone (the ThreadSanitizer build checks that
// nothing is shared that changes).
TEST(Expressions, ManyThreadsEvaluateOneExpression)
{
    const Expression f = parsed("sin(t) * x^3 / (1 + x^2) - exp(-t)");
    std::vector<double> alone;
    for (int i = 0; i < 1000; ++i) {
        alone.push_back(f(i * 0.001, i * 0.002) + partialX(f, i * 0.001, i * 0.002));
    }
    std::vector<std::vector<double>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&f, &result] {
            for (int i = 0; i < 1000; ++i) {
                result.push_back(f(i * 0.001, i * 0.002) + partialX(f, i * 0.001, i * 0.002));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, alone);
    }
}

} // namespace
