"""SciPy's solve_ivp on the problem of production_bench (x' = cos t - (x - sin t)
on [0, 20], x(0) = 0, solution sin t) at rtol = atol = 1e-8, with RK45 (a
Dormand-Prince 5(4) pair, as our dopri5) and DOP853: the least time of
repeated solves, f evaluations, and the largest error at the states it took.
One line per method, tab-separated: method, seconds, f evaluations, error.
Its argument, if any, is how many seconds of solves each method gets (default 1;
scripts/bench --quick gives it a twentieth)."""
import math
import sys
import time

from scipy.integrate import solve_ivp


def f(t, x):
    return [math.cos(t) - (x[0] - math.sin(t))]


budget = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
for method in ("RK45", "DOP853"):
    best = math.inf
    total = 0.0
    while total < budget or best == math.inf:
        start = time.perf_counter()
        solution = solve_ivp(f, (0.0, 20.0), [0.0], method=method, rtol=1e-8, atol=1e-8, first_step=0.5)
        elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        total += elapsed
    error = max(abs(x - math.sin(t)) for t, x in zip(solution.t, solution.y[0]))
    print(f"{method}\t{best:.6g}\t{solution.nfev}\t{error:.3g}")
