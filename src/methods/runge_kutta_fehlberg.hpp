#pragma once

#include "integration/stepper.hpp"

#include <array>

// Adaptive Runge-Kutta-Fehlberg 4(5). Each step first tries the full dt and
// halves the sub-step until the difference of the embedded fourth- and
// fifth-order values is below |tolerance|; the fifth-order value is kept.
// The next step tries the full dt again: nothing is remembered.
class RungeKuttaFehlberg45 final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::adaptive, .order = 5, .rejectsSteps = true};
    explicit RungeKuttaFehlberg45(double tolerance) : Stepper(traits), tolerance(tolerance) {}

    std::string name() const override;
    void begin(Evaluator& evaluator, const State& x0, double t0, double firstStep, double end) override;
    // One sub-step of length h: accepted with the fifth-order value, or
    // refused with half of h to try next; the error estimate is |x5 - x4|
    // (its largest variable).
    Attempt attempt(const State& x, double t, double h, State& next) override;

    const double tolerance;

    // Fehlberg's tableau. Every term is formed as k · numerator / denominator;
    // with numerator ±1 or denominator 1 that equals the plain division or
    // product bit for bit, and a negative numerator equals subtracting the term.
    struct Fraction {
        double numerator;
        double denominator;
    };
    static constexpr int stageCount = 6;
    static constexpr std::array<Fraction, stageCount> nodes = {{
        {0, 1}, {1, 4}, {3, 8}, {12, 13}, {1, 1}, {1, 2},
    }};
    // Row i weighs k1 … k(i) for the argument of stage i + 1; a zero numerator is no term.
    static constexpr std::array<std::array<Fraction, stageCount - 1>, stageCount> couplings = {{
        {},
        {{{1, 4}}},
        {{{3, 32}, {9, 32}}},
        {{{1932, 2197}, {-7200, 2197}, {7296, 2197}}},
        {{{439, 216}, {-8, 1}, {3680, 513}, {-845, 4104}}},
        {{{-8, 27}, {2, 1}, {-3544, 2565}, {1859, 4104}, {-11, 40}}},
    }};
    static constexpr std::array<Fraction, stageCount> fifthOrderWeights = {{
        {16, 135}, {0, 1}, {6656, 12825}, {28561, 56430}, {-9, 50}, {2, 55},
    }};
    static constexpr std::array<Fraction, stageCount> fourthOrderWeights = {{
        {25, 216}, {0, 1}, {1408, 2565}, {2197, 4104}, {-1, 5}, {0, 1},
    }};

private:
    double fullStep = 0;  // the problem's dt, which every step tries first
    std::array<State, stageCount> k;
    State stageX, x4;
};
