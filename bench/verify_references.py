#!/usr/bin/env python3
"""Recomputes the state at t_end of every system of ODEs in examples/*.toml (or
in the files named), in mpmath arithmetic and independently of the program, and
checks each file's reference values, closed-form solution and jacobian.

The equations are taken from the file as written: every f, solution and
jacobian is translated token by token (^ becomes **, the functions become
mpmath's) and evaluated at 34 digits. Numbers are read as the program reads
them, as doubles. A problem with a number that no double holds is read once
more with every number in decimal, as written, and a few problems another way
again (VARIANTS): those readings show how much the data matter, and are not
judged.

Every problem is integrated by a 7-stage Radau IIA collocation method (order
13, L-stable, so stiff problems too: the same code does all of them), its
stage equations solved by simplified Newton, every step checked by step
doubling, at rtol 1e-22. Then once more by a second method: a problem that is
not stiff by mpmath's own Taylor-series solver (odefun), which shares nothing
with the first; a stiff one by a 5-stage Radau IIA (order 9) at rtol 1e-20,
with other steps. The distance of the two results is the stated uncertainty.

A reference passes when it is within THRESHOLD (or the problem's own, in
THRESHOLDS) of the recomputed value, relative or absolute as the problem's
error key says, and the recomputed value is known to a hundredth of that.
Under relative error a reference of 0, which the program leaves out of the
error, passes when the recomputed value is 0 as a double too (at most
2^-1075), and the second method's value is as well. A solution must agree
with the integration to the same, and a written jacobian with central
differences of f along the solution to THRESHOLD.

    python3 bench/verify_references.py [FILE.toml ...]

The examples take some 250 s of CPU, and oregonator.toml, pollution.toml and
e5.toml 560 s more, one process per problem on every core.
Exit status: 0 when everything checked agrees, 1 when something does not (or
could not be computed well enough to tell), 2 for a file it cannot read.
"""

import concurrent.futures
import glob
import os
import re
import sys
import time
import tomllib

from mpmath import mp, mpf, mpc

mp.dps = 34

THRESHOLD = mpf("1e-12")
# Looser where the problem the program integrates, in doubles, is not the one
# the reference describes closely enough.
THRESHOLDS = {
    # The orbit is periodic for its 30-digit data. The doubles are not quite
    # those (0.994 is 5e-18 off), and the orbit grows a change in its start
    # about two-million-fold by t_end: through them it closes only to about
    # 1e-11.
    "arenstorf": mpf("1e-10"),
}
# Half the smallest subnormal double, 2^-1074: anything smaller rounds to 0.
DOUBLE_ZERO = mpf(2) ** -1075
RTOL = mpf("1e-22")
CHECK_RTOL = mpf("1e-20")
TAYLOR_DIGITS = 30
# The integrations' atol is rtol times 1e-12 of the largest start value (or of
# 1), but rtol times this where a problem needs other. The value of a variable
# much smaller than atol / rtol is known only to about atol.
ATOL_RATIOS = {
    # E5's y2 and y3 end near 9e-23, its y1 and y4 far below the smallest
    # double (near 1e-3441 and 1e-3459). The default atol, 1e-34 at rtol
    # 1e-22, would leave y1 and y4 anywhere below it, so that the check of
    # their references, 0, could not tell. 1e-340 controls every variable
    # relative to itself down to 1e-340, and y1 and y4 to about 1e-360
    # after: both methods then show them 0 as doubles. Following y1 down to
    # 1e-340 takes some 2300 steps, some 45 s of CPU.
    "e5": mpf("1e-340"),
}
# A problem whose Jacobian's largest eigenvalue, times the interval, stays
# below this is not stiff, and odefun's series get through it in seconds.
TAYLOR_STIFFNESS_LIMIT = 10000

# Other readings of a problem, shown beside the reference but not judged.
# Besides these, a problem with a number that no double holds (0.04, say) is
# also read with every number as written, in decimal.
VARIANTS = {
    # b is written as the double nearest 8/3.
    "lorenz": [("b = 8/3 exactly", {"constants": {"b": "8/3"}})],
}

