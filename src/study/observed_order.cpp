#include "study/observed_order.hpp"

#include <cmath>

ObservedOrder fitOrder(const std::vector<StudyRun>& runs, double roundingFloor)
{
    // A run counts where its error is the method's: above rounding, and
    // falling with the step (by at least √2 for each halving) from the run
    // before it.
    const auto usable = [&](std::size_t i) { return drawableOnLogAxis(runs[i].error) && runs[i].error > roundingFloor; };
    const auto falls = [&](std::size_t i) { return runs[i - 1].error >= std::sqrt(2.0) * runs[i].error; };
    for (int window = fitWindow; window >= 2; --window) {
        for (std::size_t finest = runs.size(); finest >= static_cast<std::size_t>(window); --finest) {
            const std::size_t first = finest - static_cast<std::size_t>(window);
            bool consistent = usable(first);
            for (std::size_t i = first + 1; i < finest && consistent; ++i) {
                consistent = usable(i) && falls(i);
            }
            if (!consistent) {
                continue;
            }
            double meanX = 0;
            double meanY = 0;
            for (std::size_t i = first; i < finest; ++i) {
                meanX += std::log(runs[i].h);
                meanY += std::log(runs[i].error);
            }
            meanX /= window;
            meanY /= window;
            double covariance = 0;
            double variance = 0;
            for (std::size_t i = first; i < finest; ++i) {
                covariance += (std::log(runs[i].h) - meanX) * (std::log(runs[i].error) - meanY);
                variance += (std::log(runs[i].h) - meanX) * (std::log(runs[i].h) - meanX);
            }
            return ObservedOrder{covariance / variance, static_cast<int>(first), static_cast<int>(finest) - 1};
        }
    }
    return ObservedOrder{};
}
