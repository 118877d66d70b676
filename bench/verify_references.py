#!/usr/bin/env python3
"""Recomputes the state at t_end of every system of ODEs in examples/*.toml (or
in the files named), in mpmath arithmetic and independently of the program, and
checks each file's reference values and closed-form solutions against it.

The equations are taken from the file as written: every f, solution and
jacobian is translated token by token (^ becomes **, the functions become
mpmath's) and evaluated in mp arithmetic. Numbers are read as the program
reads them, as doubles; a few problems are also read another way (below) to
show how much their data matter.

Every problem is integrated by a 7-stage Radau IIA collocation method (order
13, L-stable, so stiff problems too), its stage equations solved by simplified
Newton to far below the tolerance, each step checked by step doubling: at
rtol 1e-24 and again at 1e-18. Their distance bounds the error of the first,
and is printed. A problem that is not stiff is also integrated by mpmath's own
Taylor-series solver (odefun), a method that shares nothing with the first.

A reference passes when it is within THRESHOLD of the recomputed value,
relative or absolute as the problem's error key says, and the recomputed
value is itself known to a hundredth of that. A written jacobian must agree
with central differences of f, and a solution with the integration.

    python3 bench/verify_references.py [FILE.toml ...]

Exit status: 0 when everything checked agrees, 1 when something does not (or
could not be computed to the accuracy needed), 2 for an unreadable file.
"""

import glob
import math
import os
import re
import sys
import time
import tomllib

from mpmath import mp, mpf, mpc

mp.dps = 40

THRESHOLD = mpf("1e-12")
TIGHT_RTOL = mpf("1e-24")
LOOSE_RTOL = mpf("1e-18")
STAGES = 7
# Below this many radians of its fastest eigenvalue over the whole interval,
# a problem is not stiff and odefun's Taylor series get there in seconds.
TAYLOR_STIFFNESS_LIMIT = 2000

# Other readings of a problem, shown beside the reference but not judged:
# Lorenz's b is written as the double nearest 8/3, and Arenstorf's data are
# given to 30 digits, more than a double holds.
VARIANTS = {
    "lorenz": [("b = 8/3 exactly", {"constants": {"b": "8/3"}})],
    "arenstorf": [("every number as written, in decimal", {"decimal": True})],
}

ALLOWED_KEYS = {"name", "variables", "f", "x0", "t0", "t_end", "dt", "jacobian", "solution",
                "reference", "error", "phase", "constants", "atol_ratio"}
FUNCTIONS = ("sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "exp", "log",
             "sqrt", "cbrt", "abs")
NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")
PROBLEM_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]{0,63}\Z")
TOKEN = re.compile(r"\s*(?:(?P<number>(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)"
                   r"|(?P<name>[A-Za-z][A-Za-z0-9_]*)|(?P<op>[-+*/^(),]))")


class FileError(Exception):
    pass


def real_cbrt(x):
    # mpmath's cbrt is the principal complex root; the program's is real.
    return -mp.cbrt(-x) if x < 0 else mp.cbrt(x)


MATH = {"sin": mp.sin, "cos": mp.cos, "tan": mp.tan, "asin": mp.asin, "acos": mp.acos,
        "atan": mp.atan, "sinh": mp.sinh, "cosh": mp.cosh, "tanh": mp.tanh, "exp": mp.exp,
        "log": mp.log, "sqrt": mp.sqrt, "cbrt": real_cbrt, "abs": abs}


def number(text, decimal):
    """A number of the file: the double the program reads, or the decimal as written."""
    return mpf(text) if decimal else mpf(float(text))


def translate(expression, names, decimal, where):
    """Python source for an expression, and the numbers it refers to as _k[i]."""
    pieces, numbers, position = [], [], 0
    expression = expression.rstrip()
    while position < len(expression):
        match = TOKEN.match(expression, position)
        if not match:
            raise FileError(f"{where}: cannot read {expression[position:]!r}")
        position = match.end()
        if match["number"]:
            pieces.append(f"_k[{len(numbers)}]")
            numbers.append(number(match["number"], decimal))
        elif match["name"]:
            word = match["name"]
            if word in FUNCTIONS:
                pieces.append(f"_f_{word}")
            elif word == "pi":
                pieces.append("_pi")
            elif word == "e":
                pieces.append("_e")
            elif word in names:
                pieces.append(names[word])
            else:
                raise FileError(f"{where}: unknown name {word!r}")
        else:
            pieces.append("**" if match["op"] == "^" else match["op"])
    return " ".join(pieces), numbers