ALLOWED_KEYS = {"name", "variables", "f", "x0", "t0", "t_end", "dt", "jacobian", "solution",
                "reference", "error", "phase", "time_axis", "constants", "atol_ratio"}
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


def translate(expression, names, where, numbers):
    """Python source for an expression. The texts of its numbers are appended
    to numbers, and the source refers to them as _k[i]."""
    pieces, position = [], 0
    expression = expression.rstrip()
    while position < len(expression):
        match = TOKEN.match(expression, position)
        if not match:
            raise FileError(f"{where}: cannot read {expression[position:]!r}")
        position = match.end()
        if match["number"]:
            pieces.append(f"_k[{len(numbers)}]")
            numbers.append(match["number"])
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
            # Python's ** is right-associative and binds tighter than a
            # unary minus, as the program's ^ does.
            pieces.append("**" if match["op"] == "^" else match["op"])
    return " ".join(pieces)


def compile_vector(expressions, variables, constants, decimal, where):
    """fn(t, y) -> [values] for a list of expressions in t, the variables and constants."""
    names = {"t": "t"}
    names.update({c: f"_c[{c!r}]" for c in constants})
    names.update({v: f"y[{i}]" for i, v in enumerate(variables)})
    sources, numbers = [], []
    for i, text in enumerate(expressions):
        if not isinstance(text, str):
            raise FileError(f"{where}[{i}] must be a string")
        sources.append(f"({translate(text, names, f'{where}[{i}]', numbers)})")
    scope = {"_k": [number(text, decimal) for text in numbers], "_c": constants, "_pi": mp.pi, "_e": mp.e}
    scope.update({f"_f_{name}": fn for name, fn in MATH.items()})
    try:
        function = eval(f"lambda t, y: [{', '.join(sources)}]", scope)
    except SyntaxError as error:
        raise FileError(f"{where}: not an expression ({error.msg})") from None
    function.numbers = numbers
    return function


class Problem:
    def __init__(self, table, path, decimal=False, constants_override=None):
        self.path = path
        self.name = table.get("name", "?")
        where = f"{path}: problem {self.name!r}"
        unknown = set(table) - ALLOWED_KEYS
        if unknown:
            raise FileError(f"{where}: keys not allowed: {', '.join(sorted(unknown))}")
        if not isinstance(self.name, str) or not PROBLEM_NAME.match(self.name):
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
        # Whether a number that shapes the solution is not a double.
        shaping = [*table["x0"], table["t0"], table["t_end"], *table.get("constants", {}).values()]
        self.inexact = any(mpf(text) != mpf(float(text)) for text in self.f.numbers) or \
            any(isinstance(v, FloatText) and mpf(v) != mpf(float(v)) for v in shaping)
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
            self.jacobian = [compile_vector(row, self.variables, constants, decimal,
                                            f"{where}: jacobian[{i}]") for i, row in enumerate(rows)]
        phase = table.get("phase")
        if phase is not None and (len(phase) != 2 or any(v not in self.variables for v in phase)):
            raise FileError(f"{where}: phase must name two of the variables")
        if table.get("time_axis", "log") not in ("log", "linear"):
            raise FileError(f"{where}: time_axis must be \"log\" or \"linear\"")

    @staticmethod
    def read(value, decimal):
        if isinstance(value, FloatText):
            return number(value, decimal)
        if isinstance(value, bool) or not isinstance(value, int):
            raise FileError(f"not a number: {value!r}")
        return mpf(value)


class FloatText(str):
    """A TOML float as its text, so that it can be read either way."""


def read_tables(path):
    """The file's systems: its [[problem]] tables with variables."""
    with open(path, "rb") as stream:
        document = tomllib.load(stream, parse_float=FloatText)
    return [table for table in document.get("problem", []) if "variables" in table]


# ---- linear algebra on lists ------------------------------------------------

def lu_factor(matrix):
    """Partial-pivot LU of a square list of lists (real or complex), for lu_solve."""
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
        row_k = a[k]
        for i in range(k + 1, n):
            row_i = a[i]
            factor = row_i[k] * inverse
            row_i[k] = factor
            if factor:
                for j in range(k + 1, n):
                    row_i[j] -= factor * row_k[j]
    return a, order


