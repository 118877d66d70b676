#pragma once

#include "integration/integrator.hpp"

#include <string_view>

// The reference "method": samples the problem's reference solution on the
// run's grid. Recognised by its name "target", it is left out of error charts.
inline constexpr std::string_view referenceLogName = "target";

class TargetForIntegration final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;
};
