#include "integration/evaluator.hpp"

#include "base/number_text.hpp"

#include <algorithm>
#include <vector>

std::string Evaluator::stateText(const State& state) const
{
    // A large system's first few variables stand for the rest: the line stays a line.
    constexpr Eigen::Index shown = 9;
    const std::vector<std::string> names = problem_->variableNames();
    std::string text;
    for (Eigen::Index i = 0; i < std::min(state.size(), shown); ++i) {
        const std::string name =
            static_cast<std::size_t>(i) < names.size() ? names[static_cast<std::size_t>(i)] : "x" + std::to_string(i + 1);
        text += (i > 0 ? ", " : "") + name + " = " + roundTripText(state[i]);
    }
    if (state.size() > shown) {
        text += " and " + std::to_string(state.size() - shown) + " more";
    }
    return text;
}
