#pragma once

#include "integration/integrator.hpp"
#include "problems/problem.hpp"

#include <filesystem>
#include <string>
#include <vector>

// A fresh temporary directory that is the working directory for the fixture's
// lifetime, so that runs write their logs into it; removed afterwards.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return directory; }

private:
    std::filesystem::path directory;
    std::filesystem::path previous;
};

std::string readFile(const std::filesystem::path& file);
std::vector<std::string> readLines(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& text);

// "%.40f" as the C library writes it: the reference the logs are held to.
std::string fixed40(double value);

// The two numbers of one log line, parsed back.
struct LogLine {
    double first;
    double second;
};
LogLine parseLogLine(const std::string& line);

struct ProgramResult {
    int exitStatus;
    std::string standardOutput;
    std::string standardError;
};

// Runs the real program in directory with the given PATH.
ProgramResult runProgram(const std::filesystem::path& directory, const std::string& searchPath);

// A problem given by its constants and by plain functions, for the tests' own cases.
class TableProblem : public Problem {
public:
    using Function = double (*)(double x, double t);
    using Solution = double (*)(double t);

    TableProblem(std::string name, Function f, Function dfdx, Solution solution,
                 double x0, double t0, double tn, double dt)
        : problemName(std::move(name)), f(f), dfdx(dfdx), solution(solution),
          start(x0), startTime(t0), endTime(tn), step(dt) {}

    std::string name() const override { return problemName; }
    double x(double t) const override { return solution(t); }
    double dxdt(double x, double t) const override { ++fEvaluations; return f(x, t); }
    double ddx_dxdt(double x, double t) const override { return dfdx(x, t); }
    double ddx_dtt(double, double) const override { return 0.0; }
    double x0() const override { return start; }
    double t0() const override { return startTime; }
    double tn() const override { return endTime; }
    double dt() const override { return step; }

    mutable long fEvaluations = 0;

private:
    std::string problemName;
    Function f;
    Function dfdx;
    Solution solution;
    double start;
    double startTime;
    double endTime;
    double step;
};

// Takes one step of integrator from (x, t) with step dt on problem.
void stepOnce(Integrator& integrator, const Problem& problem, double x, double t, double dt);
