/*
 * Puts an early stop into words, a short label from name() and a full explanation from text(). The
 * kind decides which other fields are read. In each switch one kind breaks to the return at the
 * end, so every path returns text without a default case.
 */
#include "integration/run_summary.hpp"

#include "base/number_text.hpp"

#include <cmath>

std::string_view EarlyStop::name() const
{
    switch (kind) {
    case Kind::blewUp:
        return "blew up";
    case Kind::stalled:
        return "stalled";
    case Kind::tooManySteps:
        return "took too many steps";
    case Kind::gaveUp:
        return "gave up";
    case Kind::derivativeNotFinite:
        break;
    }
    return "derivative not finite";
}

std::string EarlyStop::text() const
{
    switch (kind) {
    case Kind::blewUp:
        // A finite value means the time was what failed: nextValue = 2 with nextTime = inf gives
        // "at t = inf", whereas nextValue = inf names the variable.
        return "blew up after t = " + roundTripText(after) + ": its next state was " +
               (std::isfinite(nextValue) ? "at t = " + roundTripText(nextTime) : variable + " = " + roundTripText(nextValue));
    case Kind::stalled:
        return "made no progress after t = " + roundTripText(after) + ": its step did not advance t";
    case Kind::derivativeNotFinite:
        return "found " + std::string(derivative) + " = " + roundTripText(nextValue) + " at t = " +
               roundTripText(nextTime) + ", " + derivativeAt + ", where its step needs it finite";
    case Kind::gaveUp:
        return "gave up after t = " + roundTripText(after) + ": " + reason;
    case Kind::tooManySteps:
        break;
    }
    return "took too many steps by t = " + roundTripText(after) + ": " + numberText(stepsPerStepLimit) +
           " times as many as steps of dt would take over its interval, the most a run may take";
}
