#!/usr/bin/env python3
"""Checks curve results of corekit against exact arithmetic and cairo.

    bezier_peer.py tess  JOB   flattened cubics: vertices on the curve, the
                               curve within the tolerance of each piece, and
                               no more than twice cairo's pieces
    bezier_peer.py cross JOB   crossings with lines and segments against roots
                               bisected on the exact polynomial
    bezier_peer.py raster JOB  drawn pixels against cairo's 1-pixel stroke

Numbers in JOB are hexadecimal doubles (C's %a), read exactly. Failures are
printed; the exit code is the number of failures (capped at 100), or 100 when
too few cases were well-conditioned enough to compare.
"""
import math
import sys
from fractions import Fraction as F

failures = []


def fail(msg):
    failures.append(msg)
    print('FAIL', msg)


def num(s):
    return F(float.fromhex(s))


def bez(P, t):
    """de Casteljau in exact arithmetic."""
    Q = list(P)
    for level in range(len(Q) - 1, 0, -1):
        Q = [(Q[i][0] * (1 - t) + Q[i + 1][0] * t, Q[i][1] * (1 - t) + Q[i + 1][1] * t) for i in range(level)]
    return Q[0]


def poly(P, f):
    """Coefficients (t^0 first) of f applied to the Bernstein form, f linear in the point."""
    v = [f(p) for p in P]
    if len(v) == 3:
        return [v[0], 2 * (v[1] - v[0]), v[0] - 2 * v[1] + v[2]]
    return [v[0], 3 * (v[1] - v[0]), 3 * v[0] - 6 * v[1] + 3 * v[2], -v[0] + 3 * v[1] - 3 * v[2] + v[3]]


def ev(c, t):
    r = F(0)
    for a in reversed(c):
        r = r * t + a
    return r


def deriv(c):
    return [i * c[i] for i in range(1, len(c))]


def crit(c):
    """Float parameters in (0, 1) where the derivative of c vanishes."""
    d = [float(x) for x in deriv(c)]
    while len(d) > 1 and d[-1] == 0:
        d.pop()
    out = []
    if len(d) == 2 and d[1] != 0:
        out = [-d[0] / d[1]]
    elif len(d) == 3:
        A, B, C = d[2], d[1], d[0]
        disc = B * B - 4 * A * C
        if disc >= 0:
            s = math.sqrt(disc)
            out = [(-B - s) / (2 * A), (-B + s) / (2 * A)]
    return sorted(t for t in out if 0 < t < 1)


def roots(c):
    """Simple roots of c in [0, 1] by exact bisection on monotone pieces, and
    the smallest |c| at the ends and at the turning points (conditioning)."""
    edges = [F(0)] + [F(t) for t in crit(c)] + [F(1)]
    vals = [ev(c, t) for t in edges]
    out = []
    for i in range(len(edges) - 1):
        a, b, fa, fb = edges[i], edges[i + 1], vals[i], vals[i + 1]
        if fa == 0 or fb == 0 or (fa > 0) == (fb > 0):
            continue
        # Midpoints are doubles, so the fractions stay small; the signs are exact.
        while True:
            m = F((float(a) + float(b)) / 2)
            if m <= a or m >= b:
                break
            fm = ev(c, m)
            if fm == 0:
                a = b = m
                break
            if (fm > 0) == (fa > 0):
                a, fa = m, fm
            else:
                b = m
        out.append(float((a + b) / 2))
    return out, min(abs(float(v)) for v in vals)


def halves(P):
    """The two halves of an exact curve at t = 1/2."""
    mid = lambda a, b: ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
    levels = [list(P)]
    while len(levels[-1]) > 1:
        q = levels[-1]
        levels.append([mid(q[i], q[i + 1]) for i in range(len(q) - 1)])
    return [l[0] for l in levels], [l[-1] for l in reversed(levels)]


def flatness(P):
    a, b = P[0], P[-1]
    if a == b:
        return max(math.hypot(float(p[0] - b[0]), float(p[1] - b[1])) for p in P[1:-1])
    return max(dist_point_line(p, a, b) for p in P[1:-1])


