#pragma once

#include "integration/stepper.hpp"

#include <array>
#include <utility>
#include <vector>

// Adams-Bashforth-Moulton predict-evaluate-correct of rising order: step m uses
// order min(m, 8), so the method starts itself from its own history. Two
// evaluations of f per step at every order.
class AdamsBashforth final : public Stepper {
public:
    // Global order 2, not 8: its order-1 first step dominates a whole run.
    static constexpr Capabilities traits{.stepping = Stepping::fixed, .order = 2};
    AdamsBashforth() : Stepper(traits) {}

    struct state {
        state(State x, double t, State dxdt) : x(std::move(x)), t(t), dxdt(std::move(dxdt)) {}
        State x;
        double t;
        State dxdt;
    };

    static constexpr int maximumOrder = 8;

    // Row k - 1 holds the numerators of order k over denominators[k - 1]:
    // predictor P1 … Pk (P1 weighs the newest derivative), corrector Q0 … Q(k-1)
    // (Q0 weighs the derivative at the predicted point).
    using CoefficientTable = std::array<std::array<long, maximumOrder>, maximumOrder>;
    static constexpr std::array<long, maximumOrder> denominators = {
        1, 2, 12, 24, 720, 1440, 60480, 120960,
    };
    static constexpr CoefficientTable predictorNumerators = {{
        {1},
        {3, -1},
        {23, -16, 5},
        {55, -59, 37, -9},
        {1901, -2774, 2616, -1274, 251},
        {4277, -7923, 9982, -7298, 2877, -475},
        {198721, -447288, 705549, -688256, 407139, -134472, 19087},
        {434241, -1152169, 2183877, -2664477, 2102243, -1041723, 295767, -36799},
    }};
    static constexpr CoefficientTable correctorNumerators = {{
        {1},
        {1, 1},
        {5, 8, -1},
        {9, 19, -5, 1},
        {251, 646, -264, 106, -19},
        {475, 1427, -798, 482, -173, 27},
        {19087, 65112, -46461, 37504, -20211, 6312, -863},
        {36799, 139849, -121797, 123133, -88547, 41499, -11351, 1375},
    }};

    std::string name() const override;
    // Starts from an empty history, so that a second run repeats the first.
    void begin(Evaluator& evaluator, const State& x0, double t0, double firstStep, double end) override;
    // One step of the order its history allows; always accepted. Its
    // record of the step's start joins the history.
    Attempt attempt(const State& x, double t, double h, State& next) override;

    // The records of the last maximumOrder steps, oldest first: the state at
    // the start of each step.
    std::vector<state> history;

private:
    State slope, predictorSum, predicted, predictedSlope, correctorSum;
};
