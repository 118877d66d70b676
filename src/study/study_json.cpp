/*
 * Turns finished studies into one JSON text. studyResultsJson writes the leading fields and calls
 * problemJson per study, which calls methodJson per method, which calls runJson per run; each
 * level returns a value that its caller places in its own. Keys come out in the order they are
 * assigned, because ordered_json keeps insertion order, so moving an assignment changes the text.
 */
#include "study/study_json.hpp"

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

// An absent value and a present one that is not finite both come out as null.
Json number(const std::optional<double>& value)
{
    return value ? number(*value) : Json(nullptr);
}

const char* errorStatus(const StudyRun& run)
{
    // The first match wins: a run that stopped early reads "stopped" even if another flag is set,
    // so the order of these tests decides the status.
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

Json runJson(const MethodStudy& method, const StudyRun& run, bool timed)
{
    Json out;
    if (method.stepping == Stepping::fixed) {
        out["h"] = run.h;
    } else {
        out["rtol"] = number(run.tolerance);
        out["atol"] = number(run.absoluteTolerance);
    }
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
    out["error_status"] = errorStatus(run);
    // The error is withheld unless the run was measured, whatever number run.error holds;
    // end_error depends only on being finite.
    out["error"] = run.measured() ? number(run.error) : Json(nullptr);
    out["end_error"] = number(run.endError);
    if (run.stop) {
        out["stop"] = {{"kind", std::string(run.stop->name())}, {"after", run.stop->after}, {"text", run.stop->text()}};
    } else {
        out["stop"] = nullptr;
    }
    out["seconds"] = timed ? Json(run.seconds) : Json(nullptr);
    return out;
}

Json methodJson(const MethodStudy& method, bool timed)
{
    Json out;
    out["name"] = method.name;
    out["stepping"] = method.stepping == Stepping::fixed ? "fixed" : "adaptive";
    out["production"] = method.production;
    out["stiff"] = method.stiff;
    // An order of 0 or less means there is none to state, hence null.
    out["expected_order"] = method.expectedOrder > 0 ? Json(method.expectedOrder) : Json(nullptr);
    if (method.order.slope) {
        out["observed_order"] = {
            {"order", *method.order.slope}, {"first_k", method.order.first}, {"last_k", method.order.last}};
    } else {
        out["observed_order"] = nullptr;
    }
    out["uses_dfdx"] = method.usesPartialDerivative;
    out["uses_dfdt"] = method.usesTimeDerivative;
    // Starting from an explicit array makes a method without runs come out as [] and not as null.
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
        // run.method and run.run must be valid positions in study.methods and method.runs. The
        // arrays above are written in the same order, so a script can use the printed run as an
        // index into that method's runs.
        const MethodStudy& method = study.methods[run.method];
        // Decade 3 gives error_below 0.001. The braced list of string-keyed pairs becomes a JSON
        // object.
        cheapest.push_back({{"error_below", std::pow(10.0, -run.decade)},
                            {"method", method.name},
                            {"run", run.run},
                            {"f_evaluations", method.runs[run.run].fEvaluations}});
    }
    out["cheapest"] = std::move(cheapest);
    return out;
}

} // namespace

std::string studyResultsJson(std::span<const ProblemStudy* const> studies)
{
    Json out;
    out["format"] = "compare-integrators results";
    out["version"] = resultsVersion;
    out["kind"] = "study";
    Json problems = Json::array();
    // The pointers are dereferenced directly, so none may be null.
    for (const ProblemStudy* study : studies) {
        problems.push_back(problemJson(*study));
    }
    out["problems"] = std::move(problems);
    return out.dump(1) + "\n";
}