def compile_vector(expressions, variables, constants, decimal, where):
    """fn(t, y) -> [values] for a list of expressions in t, the variables and constants."""
    names = {"t": "t"}
    names.update({c: f"_c[{c!r}]" for c in constants})
    names.update({v: f"y[{i}]" for i, v in enumerate(variables)})
    sources, numbers = [], []
    for i, text in enumerate(expressions):
        if not isinstance(text, str):
            raise FileError(f"{where}[{i}] must be a string")
        source, own = translate(text, names, decimal, f"{where}[{i}]")
        # Renumber this expression's numbers after the ones before it.
        source = re.sub(r"_k\[(\d+)\]", lambda m: f"_k[{int(m[1]) + len(numbers)}]", source)
        numbers += own
        sources.append(f"({source})")
    scope = {"_k": numbers, "_c": constants, "_pi": mp.pi, "_e": mp.e}
    scope.update({f"_f_{name}": fn for name, fn in MATH.items()})
    try:
        return eval(f"lambda t, y: [{', '.join(sources)}]", scope)
    except SyntaxError as error:
        raise FileError(f"{where}: not an expression ({error.msg})") from None


class Problem:
    def __init__(self, table, path, decimal=False, constants_override=None):
        self.path = path
        self.name = table.get("name", "?")
        where = f"{path}: problem {self.name!r}"
        unknown = set(table) - ALLOWED_KEYS
        if unknown:
            raise FileError(f"{where}: keys not allowed: {', '.join(sorted(unknown))}")
        if not PROBLEM_NAME.match(self.name):
            raise FileError(f"{where}: not an allowed problem name")
        self.variables = table["variables"]
        n = len(self.variables)
        reserved = {"t", "pi", "e", *FUNCTIONS}
        constants = {}
        for key, value in table.get("constants", {}).items():
            if not NAME.match(key) or key in reserved:
                raise FileError(f"{where}: constant name {key!r} not allowed")
            constants[key] = self.read(value, decimal)
        for key, text in (constants_override or {}).items():
            numerator, _, denominator = text.partition("/")
            constants[key] = mpf(numerator) / (mpf(denominator) if denominator else 1)
        for v in self.variables:
            if not NAME.match(v) or v in reserved or v in constants:
                raise FileError(f"{where}: variable name {v!r} not allowed")
        if len(set(self.variables)) != n:
            raise FileError(f"{where}: a variable is named twice")
        for key in ("f", "x0", "solution", "reference", "jacobian"):
            if key in table and len(table[key]) != n:
                raise FileError(f"{where}: {key} must have {n} entries, one per variable")
        self.constants = constants
        self.f = compile_vector(table["f"], self.variables, constants, decimal, f"{where}: f")
        self.x0 = [self.read(v, decimal) for v in table["x0"]]
        self.t0 = self.read(table["t0"], decimal)
        self.t_end = self.read(table["t_end"], decimal)
        self.dt = self.read(table["dt"], decimal)
        if not (self.t_end > self.t0 and self.dt > 0):
            raise FileError(f"{where}: needs t_end > t0 and dt > 0")
        self.error = table.get("error", "absolute")
        if self.error not in ("absolute", "relative"):
            raise FileError(f"{where}: error must be \"absolute\" or \"relative\"")
        self.reference = [self.read(v, decimal) for v in table["reference"]] if "reference" in table else None
        self.solution = (compile_vector(table["solution"], [], constants, decimal, f"{where}: solution")
                         if "solution" in table else None)
        self.jacobian = None
        if "jacobian" in table:
            rows = table["jacobian"]
            if any(len(row) != n for row in rows):
                raise FileError(f"{where}: every jacobian row must have {n} entries")
            self.jacobian = [compile_vector(row, self.variables, constants, decimal, f"{where}: jacobian[{i}]")
                             for i, row in enumerate(rows)]
        phase = table.get("phase")
        if phase is not None and (len(phase) != 2 or any(v not in self.variables for v in phase)):
            raise FileError(f"{where}: phase must name two of the variables")

    @staticmethod
    def read(value, decimal):
        if isinstance(value, bool) or not isinstance(value, (int, float, str)):
            raise FileError(f"not a number: {value!r}")
        if isinstance(value, str):  # a float read as its text (decimal reading)
            return number(value, decimal)
        return mpf(value)


