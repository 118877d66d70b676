#include "integration/target_for_integration.hpp"

std::string TargetForIntegration::logName() const { return std::string(referenceLogName); }

// Each time the previous one plus dt, as every fixed-step method forms it, so
// all fixed-step logs share the same times bit for bit.
void TargetForIntegration::integrate()
{
    t = t + dt;
    problem->reference(t, x);
}
