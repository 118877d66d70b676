"""SciPy's stiff codes beside ours (bench/stiff_bench.cpp): solve_ivp with
Radau, BDF and LSODA on Van der Pol at mu = 1000 (examples/van-der-pol.toml)
and HIRES (examples/hires.toml), at rtol = atol = each tolerance given, with
f and the analytic Jacobian as Python functions (the usual way to call it; ours
get the same functions compiled). For each: the least CPU time of repeated
solves (process time, as ours is measured: the machine is shared), accepted steps, f evaluations, Jacobian evaluations, LU
decompositions, and the relative error at t_end against the published values
(the largest over the variables, as the example files measure it).

Arguments: seconds of solves each case gets at least (and at least two solves
where that is above 0; with 0, one solve), then problems and tolerances,
e.g. `1 van-der-pol hires 1e-6 1e-8`. One line per case, tab-separated:
problem, tolerance, method, seconds, steps, f evaluations, Jacobian
evaluations, LU decompositions, error."""
import math
import sys
import time

import numpy as np
from scipy.integrate import solve_ivp

MU = 1000.0


def van_der_pol(t, x):
    y, v = x
    return np.array([v, MU * (1 - y * y) * v - y])


def van_der_pol_jacobian(t, x):
    y, v = x
    return np.array([[0.0, 1.0], [-2 * MU * y * v - 1, MU * (1 - y * y)]])


def hires(t, y):
    return np.array([
        -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007,
        1.71 * y[0] - 8.75 * y[1],
        -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4],
        8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3],
        -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6],
        -280 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6],
        280 * y[5] * y[7] - 1.81 * y[6],
        -280 * y[5] * y[7] + 1.81 * y[6],
    ])


def hires_jacobian(t, y):
    j = np.zeros((8, 8))
    j[0, 0:3] = (-1.71, 0.43, 8.32)
    j[1, 0:2] = (1.71, -8.75)
    j[2, 2:5] = (-10.03, 0.43, 0.035)
    j[3, 1:4] = (8.32, 1.71, -1.12)
    j[4, 4:7] = (-1.745, 0.43, 0.43)
    j[5, 3:8] = (0.69, 1.71, -280 * y[7] - 0.43, 0.69, -280 * y[5])
    j[6, 5:8] = (280 * y[7], -1.81, 280 * y[5])
    j[7, 5:8] = (-280 * y[7], 1.81, -280 * y[5])
    return j


PROBLEMS = {
    "van-der-pol": (van_der_pol, van_der_pol_jacobian, (0.0, 2000.0), [2.0, 0.0],
                    [1.706167732170469, -8.928097010248125e-4]),
    "hires": (hires, hires_jacobian, (0.0, 321.8122), [1, 0, 0, 0, 0, 0, 0, 0.0057],
              [7.371312573325668e-4, 1.442485726316185e-4, 5.888729740967575e-5, 1.175651343283149e-3,
               2.386356198831331e-3, 6.238968252742796e-3, 2.849998395185769e-3, 2.850001604814231e-3]),
}

budget = float(sys.argv[1])
names = [a for a in sys.argv[2:] if a in PROBLEMS]
tolerances = [a for a in sys.argv[2:] if a not in PROBLEMS]
if not names or not tolerances:
    sys.exit("usage: scipy_stiff.py SECONDS PROBLEM... TOLERANCE...")
for name in names:
    f, jacobian, span, start, published = PROBLEMS[name]
    published = np.array(published)
    for text in tolerances:
        tolerance = float(text)
        for method in ("Radau", "BDF", "LSODA"):
            best = math.inf
            total = 0.0
            solves = 0
            while solves == 0 or (budget > 0 and (total < budget or solves < 2)):
                begun = time.process_time()
                solution = solve_ivp(f, span, start, method=method, rtol=tolerance, atol=tolerance, jac=jacobian)
                elapsed = time.process_time() - begun
                best = min(best, elapsed)
                total += elapsed
                solves += 1
            if solution.status != 0 or solution.t[-1] != span[1]:
                sys.exit(f"scipy_stiff.py: {method} on {name} at {text} did not reach t_end: {solution.message}")
            error = np.max(np.abs(solution.y[:, -1] - published) / np.abs(published))
            print(f"{name}\t{text}\t{method}\t{best:.6g}\t{len(solution.t) - 1}\t{solution.nfev}\t"
                  f"{solution.njev}\t{solution.nlu}\t{error:.3g}")