def read_problems(path, decimal=False, overrides=None):
    with open(path, "rb") as stream:
        # Floats come as their text, so that they can be read either way.
        document = tomllib.load(stream, parse_float=str)
    tables = document.get("problem", [])
    return [(table, Problem(table, path, decimal, overrides)) for table in tables if "variables" in table]


# ---- linear algebra on lists ------------------------------------------------

def lu_factor(matrix):
    """Partial-pivot LU of a square list of lists (copied), for lu_solve."""
    a = [row[:] for row in matrix]
    n = len(a)
    order = list(range(n))
    for k in range(n):
        pivot = max(range(k, n), key=lambda i: abs(a[i][k]))
        if a[pivot][k] == 0:
            raise ZeroDivisionError("singular matrix")
        a[k], a[pivot] = a[pivot], a[k]
        order[k], order[pivot] = order[pivot], order[k]
        inverse = 1 / a[k][k]
        for i in range(k + 1, n):
            factor = a[i][k] * inverse
            if factor:
                a[i][k] = factor
                row_i, row_k = a[i], a[k]
                for j in range(k + 1, n):
                    row_i[j] -= factor * row_k[j]
            else:
                a[i][k] = factor
    return a, order


def lu_solve(lu, b):
    a, order = lu
    n = len(a)
    x = [b[i] for i in order]
    for i in range(n):
        row = a[i]
        x[i] -= sum((row[j] * x[j] for j in range(i)), 0)
    for i in reversed(range(n)):
        row = a[i]
        x[i] = (x[i] - sum((row[j] * x[j] for j in range(i + 1, n)), 0)) / row[i]
    return x


def finite_difference_jacobian(f, t, y):
    """Central differences: at 40 digits, good to about 20, plenty for Newton
    and for checking a written jacobian."""
    n = len(y)
    columns = []
    for j in range(n):
        step = mpf("1e-18") * max(abs(y[j]), mpf("1e-6"))
        up = list(y)
        down = list(y)
        up[j] += step
        down[j] -= step
        fu, fd = f(t, up), f(t, down)
        columns.append([(fu[i] - fd[i]) / (2 * step) for i in range(n)])
    return [[columns[j][i] for j in range(n)] for i in range(n)]


# ---- Radau IIA ---------------------------------------------------------------

def poly_mul(p, q):
    out = [mpf(0)] * (len(p) + len(q) - 1)
    for i, a in enumerate(p):
        for j, b in enumerate(q):
            out[i + j] += a * b
    return out


class RadauIIA:
    """The s-stage Radau IIA method: order 2s - 1, stiffly accurate, L-stable.
    Its nodes are the zeros of d^(s-1)/dx^(s-1) [x^(s-1) (x - 1)^s]; a_ij is
    the integral from 0 to c_i of the j-th Lagrange polynomial. A = T diag(l) T^-1
    splits each Newton system into s systems of the size of the problem."""

    def __init__(self, s):
        self.s = s
        self.order = 2 * s - 1
        with mp.extradps(30):
            # Coefficients in ascending powers.
            p = [mpf(1)]
            for _ in range(s - 1):
                p = poly_mul(p, [mpf(0), mpf(1)])
            for _ in range(s):
                p = poly_mul(p, [mpf(-1), mpf(1)])
            for _ in range(s - 1):
                p = [k * p[k] for k in range(1, len(p))]
            roots = mp.polyroots(list(reversed(p)), maxsteps=500, extraprec=400)
            c = sorted(mp.re(r) for r in roots)
            c[-1] = mpf(1)
            a = [[mpf(0)] * s for _ in range(s)]
            for j in range(s):
                basis = [mpf(1)]
                for k in range(s):
                    if k != j:
                        basis = poly_mul(basis, [-c[k] / (c[j] - c[k]), 1 / (c[j] - c[k])])
                integral = [mpf(0)] + [basis[k] / (k + 1) for k in range(len(basis))]
                for i in range(s):
                    a[i][j] = mp.polyval(list(reversed(integral)), c[i])
            values, vectors = mp.eig(mp.matrix(a))
            inverse = mp.inverse(vectors)
            check = mp.mnorm(vectors * mp.diag(values) * inverse - mp.matrix(a), 1)
            assert check < mpf(10) ** (-mp.dps + 10), check
        self.c = [+x for x in c]
        self.a = [[+x for x in row] for row in a]
        self.lam = [mpc(values[k]) for k in range(s)]
        self.T = [[mpc(vectors[i, k]) for k in range(s)] for i in range(s)]
        self.Tinv = [[mpc(inverse[i, k]) for k in range(s)] for i in range(s)]


