#pragma once

#include "integration/integrator.hpp"

// The reference "method": samples the problem's reference solution on the
// run's grid. Recognised by its name "target", it is left out of error charts.
class TargetForIntegration final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;
};
