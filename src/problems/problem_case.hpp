#pragma once

#include "problems/initial_value_problem.hpp"
#include "problems/state.hpp"
#include "truth/numerical_truth.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// A problem as a run takes it: the problem, its f in extended precision for
// a numerical truth, and the numerical truth that is its reference x(t) where
// it has no solution of its own (a problem from a file without one).
struct ProblemCase {
    const InitialValueProblem* problem = nullptr;
    // The equation, for a person: "x' = x · cos t".
    std::string equation;
    ExtendedRightHandSide extendedRightHandSide;
    std::shared_ptr<const NumericalTruth> truthAsReference;
    // atol / rtol for the production integrators, where the problem sets it.
    std::optional<double> toleranceRatio = std::nullopt;
    // A system's f in extended precision, for its numerical truth.
    ExtendedSystem extendedSystem = nullptr;
    // f in quad precision (one variable's, a system's), for a truth that
    // needs more digits; and a system's ∂f/∂x in extended precision, for a
    // stiff one. Where missing, the truth does without.
    QuadRightHandSide quadRightHandSide = nullptr;
    QuadSystem quadSystem = nullptr;
    ExtendedJacobian extendedJacobian = nullptr;
    // Values at tn known from elsewhere (a published table): the end errors
    // are measured against them too, and the truth is checked against them.
    std::optional<State> endReference = std::nullopt;
    // The variables of the phase-plane chart, by index: the first two unless
    // the problem names a pair.
    std::optional<std::array<std::size_t, 2>> phase = std::nullopt;
    // Whether the charts draw time on a log axis, where the problem says
    // (a reaction over [0, 1e11] does); otherwise decided from its interval.
    std::optional<bool> logTime = std::nullopt;
};

// A numerical truth's setup for the problem: its start and interval, and
// times up to two steps past its end, where a run's last state may lie; f in
// quad precision where given.
NumericalTruth::Setup truthSetup(const InitialValueProblem& problem, ExtendedRightHandSide extendedRightHandSide,
                                 QuadRightHandSide quad = nullptr);

// The same for a system (any problem, through its state functions): f from
// extendedSystem, or where none is given, the problem's f in double, widened;
// ∂f/∂x from jacobian, or where none is given, the problem's in double,
// widened; f in quad precision where given.
NumericalTruth::SystemSetup systemTruthSetup(const InitialValueProblem& problem, ExtendedSystem extendedSystem,
                                             QuadSystem quad = nullptr, ExtendedJacobian jacobian = nullptr);

// How far the values given at tn (endReference) lie from x_true there: the
// numerical truth where the case has one and it reaches tn, else the
// problem's reference; in the problem's error measure, relative to the given
// values. Nothing where either has no value at tn.
std::optional<double> endReferenceDistance(const ProblemCase& problemCase);