class NewtonFailure(Exception):
    pass


class Integration:
    def __init__(self, problem, rtol, method, observe=None):
        self.problem = problem
        self.rtol = rtol
        self.atol = rtol * mpf("1e-12") * max([abs(v) for v in problem.x0] + [mpf(1)])
        self.method = method
        self.observe = observe
        self.steps = self.rejected = self.newton_failures = 0

    def factor(self, jacobian, h):
        n = len(jacobian)
        factors = []
        for lam in self.method.lam:
            hl = h * lam
            matrix = [[(1 if i == j else 0) - hl * jacobian[i][j] for j in range(n)] for i in range(n)]
            factors.append(lu_factor(matrix))
        return factors

    def step(self, t, y, h, factors):
        """One Radau step: y at t + h, or NewtonFailure."""
        m, f = self.method, self.problem.f
        s, n = m.s, len(y)
        z = [[mpf(0)] * n for _ in range(s)]
        previous = None
        for _ in range(40):
            slopes = [f(t + m.c[j] * h, [y[i] + z[j][i] for i in range(n)]) for j in range(s)]
            residual = [[z[j][i] - h * sum(m.a[j][k] * slopes[k][i] for k in range(s)) for i in range(n)]
                        for j in range(s)]
            corrections = []
            for k in range(s):
                right = [-sum(m.Tinv[k][j] * residual[j][i] for j in range(s)) for i in range(n)]
                corrections.append(lu_solve(factors[k], right))
            size = mpf(0)
            for j in range(s):
                for i in range(n):
                    delta = sum(m.T[j][k] * corrections[k][i] for k in range(s)).real
                    z[j][i] += delta
                    scale = self.atol + self.rtol * max(abs(y[i]), abs(y[i] + z[s - 1][i]))
                    size = max(size, abs(delta) / scale)
            if not mp.isfinite(size):
                raise NewtonFailure()
            if size <= mpf("1e-6"):
                return [y[i] + z[s - 1][i] for i in range(n)]
            if previous is not None:
                rate = size / previous
                if rate >= mpf("0.9"):
                    raise NewtonFailure()
                if rate / (1 - rate) * size <= mpf("1e-6"):
                    return [y[i] + z[s - 1][i] for i in range(n)]
            previous = size
        raise NewtonFailure()

    def run(self):
        p = self.problem
        t, y = p.t0, list(p.x0)
        span = p.t_end - p.t0
        jacobian = finite_difference_jacobian(p.f, t, y)
        spread = max(sum(abs(v) for v in row) for row in jacobian)
        h = min(span, 1 / spread if spread else span) * mpf("1e-4")
        exponent = mpf(1) / (self.method.order + 1)
        doubling = 2 ** self.method.order - 1
        while t < p.t_end:
            last = t + h >= p.t_end
            if last:
                h = p.t_end - t
            if self.observe:
                self.observe(t, y, jacobian)
            try:
                whole = self.step(t, y, h, self.factor(jacobian, h))
                half_factors = self.factor(jacobian, h / 2)
                middle = self.step(t, y, h / 2, half_factors)
                both = self.step(t + h / 2, middle, h / 2, half_factors)
            except (NewtonFailure, ZeroDivisionError):
                self.newton_failures += 1
                h /= 4
                if h < span * mpf("1e-30"):
                    raise RuntimeError(f"{p.name}: step size underflow at t = {mp.nstr(t, 8)}")
                continue
            error = max(abs(both[i] - whole[i]) / doubling
                        / (self.atol + self.rtol * max(abs(y[i]), abs(both[i]))) for i in range(len(y)))
            if error <= 1:
                t = p.t_end if last else t + h
                y = both
                self.steps += 1
                jacobian = finite_difference_jacobian(p.f, t, y)
            else:
                self.rejected += 1
            h *= min(mpf(4), max(mpf("0.2"), mpf("0.9") * (1 / max(error, mpf("1e-30"))) ** exponent))
        if self.observe:
            self.observe(t, y, jacobian)
        return y


# ---- reports -----------------------------------------------------------------

def text(x, digits=17):
    return mp.nstr(x, digits, min_fixed=-4, max_fixed=6, strip_zeros=False)


def short(x):
    return "0" if x == 0 else mp.nstr(x, 2, min_fixed=0, max_fixed=0)


