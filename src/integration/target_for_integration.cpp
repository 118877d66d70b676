#include "integration/target_for_integration.hpp"

std::string TargetForIntegration::logName() const { return "target"; }

void TargetForIntegration::integrate()
{
    t = t + dt;
    x = problem->x(t);
}