def flat_piece(P, t):
    """The parameter range of the half-pixel-flat piece that holds t, as
    the curve is cut in halves until its pieces are flat."""
    a, b, depth = F(0), F(1), 0
    while flatness(P) >= 0.5 and depth < 24:
        first, second = halves(P)
        m = (a + b) / 2
        if t <= m:
            P, b = first, m
        else:
            P, a = second, m
        depth += 1
    return float(a), float(b)


def read_job(path):
    with open(path) as f:
        return [line.split() for line in f if line.strip()]


def dist_point_line(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    return abs((p[0] - a[0]) * dy - (p[1] - a[1]) * dx) / math.hypot(float(dx), float(dy))


def tess(job):
    try:
        import cairo
    except ImportError:
        fail('python3-cairo is not installed')
        return
    surface = cairo.ImageSurface(cairo.FORMAT_A8, 4, 4)
    curve = None
    pieces = []
    checked = 0

    def finish():
        nonlocal checked
        if curve is None:
            return
        P, tol = curve
        ctx = cairo.Context(surface)
        ctx.set_tolerance(float(tol))
        ctx.move_to(float(P[0][0]), float(P[0][1]))
        ctx.curve_to(*[float(v) for p in P[1:] for v in p])
        theirs = sum(1 for kind, _ in ctx.copy_path_flat() if kind == cairo.PATH_LINE_TO)
        if len(pieces) > 2 * max(theirs, 1):
            fail('%d pieces where cairo has %d' % (len(pieces), theirs))
        for a, b, s, e in pieces:
            for t, v in ((a, s), (b, e)):
                p = bez(P, t)
                if abs(float(p[0] - v[0])) > 1e-9 or abs(float(p[1] - v[1])) > 1e-9:
                    fail('vertex %r is not on the curve at t=%r' % ((float(v[0]), float(v[1])), float(t)))
            if s == e:
                continue
            # The signed distance from the piece's line is a cubic in t:
            # its largest size over [a, b] is at an end or a turning point.
            dx, dy = e[0] - s[0], e[1] - s[1]
            c = poly(P, lambda p: (p[0] - s[0]) * dy - (p[1] - s[1]) * dx)
            ts = [a, b] + [F(t) for t in crit(c) if float(a) < t < float(b)]
            worst = max(abs(float(ev(c, t))) for t in ts) / math.hypot(float(dx), float(dy))
            if worst > float(tol) + 1e-9:
                fail('piece %r-%r strays %g from its line (tolerance %g)' % (float(a), float(b), worst, float(tol)))
            checked += 1

    for w in job:
        if w[0] == 'C':
            finish()
            curve = ([(num(w[1 + 2 * i]), num(w[2 + 2 * i])) for i in range(4)], num(w[9]))
            pieces = []
        elif w[0] == 'S':
            pieces.append((num(w[1]), num(w[2]), (num(w[3]), num(w[4])), (num(w[5]), num(w[6]))))
    finish()
    print('pieces checked', checked)


def cross(job):
    compared = total = 0
    for w in job:
        kind = w[0]
        n = int(w[1])
        P = [(num(w[2 + 2 * i]), num(w[3 + 2 * i])) for i in range(n)]
        rest = w[2 + 2 * n:]
        total += 1
        if kind in ('X', 'Y'):
            value = num(rest[0])
            count = int(rest[1])
            got = [(float.fromhex(rest[2 + 2 * i]), float.fromhex(rest[3 + 2 * i])) for i in range(count)]
            axis = 0 if kind == 'X' else 1
            c = poly(P, lambda p: p[axis] - value)
            exact, margin = roots(c)
            ends = min(abs(float(P[0][axis] - value)), abs(float(P[-1][axis] - value)))
            if margin < 1e-6 or ends < 1e-6 or any(t < 1e-6 or t > 1 - 1e-6 for t in exact):
                continue  # tangent or at an end: the rules there are tested by hand
            compared += 1
            if len(got) != len(exact):
                fail('%s=%g: %d crossings, exactly %d' % (kind, float(value), len(got), len(exact)))
                continue
            for (o, t), te in zip(sorted(got, key=lambda g: g[1]), exact):
                oe = float(bez(P, F(te))[1 - axis])
                if abs(t - te) > 1e-9 or abs(o - oe) > 1e-9 * max(1, abs(oe)):
                    fail('%s=%g: (%r, %r) where exactly (%r, %r)' % (kind, float(value), o, t, oe, te))
        else:
            L0, L1 = (num(rest[0]), num(rest[1])), (num(rest[2]), num(rest[3]))
            count = int(rest[4])
            got = [float.fromhex(x) for x in rest[5:]]
            dx, dy = L1[0] - L0[0], L1[1] - L0[1]
            length = math.hypot(float(dx), float(dy))
            c = poly(P, lambda p: (p[0] - L0[0]) * dy - (p[1] - L0[1]) * dx)
            exact, margin = roots(c)
            # Only crossings well inside the segment, with the curve well
            # away from the line where it turns (a flattened curve may be
            # off by half a pixel).
            on = []
            close = False
            for t in exact:
                p = bez(P, F(t))
                s = float(((p[0] - L0[0]) * dx + (p[1] - L0[1]) * dy) / (dx * dx + dy * dy))
                if -2 / length < s < 1 + 2 / length and not (2 / length < s < 1 - 2 / length):
                    close = True
                if 0 <= s <= 1:
                    on.append(t)
            if close or margin / length < 2 or any(t < 0.01 or t > 0.99 for t in exact):
                continue
            compared += 1
            if count != len(on):
                fail('segment %r: %d crossings, exactly %d' % ([float(v) for v in rest[:4]], count, len(on)))
                continue
            want = on[:1] + (on[1:2] if n == 4 else []) + ([on[-1]] if count >= (3 if n == 4 else 2) else [])
            # A crossing is found on the chord of a flat piece: it must lie
            # in the piece where the curve truly crosses.
            for t, te in zip(got, want):
                a, b = flat_piece(P, F(te))
                if not a - 1e-9 <= t <= b + 1e-9:
                    fail('segment crossing at t=%r, exactly at t=%r in the piece %r-%r' % (t, te, a, b))
    print('compared', compared, 'of', total)
    if compared < total // 3:
        print('too few well-conditioned cases')
        sys.exit(100)


def raster(job):
    try:
        import cairo
    except ImportError:
        fail('python3-cairo is not installed')
        return
    curve, ours, size = None, set(), None
    cases = 0

    def finish():
        nonlocal cases
        if curve is None:
            return
        W, H = size
        surface = cairo.ImageSurface(cairo.FORMAT_A8, W, H)
        ctx = cairo.Context(surface)
        ctx.set_antialias(cairo.ANTIALIAS_NONE)
        ctx.set_line_width(1)
        ctx.translate(0.5, 0.5)
        ctx.move_to(*curve[0])
        ctx.curve_to(*curve[1], *curve[2], *curve[3])
        ctx.stroke()
        surface.flush()
        stride, data = surface.get_stride(), surface.get_data()
        theirs = {(x, y) for y in range(H) for x in range(W) if data[y * stride + x]}

        def near(p, pixels):
            return any((p[0] + i, p[1] + j) in pixels for i in (-1, 0, 1) for j in (-1, 0, 1))

        far_ours = [p for p in ours if not near(p, theirs)]
        far_theirs = [p for p in theirs if not near(p, ours)]
        if far_ours or far_theirs or not ours:
            fail('curve %r: ours %d pixels (%d far), cairo %d (%d far), e.g. %r %r' %
                 (curve, len(ours), len(far_ours), len(theirs), len(far_theirs), far_ours[:3], far_theirs[:3]))
        cases += 1

    for w in job:
        if w[0] == 'R':
            finish()
            size = (int(w[1]), int(w[2]))
            v = [float.fromhex(x) for x in w[3:11]]
            curve = [(v[0], v[1]), (v[2], v[3]), (v[4], v[5]), (v[6], v[7])]
            ours = set()
        elif w[0] == 'P':
            ours.add((int(w[1]), int(w[2])))
    finish()
    print('curves drawn', cases)


if __name__ == '__main__':
    {'tess': tess, 'cross': cross, 'raster': raster}[sys.argv[1]](read_job(sys.argv[2]))
    sys.exit(min(len(failures), 100))
