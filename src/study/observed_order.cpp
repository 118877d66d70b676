/*
 * Estimates a method's order from runs listed coarsest step first, by sliding a window along them
 * and fitting a line in logarithms to the first window that passes. Larger windows are tried
 * before smaller ones, and at each size the finest runs come first.
 */
#include "study/observed_order.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Must not be given an empty list; a window of at least two runs always yields one order.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

ObservedOrder fitOrder(const std::vector<StudyRun>& runs, double roundingFloor)
{
    // A run counts where its error is the method's: measured, and above rounding.
    const auto usable = [&](std::size_t i) {
        return runs[i].measured() && drawableOnLogAxis(runs[i].error) && runs[i].error > roundingFloor;
    };
    // The order that the fall of the error from run i - 1 to run i shows.
    const auto localOrder = [&](std::size_t i) {
        // An error falling 16-fold as h halves gives log 16 / log 2 = 4.
        return std::log(runs[i - 1].error / runs[i].error) / std::log(runs[i - 1].h / runs[i].h);
    };
    for (int window = fitWindow; window >= 2; --window) {
        for (std::size_t finest = runs.size(); finest >= static_cast<std::size_t>(window); --finest) {
            const std::size_t first = finest - static_cast<std::size_t>(window);
            bool consistent = true;
            for (std::size_t i = first; i < finest && consistent; ++i) {
                consistent = usable(i);
            }
            if (!consistent) {
                continue;
            }
            std::vector<double> orders;
            for (std::size_t i = first + 1; i < finest; ++i) {
                orders.push_back(localOrder(i));
            }
            const double typical = median(orders);
            // Orders 4, 3.9 and 1 have median 3.9 and allowed distance 0.975, so the 1 rejects the
            // window. Two runs give a single order, its own median, so only minimumOrder can
            // reject them.
            consistent = typical >= minimumOrder &&
                         std::all_of(orders.begin(), orders.end(), [&](double order) {
                             return order >= minimumOrder && std::fabs(order - typical) <= orderSpread * typical;
                         });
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
                // A constant factor in the error shifts every logarithm equally and cancels
                // against the mean, leaving the slope unchanged.
                covariance += (std::log(runs[i].h) - meanX) * (std::log(runs[i].error) - meanY);
                variance += (std::log(runs[i].h) - meanX) * (std::log(runs[i].h) - meanX);
            }
            // finest is one past the window: finest 6 with window 4 reports runs 2 to 5.
            return ObservedOrder{covariance / variance, static_cast<int>(first), static_cast<int>(finest) - 1};
        }
    }
    return ObservedOrder{};
}