def lu_solve(lu, b):
    a, order = lu
    n = len(a)
    x = [b[i] for i in order]
    for i in range(1, n):
        x[i] -= mp.fdot(a[i][:i], x[:i])
    for i in reversed(range(n)):
        x[i] = (x[i] - mp.fdot(a[i][i + 1:], x[i + 1:])) / a[i][i]
    return x


def finite_difference_jacobian(f, t, y):
    """Central differences: at 34 digits, good to about 16, plenty for Newton
    and for checking a written jacobian."""
    n = len(y)
    columns = []
    for j in range(n):
        step = mpf("1e-17") * max(abs(y[j]), mpf("1e-6"))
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


def lagrange_weights(nodes, tau):
    """The weights of the values at nodes[1:] in the polynomial through
    (nodes[i], value_i) at tau, where the value at nodes[0] is 0."""
    weights = []
    for j in range(1, len(nodes)):
        w = mpf(1)
        for k, node in enumerate(nodes):
            if k != j:
                w *= (tau - node) / (nodes[j] - node)
        weights.append(w)
    return weights


class RadauIIA:
    """The s-stage Radau IIA method: order 2s - 1, stiffly accurate, L-stable.
    Its nodes are the zeros of d^(s-1)/dx^(s-1) [x^(s-1) (x - 1)^s]; a_ij is
    the integral from 0 to c_i of the j-th Lagrange polynomial on the nodes.
    With A = T diag(lambda) T^-1, each Newton system splits into one system of
    the problem's size per eigenvalue, and a complex pair needs only one."""

    def __init__(self, s):
        self.s = s
        self.order = 2 * s - 1
        with mp.extradps(30):
            p = [mpf(1)]  # ascending powers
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
            # The order conditions B(2s - 1) and C(s), as a check of the above.
            tiny = mpf(10) ** (-mp.dps + 15)
            for k in range(1, 2 * s):
                assert abs(mp.fsum(a[s - 1][j] * c[j] ** (k - 1) for j in range(s)) - mpf(1) / k) < tiny
            for i in range(s):
                for k in range(1, s + 1):
                    assert abs(mp.fsum(a[i][j] * c[j] ** (k - 1) for j in range(s)) - c[i] ** k / k) < tiny
            values, vectors = mp.eig(mp.matrix(a))
            reals, pairs = [], []
            for k in range(s):
                column = [vectors[i, k] for i in range(s)]
                largest = max(column, key=abs)
                column = [x / largest for x in column]
                if abs(mp.im(values[k])) < tiny:
                    reals.append((mp.re(values[k]), [mp.re(x) for x in column]))
                elif mp.im(values[k]) > 0:
                    pairs.append((values[k], column))
            assert len(reals) + 2 * len(pairs) == s
            columns = ([v for _, v in reals] + [v for _, v in pairs]
                       + [[mp.conj(x) for x in v] for _, v in pairs])
            eigenvalues = [l for l, _ in reals] + [l for l, _ in pairs] + [mp.conj(l) for l, _ in pairs]
            t = mp.matrix(s, s)
            for k, column in enumerate(columns):
                for i in range(s):
                    t[i, k] = column[i]
            inverse = mp.inverse(t)
            assert mp.mnorm(t * mp.diag(eigenvalues) * inverse - mp.matrix(a), 1) < tiny
        r, q = len(reals), len(pairs)
        self.c = [+x for x in c]
        self.real_lambdas = [+l for l, _ in reals]
        self.pair_lambdas = [mpc(l) for l, _ in pairs]
        # W = T^-1 Z, for the real eigenvalues and one of each pair.
        self.inverse_real = [[+mp.re(inverse[k, j]) for j in range(s)] for k in range(r)]
        self.inverse_pair = [[mpc(inverse[r + k, j]) for j in range(s)] for k in range(q)]
        # Z = T W: a pair adds twice the real part of its half.
        self.t_real = [[+mp.re(t[j, k]) for k in range(r)] for j in range(s)]
        self.t_pair = [[2 * mp.re(t[j, r + k]) for k in range(q)]
                       + [-2 * mp.im(t[j, r + k]) for k in range(q)] for j in range(s)]
        # Starting guesses: the two half steps from the whole step's
        # collocation polynomial u (u(0) = 0, u(c_j) = Z_j).
        nodes = [mpf(0)] + self.c
        self.nodes = nodes
        self.first_half = [lagrange_weights(nodes, cj / 2) for cj in self.c]
        middle = lagrange_weights(nodes, mpf(1) / 2)
        self.second_half = [[w - m for w, m in zip(lagrange_weights(nodes, (1 + cj) / 2), middle)]
                            for cj in self.c]


