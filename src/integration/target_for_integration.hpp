#pragma once

#include "integration/stepper.hpp"

#include <string_view>

// The reference "method": samples the problem's reference solution on the
// run's grid. Recognised by its name "target", it is left out of error charts.
inline constexpr std::string_view referenceLogName = "target";

class TargetForIntegration final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::reference};
    TargetForIntegration() : Stepper(traits) {}
    std::string name() const override;
    Attempt attempt(const State& x, double t, double h, State& next) override;
};
