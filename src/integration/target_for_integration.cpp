#include "integration/target_for_integration.hpp"

std::string TargetForIntegration::name() const { return std::string(referenceLogName); }

// Each time the previous one plus its step, as every fixed-step method forms
// it, so all fixed-step logs share the same times bit for bit.
Attempt TargetForIntegration::attempt(const State&, double t, double h, State& next)
{
    const double time = t + h;
    evaluator().reference(time, next);
    return {true, time, h};
}
