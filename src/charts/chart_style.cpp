#include "charts/chart_style.hpp"

#include <iterator>

namespace {

struct CurveStyle {
    const char* colour;
    int pointType;
    int dashType;
    const char* width = "2";
};
// The first styles, in roster order: the reference, euler, heun, midpoint,
// rk4, three rk45, adams-bashforth, two Newton, two implicit, then the
// production families dopri5, cash-karp54, fehlberg78, bulirsch-stoer,
// rosenbrock4, radau5, cvode-bdf, cvode-adams, arkode-ark436l2sa; beyond
// them, styles are made from colours, point types and dashes in turn (105
// before one repeats), in thinner lines than the first.
constexpr CurveStyle curveStyles[] = {
    {"#000000", 7, 1},  {"#E69F00", 1, 1},  {"#56B4E9", 2, 1},  {"#009E73", 3, 1},  {"#0072B2", 4, 1},
    {"#D55E00", 5, 2},  {"#F4A582", 6, 2},  {"#8E2C00", 8, 2},  {"#CC79A7", 9, 3},  {"#8C6D1F", 10, 3},
    {"#6A3D9A", 11, 4}, {"#7F7F7F", 12, 4}, {"#1B7837", 13, 5}, {"#B2182B", 14, 1}, {"#2166AC", 15, 5},
    {"#E7298A", 1, 4},  {"#66A61E", 2, 5},  {"#1F1F1F", 3, 3},  {"#17BECF", 4, 2},  {"#BCBD22", 5, 3},
    {"#35978F", 6, 4},  {"#A6761D", 7, 5},
};
constexpr const char* moreColours[] = {"#E69F00", "#56B4E9", "#009E73", "#0072B2", "#D55E00", "#CC79A7", "#8C6D1F"};
constexpr int pointTypes = 15;
constexpr int dashTypes = 5;

CurveStyle curveStyle(std::size_t index)
{
    if (index < std::size(curveStyles)) {
        return curveStyles[index];
    }
    const std::size_t beyond = index - std::size(curveStyles);
    return {moreColours[beyond % std::size(moreColours)], static_cast<int>(beyond % pointTypes) + 1,
            static_cast<int>(beyond / std::size(moreColours) % dashTypes) + 1, "1.5"};
}

} // namespace

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string plotCommand(const std::vector<std::string>& entries)
{
    if (entries.empty()) {
        return "plot NaN notitle\n";
    }
    std::string command = "plot ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        command += (i == 0 ? "" : ", \\\n     ") + entries[i];
    }
    return command + "\n";
}

std::string methodLineStyle(std::size_t rosterIndex)
{
    const CurveStyle style = curveStyle(rosterIndex);
    return "lc rgb " + quoted(style.colour) + " lw " + style.width + " pt " + std::to_string(style.pointType) +
           " ps 1.4 dt " + std::to_string(style.dashType);
}

std::string methodLineOnly(std::size_t rosterIndex)
{
    const CurveStyle style = curveStyle(rosterIndex);
    return "lc rgb " + quoted(style.colour) + " lw " + style.width + " dt " + std::to_string(style.dashType);
}

std::string readableChartSetup()
{
    std::string text = "set term pngcairo size 1024,768 noenhanced font \"sans,11\"\n";
    text += "set grid xtics ytics lc \"#D9D9D9\"\n";
    // The legend below the plot, in columns, leaves the data the full width.
    // height 1: room between the key and the axis label above it, which gnuplot
    // otherwise lets touch the key's first row.
    text += "set key outside below center horizontal Left reverse maxcols 4 spacing 1.1 width 1 height 1\n";
    for (std::size_t g = 0; g < std::size(guideOrders); ++g) {
        text += "set style line " + std::to_string(guideLineStyle + g) + " lc rgb \"#999999\" lw 1.5 dt " +
                std::to_string(g + 2) + "\n";
    }
    return text;
}