class NewtonFailure(Exception):
    pass


def combine(weights, z):
    """sum_j weights[j] z[j], for each variable."""
    return [mp.fdot(weights, column) for column in zip(*z)]


class Integration:
    """Radau IIA from t0 to t_end with steps chosen by step doubling: a step
    of h is accepted when its distance from two steps of h / 2, divided by
    2^order - 1, is within atol + rtol |y| in every variable; the two half
    steps are kept."""

    def __init__(self, problem, rtol, method, observe=None):
        self.problem = problem
        self.rtol = rtol
        # All but pure relative control: Robertson's y2 is 1e-13 of y3.
        ratio = ATOL_RATIOS.get(problem.name, mpf("1e-12") * max([abs(v) for v in problem.x0] + [mpf(1)]))
        self.atol = rtol * ratio
        self.method = method
        self.observe = observe
        self.steps = self.rejected = 0

    def factor(self, jacobian, h):
        n = len(jacobian)
        factors = []
        for lam in self.method.real_lambdas + self.method.pair_lambdas:
            hl = h * lam
            matrix = [[(1 if i == j else 0) - hl * jacobian[i][j] for j in range(n)] for i in range(n)]
            factors.append(lu_factor(matrix))
        return factors

    def step(self, t, y, h, factors, z):
        """One Radau step from the stage guess z: y at t + h and its stages,
        or NewtonFailure. Simplified Newton on W = T^-1 Z, with the Jacobian
        at the step's start."""
        m, f = self.method, self.problem.f
        s, n = m.s, len(y)
        r = len(m.real_lambdas)
        columns = list(zip(*z))
        w = ([[mp.fdot(row, column) for column in columns] for row in m.inverse_real]
             + [[mp.fdot(row, column) for column in columns] for row in m.inverse_pair])
        hl = [h * l for l in m.real_lambdas + m.pair_lambdas]
        times = [t + cj * h for cj in m.c]
        previous = None
        for _ in range(40):
            slopes = [f(times[j], [y[i] + z[j][i] for i in range(n)]) for j in range(s)]
            columns = list(zip(*slopes))
            for k, row in enumerate(m.inverse_real + m.inverse_pair):
                g = [mp.fdot(row, column) for column in columns]
                correction = lu_solve(factors[k], [hl[k] * g[i] - w[k][i] for i in range(n)])
                w[k] = [w[k][i] + correction[i] for i in range(n)]
            parts = [w[k] for k in range(r)] + [[x.real for x in w[k]] for k in range(r, len(w))] \
                + [[x.imag for x in w[k]] for k in range(r, len(w))]
            columns = list(zip(*parts))
            new = [[mp.fdot(m.t_real[j] + m.t_pair[j], column) for column in columns] for j in range(s)]
            size = mpf(0)
            for i in range(n):
                scale = self.atol + self.rtol * max(abs(y[i]), abs(y[i] + new[s - 1][i]))
                size = max(size, max(abs(new[j][i] - z[j][i]) for j in range(s)) / scale)
            z = new
            if not mp.isfinite(size):
                raise NewtonFailure()
            if size <= mpf("1e-3"):
                break
            if previous is not None:
                rate = size / previous
                if rate >= mpf("0.9"):
                    raise NewtonFailure()
                if rate / (1 - rate) * size <= mpf("1e-3"):
                    break
            previous = size
        else:
            raise NewtonFailure()
        return [y[i] + z[s - 1][i] for i in range(n)], z

    def attempt(self, t, y, h, jacobian, guess):
        whole, z = self.step(t, y, h, self.factor(jacobian, h), guess)
        halves = self.factor(jacobian, h / 2)
        m = self.method
        middle, _ = self.step(t, y, h / 2, halves, [combine(w, z) for w in m.first_half])
        both, _ = self.step(t + h / 2, middle, h / 2, halves, [combine(w, z) for w in m.second_half])
        return whole, both, z

    def run(self):
        p, m = self.problem, self.method
        n = len(p.x0)
        t, y = p.t0, list(p.x0)
        span = p.t_end - p.t0
        jacobian = finite_difference_jacobian(p.f, t, y)
        spread = max(sum(abs(v) for v in row) for row in jacobian)
        h = min(span, 1 / spread if spread else span) * mpf("1e-4")
        exponent = mpf(1) / (m.order + 1)
        doubling = 2 ** m.order - 1
        zero = [[mpf(0)] * n for _ in range(m.s)]
        # The last whole step's stages, its h, and where on it t now is.
        source = None
        if self.observe:
            self.observe(t, y, jacobian)
        while t < p.t_end:
            last = t + h >= p.t_end
            if last:
                h = p.t_end - t
            guess = zero
            if source is not None:
                stages, length, offset = source
                start = combine(lagrange_weights(m.nodes, offset), stages)
                guess = [[a - b for a, b in zip(combine(lagrange_weights(m.nodes, offset + cj * h / length),
                                                        stages), start)] for cj in m.c]
            try:
                try:
                    whole, both, z = self.attempt(t, y, h, jacobian, guess)
                except NewtonFailure:
                    if guess is zero:
                        raise
                    whole, both, z = self.attempt(t, y, h, jacobian, zero)
            except (NewtonFailure, ZeroDivisionError):
                h /= 4
                source = None
                if h < span * mpf("1e-40"):
                    raise RuntimeError(f"{p.name}: no step small enough at t = {mp.nstr(t, 8)}")
                continue
            error = max(abs(both[i] - whole[i]) / doubling
                        / (self.atol + self.rtol * max(abs(y[i]), abs(both[i]))) for i in range(n))
            if error <= 1:
                t = p.t_end if last else t + h
                y = both
                self.steps += 1
                jacobian = finite_difference_jacobian(p.f, t, y)
                source = (z, h, mpf(1))
                if self.observe:
                    self.observe(t, y, jacobian)
            else:
                self.rejected += 1
                source = (z, h, mpf(0))
            h *= min(mpf(4), max(mpf("0.2"), mpf("0.9") * (1 / max(error, mpf("1e-30"))) ** exponent))
        return y


