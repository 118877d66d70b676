#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The readable style of the charts the program designs (the study's, and the
// comparison's when methods or problems are chosen): 1024 × 768 PNG, names
// shown literally, a light grid, the legend below the plot, and each method
// of the roster its own colour, point type and dash pattern, the same in
// every chart; colour-blind-safe colours first.

// The gnuplot commands that set this style up, the line styles included.
std::string readableChartSetup();

// The line of the roster's method at rosterIndex, for a plot entry ("lc rgb
// ... lw 2 pt 4 ps 1.4 dt 1"): its own colour, point type and dash, for any
// number of methods.
std::string methodLineStyle(std::size_t rosterIndex);
// The same without points, for a curve drawn "with lines".
std::string methodLineOnly(std::size_t rosterIndex);

// The line styles of guides (slopes of order 1, 2, 4): faint, dashed.
inline constexpr std::size_t guideLineStyle = 21;
inline constexpr int guideOrders[] = {1, 2, 4};

// Text in double quotes for a script (names hold no quotes or backslashes).
std::string quoted(const std::string& text);

// A plot command of these entries, one per line; with none, one that draws
// nothing, so that gnuplot still writes the chart.
std::string plotCommand(const std::vector<std::string>& entries);
