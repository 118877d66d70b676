#include "driver/summary.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

std::string formatted(const char* format, auto... values)
{
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Short scientific notation; printf spells infinities and NaN out.
std::string error(double value) { return formatted("%.2e", value); }

std::string count(long value) { return formatted("%ld", value); }

} // namespace

void printSummary(std::FILE* out, const Problem& problem, std::span<const std::unique_ptr<Integrator>> methods)
{
    const std::string name = problem.name();
    std::fprintf(out, "%s: x(%g) = %g, t from %g to %g, step %g; charts plot-%s.png, plot-%s-err.png\n",
                 name.c_str(), problem.t0(), problem.x0(), problem.t0(), problem.tn(), problem.dt(),
                 name.c_str(), name.c_str());

    int nameWidth = 6;
    for (const auto& method : methods) {
        nameWidth = std::max(nameWidth, static_cast<int>(method->logName().size()));
    }
    const char* const row = "  %-*s %7s %9s %11s %10s %13s %13s\n";
    std::fprintf(out, row, nameWidth, "method", "steps", "f evals", "df/dx evals", "last t", "error at end",
                 "largest error");
    for (const auto& method : methods) {
        const RunSummary& s = method->summary;
        // A run ends on its last logged state, so that state's error is the last one logged.
        const double lastError = std::fabs(method->x - problem.x(method->t));
        std::fprintf(out, row, nameWidth, method->logName().c_str(), count(s.steps).c_str(),
                     s.evaluationsHidden ? "-" : count(s.fEvaluations).c_str(),
                     s.dfdxEvaluations > 0 ? count(s.dfdxEvaluations).c_str() : "-",
                     formatted("%g", method->t).c_str(), error(lastError).c_str(),
                     s.steps > 0 ? error(s.largestError).c_str() : "-");
    }
    std::fputc('\n', out);
    std::fflush(out);
}