# ---- reports -----------------------------------------------------------------

def short(x):
    return "0" if x == 0 else mp.nstr(x, 2, min_fixed=0, max_fixed=0)


def digits(x, count=20):
    return mp.nstr(x, count, min_fixed=-4, max_fixed=6, strip_zeros=False)


def zero_as_double(x):
    """Whether x rounds to 0 as a double: at most half the smallest subnormal."""
    return abs(x) <= DOUBLE_ZERO


def difference(reference, value, kind):
    gap = abs(reference - value)
    if kind == "relative":
        # The program measures no relative error where the reference is 0, so
        # two numbers that are both 0 as doubles agree; any other number
        # against 0 is infinitely wrong.
        if zero_as_double(reference) and zero_as_double(value):
            return mpf(0)
        return gap / abs(value) if value else mp.inf
    return gap


def distance(a, b, kind):
    return max(difference(x, y, kind) for x, y in zip(a, b))


class Stiffness:
    """f and the Jacobian's eigenvalues along the solution, at every accepted
    step (the eigenvalues at up to about 200 of them), for choosing
    tolerances and dt."""

    def __init__(self, problem):
        self.problem = problem
        self.samples = []
        self.largest_f = [mpf(0)] * len(problem.variables)

    def __call__(self, t, y, jacobian):
        slope = self.problem.f(t, y)
        self.largest_f = [max(a, abs(b)) for a, b in zip(self.largest_f, slope)]
        self.samples.append((t, y, jacobian))

    @staticmethod
    def eigenvalues(jacobian):
        with mp.workdps(20):
            values = mp.eig(mp.matrix(jacobian), left=False, right=False)
        return sorted((mpc(v) for v in values), key=lambda v: (v.real, v.imag))

    def measure(self):
        every = max(1, len(self.samples) // 200)
        self.first = self.eigenvalues(self.samples[0][2])
        self.last = self.eigenvalues(self.samples[-1][2])
        self.lowest, self.lowest_at, self.radius = mpf(0), self.samples[0][0], mpf(0)
        for t, _, jacobian in self.samples[::every] + [self.samples[-1]]:
            values = self.eigenvalues(jacobian)
            if values[0].real < self.lowest:
                self.lowest, self.lowest_at = values[0].real, t
            self.radius = max(self.radius, max(abs(v) for v in values))

    def lines(self):
        def listing(values):
            return ", ".join(short(v.real) + (f" {'+-'[v.imag < 0]} {short(abs(v.imag))}i"
                                              if abs(v.imag) > 1e-12 * abs(v) else "") for v in values)
        p = self.problem
        return [
            "  largest |f_i| at the accepted steps: "
            + ", ".join(f"{v} {short(m)}" for v, m in zip(p.variables, self.largest_f)),
            f"  eigenvalues of df/dx at t0: {listing(self.first)}",
            f"  eigenvalues of df/dx at t_end: {listing(self.last)}",
            f"  most negative real part on the way: {short(self.lowest)} at t = {short(self.lowest_at)}; "
            f"largest |eigenvalue| {short(self.radius)}, times dt {short(self.radius * p.dt)}, "
            f"times t_end - t0 {short(self.radius * (p.t_end - p.t0))}",
        ]


def jacobian_distance(problem, samples):
    """Largest distance of the written jacobian from central differences of f,
    relative to the largest entry of the Jacobian there, at up to about 50
    states of the solution."""
    worst = mpf(0)
    every = max(1, len(samples) // 50)
    for t, y, numeric in samples[::every] + [samples[-1]]:
        written = [row(t, y) for row in problem.jacobian]
        size = max(abs(v) for row in numeric for v in row) or mpf(1)
        gap = max(abs(written[i][j] - numeric[i][j]) for i in range(len(y)) for j in range(len(y)))
        worst = max(worst, gap / size)
    return worst


def taylor(problem):
    with mp.workdps(TAYLOR_DIGITS):
        solution = mp.odefun(problem.f, problem.t0, list(problem.x0))
        value = solution(problem.t_end)
    return [+v for v in value]


def table_lines(title, names, texts, expected, values, kind, threshold, note=None):
    """One line per variable: the expected value as written, the recomputed
    one, their absolute and relative differences, and the verdict on the one
    the problem's error key names (or note(i))."""
    lines = [f"  {'':<6}{title:>24}{'recomputed':>28}{'abs. diff.':>12}{'rel. diff.':>12}"]
    for i, (name, written, value) in enumerate(zip(names, texts, values)):
        gap = difference(expected[i], value, kind)
        verdict = f"{'ok' if gap <= threshold else 'FAIL'} ({kind})"
        if kind == "relative" and zero_as_double(expected[i]) and zero_as_double(value):
            verdict = "ok (relative: both 0 as doubles, left out of the error)"
        lines.append(f"  {name:<6}{written:>24}{digits(value):>28}"
                     f"{short(difference(expected[i], value, 'absolute')):>12}"
                     f"{short(difference(expected[i], value, 'relative')):>12}  "
                     + (note(i) if note else verdict))
    return lines


def verify(path, index):
    """The report of one problem, whether everything agreed, and its name."""
    started = time.process_time()
    table = read_tables(path)[index]
    problem = Problem(table, path)
    lines = []
    say = lines.append
    agreed = True
    kind = problem.error
    say(f"== {problem.name} ({os.path.relpath(path)}): {len(problem.variables)} variables on "
        f"[{table['t0']}, {table['t_end']}], dt {table['dt']}, error \"{kind}\"")

    stiffness = Stiffness(problem)
    clock = time.process_time()
    first = Integration(problem, RTOL, RadauIIA(7), stiffness)
    value = first.run()
    say(f"  Radau IIA, 7 stages, rtol {short(RTOL)}: {first.steps} steps ({first.rejected} rejected), "
        f"{time.process_time() - clock:.0f} s of CPU")
    stiffness.measure()
    stiff = stiffness.radius * (problem.t_end - problem.t0) > TAYLOR_STIFFNESS_LIMIT
    clock = time.process_time()
    if stiff:
        second = Integration(problem, CHECK_RTOL, RadauIIA(5))
        check = second.run()
        label = f"Radau IIA, 5 stages, rtol {short(CHECK_RTOL)}: {second.steps} steps"
    else:
        check = taylor(problem)
        label = f"mpmath odefun (Taylor series) at {TAYLOR_DIGITS} digits"
    uncertainty = distance(value, check, kind)
    threshold = THRESHOLDS.get(problem.name, THRESHOLD)
    say(f"  {label}, {time.process_time() - clock:.0f} s of CPU; their {kind} distance, the uncertainty "
        f"of the values below: {short(uncertainty)}")
    if uncertainty > threshold / 100:
        say(f"  FAIL: the recomputed values are not known well enough to judge to {short(threshold)}")
        agreed = False

    if problem.reference is not None:
        say(f"  reference at t_end; passes within {short(threshold)}:")
        lines.extend(table_lines("reference", problem.variables, table["reference"], problem.reference, value,
                                 kind, threshold))
        agreed &= distance(problem.reference, value, kind) <= threshold
    if problem.solution is not None:
        start_gap = distance(problem.solution(problem.t0, []), problem.x0, kind)
        at_end = problem.solution(problem.t_end, [])
        say(f"  solution at t0 against x0: {short(start_gap)}; at t_end against the integration, "
            f"passes within {short(threshold)}:")
        lines.extend(table_lines("solution", problem.variables, [digits(v, 17) for v in at_end], at_end,
                                 value, kind, threshold))
        agreed &= start_gap <= threshold and distance(at_end, value, kind) <= threshold
    if problem.jacobian is not None:
        gap = jacobian_distance(problem, stiffness.samples)
        agreed &= gap <= THRESHOLD
        say(f"  written jacobian against central differences of f along the solution: largest relative "
            f"distance {short(gap)}  {'ok' if gap <= THRESHOLD else 'FAIL'}")
    lines.extend(stiffness.lines())

    variants = VARIANTS.get(problem.name, [])
    if problem.inexact:
        variants = [("every number as written, in decimal", {"decimal": True})] + variants
    for label, change in variants:
        other = Problem(table, path, change.get("decimal", False), change.get("constants"))
        clock = time.process_time()
        moved = taylor(other) if not stiff else Integration(other, RTOL, RadauIIA(7)).run()
        say(f"  read with {label} (not judged; {'odefun' if not stiff else 'Radau IIA'}, "
            f"{time.process_time() - clock:.0f} s of CPU): moves the value by "
            f"{short(distance(value, moved, kind))}" + (":" if other.reference is not None else ""))
        if other.reference is not None:
            def note(i):
                return f"(moved by {short(difference(value[i], moved[i], kind))})"
            lines.extend(table_lines("reference", problem.variables, table["reference"], other.reference,
                                     moved, kind, threshold, note))
    say(f"  ({time.process_time() - started:.0f} s of CPU in all)")
    return "\n".join(lines), agreed, problem.name


def verify_job(job):
    return verify(*job)


def main(arguments):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = arguments or sorted(glob.glob(os.path.join(root, "examples", "*.toml")))
    jobs = []
    try:
        for path in paths:
            tables = read_tables(path)
            for index, table in enumerate(tables):
                Problem(table, path)
                jobs.append((path, index))
    except KeyError as error:
        print(f"{path}: a system needs the key {error}", file=sys.stderr)
        return 2
    except (OSError, tomllib.TOMLDecodeError, FileError, TypeError, ValueError) as error:
        print(error if isinstance(error, FileError) else f"{path}: {error}", file=sys.stderr)
        return 2
    if not jobs:
        print("no system of ODEs in " + ", ".join(paths), file=sys.stderr)
        return 2
    started = time.perf_counter()
    failed = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(len(jobs), os.cpu_count() or 1)) as pool:
        for report, agreed, name in pool.map(verify_job, jobs):
            print(report + "\n", flush=True)
            if not agreed:
                failed.append(name)
    verdict = f"disagreeing: {', '.join(failed)}" if failed else "every reference, solution and jacobian agrees"
    print(f"{len(jobs)} problems in {time.perf_counter() - started:.0f} s: {verdict}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
