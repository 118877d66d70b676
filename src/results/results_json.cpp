/*
 * Turns the results of a study or a comparison into one JSON text. Both entry points go through
 * fileOf, which writes the header and calls the problemJson overload for its result type; that one
 * descends to methods and runs, or straight to compared runs. Objects keep their keys in the order
 * of assignment, so moving a line here reorders the file. Keys that do not apply are mostly
 * written as null; h, rtol and atol can be left out instead.
 */
#include "results/results_json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

// JSON has no infinity or NaN: a number that is not finite is null, and the
// run's error_status or stop says why.
Json number(double value)
{
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// An empty optional and a value that is not finite both come out as null, so the number alone does
// not tell them apart.
Json number(const std::optional<double>& value)
{
    return value ? number(*value) : Json(nullptr);
}

// The order of the tests is the precedence: a run that stopped early reads "stopped" even if it is
// also below the truth.
const char* errorStatus(const StudyRun& run)
{
    if (run.stop) {
        return "stopped";
    }
    if (run.belowTruth) {
        return "below truth";
    }
    if (run.noStateMeasured) {
        return "nothing measured";
    }
    return "measured";
}

Json stopJson(const std::optional<EarlyStop>& stop)
{
    if (!stop) {
        return nullptr;
    }
    // Each inner pair starts with a string, which makes nlohmann build an object and not an array
    // of arrays.
    return {{"kind", std::string(stop->name())}, {"after", stop->after}, {"text", stop->text()}};
}

const char* steppingName(Stepping stepping)
{
    switch (stepping) {
    case Stepping::reference:
        return "reference";
    case Stepping::fixed:
        return "fixed";
    case Stepping::adaptive:
        // Leaves the switch for the final return, so that every path returns a name.
        break;
    }
    return "adaptive";
}

// A run's counts: a study's run and a comparison's summary name them alike.
template <class Run>
void putCounts(Json& out, const Run& run)
{
    // Both run types must have fields of these names. The keys land wherever the caller has got to
    // in its object.
    out["steps"] = run.steps;
    out["f_evaluations"] = run.fEvaluations;
    out["dfdx_evaluations"] = run.dfdxEvaluations;
    out["dfdt_evaluations"] = run.dfdtEvaluations;
    out["rejected_steps"] = run.rejectedSteps;
    out["lu_decompositions"] = run.luDecompositions;
    out["complex_decompositions"] = run.complexDecompositions;
    out["newton_iterations"] = run.newtonIterations;
    out["newton_failures"] = run.newtonFailures;
    out["unsolved_steps"] = run.unsolvedSteps;
}

// A fixed-step run is identified by its h, any other by its tolerances. The error is null unless
// run.measured() holds, while end_error is written regardless of it.
Json runJson(const MethodStudy& method, const StudyRun& run, bool timed)
{
    Json out;
    if (method.stepping == Stepping::fixed) {
        out["h"] = run.h;
    } else {
        out["rtol"] = number(run.tolerance);
        out["atol"] = number(run.absoluteTolerance);
    }
    putCounts(out, run);
    out["error_status"] = errorStatus(run);
    out["error"] = run.measured() ? number(run.error) : Json(nullptr);
    out["end_error"] = number(run.endError);
    out["stop"] = stopJson(run.stop);
    out["seconds"] = timed ? Json(run.seconds) : Json(nullptr);
    return out;
}

Json methodJson(const MethodStudy& method, bool timed)
{
    Json out;
    out["name"] = method.name;
    out["stepping"] = steppingName(method.stepping);
    out["production"] = method.production;
    out["stiff"] = method.stiff;
    // An order of 0 or less means there is none to expect, and becomes null.
    out["expected_order"] = method.expectedOrder > 0 ? Json(method.expectedOrder) : Json(nullptr);
    if (method.order.slope) {
        out["observed_order"] = {
            {"order", *method.order.slope}, {"first_k", method.order.first}, {"last_k", method.order.last}};
    } else {
        out["observed_order"] = nullptr;
    }
    out["uses_dfdx"] = method.usesPartialDerivative;
    out["uses_dfdt"] = method.usesTimeDerivative;
    // Made an array from the start, so that a method without runs gives [] and not null.
    Json runs = Json::array();
    for (const StudyRun& run : method.runs) {
        runs.push_back(runJson(method, run, timed));
    }
    out["runs"] = std::move(runs);
    return out;
}

Json problemJson(const ProblemStudy& study)
{
    Json out;
    out["name"] = study.name;
    out["variables"] = study.variables;
    out["start"] = study.start;
    out["t0"] = study.t0;
    out["t_end"] = study.tn;
    out["dt"] = study.dt;
    out["error_measure"] = errorMeasureName(study.measure);
    out["truth"] = {{"description", study.truth},
                    {"estimated_error", number(study.truthError)},
                    {"reach", number(study.truthReach)},
                    {"end_only", study.endOnly},
                    {"end_reference_distance", number(study.endReferenceDistance)}};
    out["timed"] = study.timed;
    Json methods = Json::array();
    for (const MethodStudy& method : study.methods) {
        methods.push_back(methodJson(method, study.timed));
    }
    out["methods"] = std::move(methods);
    Json cheapest = Json::array();
    for (const CheapestRun& run : study.cheapest) {
        // Both indexes must be in range: method into study.methods, run into that method's runs.
        // As runs are written in order with none skipped, the same index finds the run in the
        // file. A decade of 3 gives error_below = 0.001.
        const MethodStudy& method = study.methods[run.method];
        cheapest.push_back({{"error_below", std::pow(10.0, -run.decade)},
                            {"method", method.name},
                            {"run", run.run},
                            {"f_evaluations", method.runs[run.run].fEvaluations}});
    }
    out["cheapest"] = std::move(cheapest);
    return out;
}

// Unlike a study's run, a fixed-step one takes h from the comparison's dt and has rtol and atol
// keys as well.
Json comparedJson(const ComparisonResult& result, const ComparedRun& compared)
{
    const MethodRun& run = compared.run;
    const RunSummary& s = run.summary;
    Json out;
    out["name"] = run.name;
    out["stepping"] = steppingName(run.capabilities.stepping);
    out["stiff"] = run.capabilities.stiff;
    out["order"] = run.capabilities.order > 0 ? Json(run.capabilities.order) : Json(nullptr);
    if (run.capabilities.stepping == Stepping::fixed) {
        out["h"] = result.dt;
    }
    out["rtol"] = number(compared.rtol);
    out["atol"] = number(compared.atol);
    putCounts(out, s);
    out["last_t"] = run.t;
    // A run without a step ends on the start value: no error of its own.
    out["last_error"] = s.steps > 0 ? number(compared.lastError) : Json(nullptr);
    // Needs a measured error as well as a step; without one, the summary's largest error says
    // nothing about the run.
    out["largest_error"] = s.steps > 0 && s.measuredErrors > 0 ? number(s.largestError) : Json(nullptr);
    out["end_values_error"] = number(compared.endValuesError);
    out["stop"] = stopJson(s.stop);
    out["value_log"] = run.valueLog;
    out["error_log"] = run.errorLog;
    return out;
}

Json problemJson(const ComparisonResult& result)
{
    Json out;
    out["name"] = result.name;
    out["variables"] = result.variables;
    // Copied into a std::vector, which nlohmann writes as a plain array of numbers.
    out["start"] = std::vector<double>(result.start.begin(), result.start.end());
    out["t0"] = result.t0;
    out["t_end"] = result.tn;
    out["dt"] = result.dt;
    out["error_measure"] = errorMeasureName(result.measure);
    if (result.truth) {
        out["truth"] = {{"description", *result.truth},
                        {"resolution", result.truthResolution},
                        {"reach", number(result.truthReach)}};
    } else {
        out["truth"] = nullptr;
    }
    out["end_values"] = result.endValues ? Json(std::vector<double>(result.endValues->begin(), result.endValues->end()))
                                         : Json(nullptr);
    Json runs = Json::array();
    for (const ComparedRun& compared : result.runs) {
        runs.push_back(comparedJson(result, compared));
    }
    out["runs"] = std::move(runs);
    return out;
}

template <class Result>
std::string fileOf(std::span<const Result* const> results, const char* kind)
{
    Json out;
    out["format"] = "compare-integrators results";
    out["version"] = resultsVersion;
    out["kind"] = kind;
    Json problems = Json::array();
    for (const Result* result : results) {
        // The pointers are dereferenced unchecked, so none may be null.
        problems.push_back(problemJson(*result));
    }
    out["problems"] = std::move(problems);
    // Indents by one space per level. With its default settings dump throws if a string is not
    // valid UTF-8.
    return out.dump(1) + "\n";
}

} // namespace

std::string resultsJson(std::span<const ProblemStudy* const> studies)
{
    return fileOf(studies, "study");
}

std::string resultsJson(std::span<const ComparisonResult* const> comparisons)
{
    return fileOf(comparisons, "comparison");
}