def difference(reference, value, kind):
    gap = abs(reference - value)
    if kind == "relative":
        return gap / abs(value) if value else (mpf(0) if gap == 0 else mp.inf)
    return gap


class Stiffness:
    """What the Jacobian's eigenvalues and f do along the solution, sampled at
    up to about 200 accepted steps, for choosing tolerances and dt."""

    def __init__(self, problem):
        self.problem = problem
        self.samples = []
        self.largest_f = [mpf(0)] * len(problem.variables)
        self.count = 0

    def __call__(self, t, y, jacobian):
        slope = self.problem.f(t, y)
        self.largest_f = [max(a, abs(b)) for a, b in zip(self.largest_f, slope)]
        self.count += 1
        self.samples.append((t, y, jacobian))

    def eigenvalues(self, jacobian):
        with mp.workdps(20):
            values = mp.eig(mp.matrix(jacobian), left=False, right=False)
        return [mpc(v) for v in values]

    def report(self):
        every = max(1, len(self.samples) // 200)
        chosen = self.samples[::every] + [self.samples[-1]]
        first = self.eigenvalues(chosen[0][2])
        last = self.eigenvalues(chosen[-1][2])
        lowest, at = mpf(0), chosen[0][0]
        radius = mpf(0)
        for t, _, jacobian in chosen:
            values = self.eigenvalues(jacobian)
            low = min(v.real for v in values)
            if low < lowest:
                lowest, at = low, t
            radius = max(radius, max(abs(v) for v in values))
        self.radius = radius

        def listing(values):
            return ", ".join(mp.nstr(v.real, 4) + (f"{float(v.imag):+.3g}i" if abs(v.imag) > 1e-12 * abs(v) else "")
                             for v in sorted(values, key=lambda v: (float(v.real), float(v.imag))))
        span = self.problem.t_end - self.problem.t0
        lines = [
            f"  largest |f_i| on the run: " + ", ".join(f"{v} {short(m)}" for v, m in
                                                      zip(self.problem.variables, self.largest_f)),
            f"  eigenvalues of df/dx at t0: {listing(first)}",
            f"  eigenvalues of df/dx at t_end: {listing(last)}",
            f"  most negative real part on the run: {short(lowest)} at t = {short(at)};"
            f" largest |eigenvalue| {short(radius)}, times the interval {short(radius * span)}",
        ]
        return lines


def check_jacobian(problem, samples):
    """Largest distance of the written jacobian from central differences of f,
    relative to the largest entry of the Jacobian at that point."""
    worst = mpf(0)
    every = max(1, len(samples) // 50)
    for t, y, numeric in samples[::every] + [samples[-1]]:
        written = [row(t, y) for row in problem.jacobian]
        size = max(abs(v) for row in numeric for v in row) or mpf(1)
        worst = max(worst, max(abs(written[i][j] - numeric[i][j]) for i in range(len(y))
                               for j in range(len(y))) / size)
    return worst


def taylor(problem):
    solution = mp.odefun(problem.f, problem.t0, list(problem.x0))
    return list(solution(problem.t_end))


def verify(table, problem, path):
    """Prints the report of one problem; returns whether everything agreed."""
    agreed = True
    print(f"== {problem.name} ({os.path.relpath(path)}): {len(problem.variables)} variables on "
          f"[{text(problem.t0, 8)}, {text(problem.t_end, 30)}], error \"{problem.error}\"")
    method = RadauIIA(STAGES)
    stiffness = Stiffness(problem)
    started = time.perf_counter()
    tight_run = Integration(problem, TIGHT_RTOL, method, stiffness)
    tight = tight_run.run()
    tight_seconds = time.perf_counter() - started
    started = time.perf_counter()
    loose_run = Integration(problem, LOOSE_RTOL, method)
    loose = loose_run.run()
    loose_seconds = time.perf_counter() - started
    scale = [abs(v) if problem.error == "relative" else mpf(1) for v in tight]
    uncertainty = max(abs(a - b) / s for a, b, s in zip(tight, loose, scale))
    print(f"  Radau IIA ({STAGES} stages, order {method.order}), step doubling: rtol {short(TIGHT_RTOL)}: "
          f"{tight_run.steps} steps ({tight_run.rejected} rejected, {tight_run.newton_failures} Newton failures), "
          f"{tight_seconds:.1f} s; rtol {short(LOOSE_RTOL)}: {loose_run.steps} steps, {loose_seconds:.1f} s")
    print(f"  their distance ({problem.error}), the recomputed values' uncertainty: {short(uncertainty)}")
    stiffness_lines = stiffness.report()
    if stiffness.radius * (problem.t_end - problem.t0) <= TAYLOR_STIFFNESS_LIMIT:
        started = time.perf_counter()
        series = taylor(problem)
        distance = max(abs(a - b) / s for a, b, s in zip(tight, series, scale))
        print(f"  mpmath odefun (Taylor series, {mp.dps} digits): {time.perf_counter() - started:.1f} s, "
              f"distance from Radau {short(distance)}")
        uncertainty = max(uncertainty, distance)
    else:
        print("  stiff: mpmath odefun (Taylor series) not tried")
    if uncertainty > THRESHOLD / 100:
        print(f"  FAIL: the recomputed values are not known well enough to judge to {short(THRESHOLD)}")
        agreed = False

    columns = f"  {'variable':<9}{'reference':>26}{'recomputed':>30}{'difference':>12}"
    if problem.reference is not None:
        print(f"  reference, {problem.error} difference, passes when at most {short(THRESHOLD)}:")
        print(columns)
        for v, reference, value in zip(problem.variables, problem.reference, tight):
            gap = difference(reference, value, problem.error)
            verdict = "ok" if gap <= THRESHOLD else "FAIL"
            agreed &= gap <= THRESHOLD
            print(f"  {v:<9}{text(reference):>26}{text(value, 25):>30}{short(gap):>12}  {verdict}")
    if problem.solution is not None:
        at_start = problem.solution(problem.t0, [])
        at_end = problem.solution(problem.t_end, [])
        start_gap = max(difference(a, b, problem.error) for a, b in zip(at_start, problem.x0))
        print(f"  solution at t0 against x0: {short(start_gap)}; at t_end against the integration:")
        print(columns.replace("reference", " solution"))
        for v, closed, value in zip(problem.variables, at_end, tight):
            gap = difference(closed, value, problem.error)
            verdict = "ok" if gap <= THRESHOLD else "FAIL"
            agreed &= gap <= THRESHOLD
            print(f"  {v:<9}{text(closed):>26}{text(value, 25):>30}{short(gap):>12}  {verdict}")
        agreed &= start_gap <= THRESHOLD
    if problem.jacobian is not None:
        gap = check_jacobian(problem, stiffness.samples)
        verdict = "ok" if gap <= mpf("1e-12") else "FAIL"
        agreed &= gap <= mpf("1e-12")
        print(f"  written jacobian against central differences of f, at {len(stiffness.samples[::max(1, len(stiffness.samples) // 50)]) + 1} "
              f"states of the run: largest relative distance {short(gap)}  {verdict}")
    for line in stiffness_lines:
        print(line)

    for label, change in VARIANTS.get(problem.name, []):
        other = Problem(table, path, change.get("decimal", False), change.get("constants"))
        started = time.perf_counter()
        value = Integration(other, TIGHT_RTOL, method).run()
        note = f"{time.perf_counter() - started:.1f} s"
        if stiffness.radius * (problem.t_end - problem.t0) <= TAYLOR_STIFFNESS_LIMIT:
            series = taylor(other)
            note += ", odefun distance " + short(max(abs(a - b) / s for a, b, s in zip(value, series, scale)))
        print(f"  read with {label} (not judged; {note}):")
        print(columns)
        for v, reference, x, mine in zip(problem.variables, problem.reference, value, tight):
            print(f"  {v:<9}{text(reference):>26}{text(x, 25):>30}{short(difference(reference, x, problem.error)):>12}"
                  f"  (this reading moves the value by {short(difference(mine, x, problem.error))})")
    print()
    return agreed


def main(arguments):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = arguments or sorted(glob.glob(os.path.join(root, "examples", "*.toml")))
    started = time.perf_counter()
    failed = []
    for path in paths:
        try:
            problems = read_problems(path)
        except (OSError, tomllib.TOMLDecodeError, FileError, KeyError, TypeError, ValueError) as error:
            print(f"{path}: {error}", file=sys.stderr)
            return 2
        for table, problem in problems:
            if not verify(table, problem, path):
                failed.append(problem.name)
    print(f"{time.perf_counter() - started:.0f} s; " +
          (f"disagreeing: {', '.join(failed)}" if failed else "every reference, solution and jacobian agrees"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
