#!/usr/bin/python3
"""Writes golden_layouts.txt: inputs of the layout and the f32 bits it must produce.

A second, independent transcription of the layout in plain Python: every arithmetic operation is
done in double and rounded to f32 at once (exact for + - * / and sqrt), and the transcendental
functions are the C library's own float functions, called through ctypes. Nothing here is derived
from the C++ code under test.

Run with Debian's python3 from this folder:  /usr/bin/python3 golden_layouts.py
"""
import ctypes
import ctypes.util
import os
import struct
from fractions import Fraction

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
for _name in ("sinf", "cosf", "powf", "sqrtf", "truncf", "fmaxf", "fminf", "fabsf"):
    _fn = getattr(LIBM, _name)
    _fn.restype = ctypes.c_float
    _fn.argtypes = [ctypes.c_float] * (2 if _name in ("powf", "fmaxf", "fminf") else 1)

U64 = (1 << 64) - 1


def f(x):
    """Rounds a double to the nearest f32 (as a Python float)."""
    return ctypes.c_float(x).value


def k(text):
    """An f32 constant, checked to be the f32 nearest to the decimal text itself."""
    v = f(float(text))
    exact = Fraction(text)
    bits = int.from_bytes(bytes(ctypes.c_float(v)), "little")
    for nb in (bits - 1, bits + 1):
        other = struct.unpack("<f", struct.pack("<I", nb))[0]
        assert abs(Fraction(other) - exact) >= abs(Fraction(v) - exact), text
    return v


def add(a, b): return f(a + b)
def sub(a, b): return f(a - b)
def mul(a, b): return f(a * b)


def div(a, b):
    if b == 0.0:
        if a != a or a == 0.0:
            return float("nan")
        neg = (a < 0) != (struct.pack("<d", b)[7] >= 0x80)
        return float("-inf") if neg else float("inf")
    return f(a / b)


sinf, cosf, powf, sqrtf, truncf = LIBM.sinf, LIBM.cosf, LIBM.powf, LIBM.sqrtf, LIBM.truncf
fmax, fmin, fabs = LIBM.fmaxf, LIBM.fminf, LIBM.fabsf


def fl(i):
    """An unsigned index converted to f32."""
    return f(float(i))


def bits(v):
    return "%08x" % int.from_bytes(bytes(ctypes.c_float(v)), "little")


GOLDEN = k("2.3999631")
TURN = k("6.2831855")
PI = k("3.1415927")
T = k("0.001")
assert bits(GOLDEN) == "401998ff" and bits(TURN) == "40c90fdb"
assert bits(k("1.6336281")) == "3fd11aba"

HAS, ABOUT, NEEDS, MAKES, FOR, IMPACTS, DYNAMIC = range(7)


class Edge:
    def __init__(self, source, target, kind, weight=None, met=2):
        self.has_weight = 0 if weight is None else 1
        self.weight = 0.0 if weight is None else f(weight)
        self.source, self.target, self.met, self.kind = source, target, met, kind

    def with_ends(self, s, t):
        e = Edge(s, t, self.kind, None, self.met)
        e.has_weight, e.weight = self.has_weight, self.weight
        return e


# ---- edge parameters and forces ----------------------------------------------------------------

def clamp(v, lo, hi):
    if v < lo:
        v = lo
    if v > hi:
        v = hi
    return v


def wc_of(e):
    return clamp(e.weight if e.has_weight & 1 else k("1"), k("0.2"), k("3"))


def rest_base(e):
    if e.kind == HAS: return k("272")
    if e.kind == ABOUT: return k("314")
    if e.kind == NEEDS: return k("256")
    if e.kind == IMPACTS: return add(k("280"), mul(k("16"), powf(wc_of(e), k("0.4"))))
    return k("300")


def stiffness(e):
    if e.kind == HAS: return k("0.74")
    if e.kind == ABOUT: return k("0.08")
    if e.kind == NEEDS: return k("1.18") if e.met == 1 else k("1.34")
    if e.kind == IMPACTS: return fmax(mul(k("0.42"), powf(wc_of(e), k("0.65"))), 0.0)
    if e.has_weight & 1:
        return fmax(mul(k("0.26"), powf(clamp(e.weight, k("0.35"), k("2.8")), k("0.55"))), 0.0)
    return k("0.26")


def spring(forces, pos, radii, e, strength):
    a, b = e.source, e.target
    if a == b or a >= len(pos) or b >= len(pos):
        return
    dx = sub(pos[b][0], pos[a][0])
    dy = sub(pos[b][1], pos[a][1])
    dist = sqrtf(fmax(add(mul(dx, dx), mul(dy, dy)), T))
    ux, uy = div(dx, dist), div(dy, dist)
    s = add(radii[a], radii[b])
    delta = {HAS: k("-8"), ABOUT: k("34"), NEEDS: k("-24")}.get(e.kind, k("20"))
    if e.kind == IMPACTS:
        delta = mul(k("16"), powf(wc_of(e), k("0.4")))
    rest = fmax(add(add(add(s, k("120")), k("160")), delta), add(add(s, k("120")), k("8")))
    stretch = sub(dist, rest)
    m = mul(stretch, mul(strength, fmax(stiffness(e), 0.0)))
    Fx, Fy = mul(ux, m), mul(uy, m)
    forces[a] = [add(Fx, forces[a][0]), add(Fy, forces[a][1])]
    forces[b] = [sub(forces[b][0], Fx), sub(forces[b][1], Fy)]
    if e.kind in (NEEDS, FOR):
        h = add(dx, mul(s, k("0.24")))
        v = mul(h, mul(mul(strength, fmax(stiffness(e), 0.0)), k("0.22")))
        forces[a][0] = add(forces[a][0], v)
    elif e.kind == IMPACTS:
        h = add(dx, mul(s, k("-0.24")))
        t = fmax(mul(k("0.42"), powf(wc_of(e), k("0.65"))), 0.0)
        v = mul(mul(mul(strength, t), k("0.22")), h)
        forces[a][0] = add(v, forces[a][0])
    else:
        return
    forces[b][0] = sub(forces[b][0], v)


def cross(u, v):
    return sub(mul(u[0], v[1]), mul(u[1], v[0]))


def vsub(p, q):
    return (sub(p[0], q[0]), sub(p[1], q[1]))


def orientations(pa, pb, pc, pd):
    """C and D against the line A -> B, then A and B against the line C -> D."""
    return (cross(vsub(pb, pa), vsub(pc, pa)), cross(vsub(pb, pa), vsub(pd, pa)),
            cross(vsub(pd, pc), vsub(pa, pc)), cross(vsub(pd, pc), vsub(pb, pc)))


def sign_of(o, p, q):
    if o != o:
        h = mul(sinf(mul(fl(p ^ q), k("12.9898"))), k("43758.547"))
        s = sinf(mul(sub(h, truncf(h)), TURN))
        return -1.0 if s < 0 else 1.0
    return -1.0 if struct.pack("<f", o)[3] >= 0x80 else 1.0


def crossing_forces(forces, pos, edges):
    if len(edges) < 2:
        return
    for i in range(len(edges)):
        A, B = edges[i].source, edges[i].target
        for j in range(i + 1, len(edges)):
            C, D = edges[j].source, edges[j].target
            if A in (C, D) or B in (C, D):
                continue
            pa, pb, pc, pd = pos[A], pos[B], pos[C], pos[D]
            oC, oD, oA, oB = orientations(pa, pb, pc, pd)
            if any(fabs(o) <= T for o in (oC, oA, oD, oB)):
                continue
            if (oC > 0) == (oD > 0) or (oA > 0) == (oB > 0):
                continue
            r1 = div(stiffness(edges[i]), fmax(rest_base(edges[i]), k("128")))
            r2 = div(stiffness(edges[j]), fmax(rest_base(edges[j]), k("128")))
            M = mul(k("18"), fmax(add(r1, r2), k("0.05")))

            def normal(p, q):
                dx, dy = sub(q[0], p[0]), sub(q[1], p[1])
                ln = fmax(sqrtf(add(mul(dx, dx), mul(dy, dy))), k("1"))
                return (div(-dy, ln), div(dx, ln))

            nCD, nAB = normal(pc, pd), normal(pa, pb)
            sA, sB = sign_of(oA, A, C), sign_of(oB, B, D)
            sC, sD = sign_of(oC, A, C), sign_of(oD, B, D)
            for node, n, sg in ((A, nCD, sA), (B, nCD, sB), (C, nAB, sC), (D, nAB, sD)):
                forces[node] = [add(forces[node][0], mul(mul(n[0], sg), M)),
                                add(forces[node][1], mul(mul(n[1], sg), M))]


def count_crossings(pos, edges):
    n, c = len(pos), 0
    for i in range(len(edges)):
        A, B = edges[i].source, edges[i].target
        if A >= n or B >= n:
            continue
        for j in range(i + 1, len(edges)):
            C, D = edges[j].source, edges[j].target
            if C >= n or D >= n or A in (C, D) or B in (C, D):
                continue
            o1, o2, o3, o4 = orientations(pos[A], pos[B], pos[C], pos[D])
            if all(fabs(o) > T for o in (o1, o2, o3, o4)) and (o1 > 0) != (o2 > 0) and (o3 > 0) != (o4 > 0):
                c += 1
    return c


# ---- overlap resolution ------------------------------------------------------------------------

def overlap_pass(pos, radii, m, pin_active, pinned):
    moved = False
    for i in range(m):
        for j in range(i + 1, m):
            need = add(add(radii[i], radii[j]), k("120"))
            dx, dy = sub(pos[j][0], pos[i][0]), sub(pos[j][1], pos[i][1])
            dist = sqrtf(add(mul(dx, dx), mul(dy, dy)))
            if dist >= need:
                continue
            if dist > T:
                ux, uy = div(dx, dist), div(dy, dist)
            else:
                theta = mul(sinf(add(mul(fl(i), k("12.9898")), mul(fl(j), k("78.233")))), PI)
                ux, uy = cosf(theta), sinf(theta)
            push = add(sub(need, dist), k("0.01"))
            si, sj = 0.5, 0.5
            if pin_active and pinned == i:
                si, sj = 0.0, 1.0
            elif pin_active and pinned == j:
                si, sj = 1.0, 0.0
            px, py = mul(ux, push), mul(uy, push)
            pos[i] = [sub(pos[i][0], mul(px, si)), sub(pos[i][1], mul(py, si))]
            pos[j] = [add(mul(px, sj), pos[j][0]), add(mul(py, sj), pos[j][1])]
            moved = True
    return moved


def overlap_count(pos, radii, m):
    c = 0
    for i in range(m):
        for j in range(i + 1, m):
            need = add(add(radii[i], radii[j]), k("120"))
            dx, dy = sub(pos[j][0], pos[i][0]), sub(pos[j][1], pos[i][1])
            if sqrtf(add(mul(dx, dx), mul(dy, dy))) < need:
                c += 1
    return c


def resolve_no_overlap(pos, radii, pinned):
    m = min(len(pos), len(radii))
    if m < 2:
        return
    pin_active = pinned is not None and pinned < m
    for _ in range(220):
        if not overlap_pass(pos, radii, m, pin_active, pinned):
            break
    if overlap_count(pos, radii, m) == 0:
        return
    for _ in range(110):
        if not overlap_pass(pos, radii, m, pin_active, pinned):
            break


# ---- spectral seed ----------------------------------------------------------------------------

def random_unit_vector(n, seed):
    x = (seed * 6364136223846793005 + 1) & U64
    out = []
    for _ in range(n):
        x = (x * 2862933555777941757 + 3037000493) & U64
        out.append(sub(mul(k("2"), mul(fl(x >> 33), 2.0 ** -32)), k("1")))
    return out


def dot(a, b):
    s = 0.0
    for x, y in zip(a, b):
        s = add(s, mul(x, y))
    return s


def deflate(v, basis):
    for b in basis:
        if len(b) != len(v):
            continue
        c = dot(v, b)
        v = [sub(v[i], mul(c, b[i])) for i in range(len(v))]
    return v


def matvec(mat, v):
    return [dot(row, v) for row in mat]


def power_iteration(mat, basis, seed):
    n = len(mat)
    if n == 0:
        return None
    wmax = 0.0
    for i in range(n):
        wmax = fmax(wmax, mat[i][i])
    if wmax <= T:
        return None
    v = deflate(random_unit_vector(n, seed), basis)
    vv = dot(v, v)
    if vv <= T:
        return None
    v = [div(x, sqrtf(vv)) for x in v]
    step = div(k("0.45"), fmax(wmax, k("1")))
    for _ in range(220):
        lv = matvec(mat, v)
        nxt = deflate([sub(v[i], mul(step, lv[i])) for i in range(n)], basis)
        nn = dot(nxt, nxt)
        if nn <= T:
            return None
        nxt = [div(x, sqrtf(nn)) for x in nxt]
        ch = 0.0
        for i in range(n):
            d = sub(nxt[i], v[i])
            ch = add(ch, mul(d, d))
        v = nxt
        if sqrtf(ch) <= k("0.0001"):
            break
    rq = dot(v, matvec(mat, v))
    if fmax(rq, 0.0) <= T:
        return None
    return v


def standardise(v):
    kk = fl(len(v))
    s = 0.0
    for x in v:
        s = add(s, x)
    mean = div(s, kk)
    v = [sub(x, mean) for x in v]
    ms = div(dot(v, v), kk)
    if ms <= T:
        return [0.0] * len(v)
    return [div(x, sqrtf(ms)) for x in v]


def centre(points):
    sx = sy = 0.0
    for p in points:
        sx, sy = add(sx, p[0]), add(sy, p[1])
    mx, my = div(sx, fl(len(points))), div(sy, fl(len(points)))
    return [[sub(p[0], mx), sub(p[1], my)] for p in points]


def length(p):
    return sqrtf(add(mul(p[0], p[0]), mul(p[1], p[1])))


def seed_positions(G, R, gedges):
    if not gedges:
        return spiral(G)
    W = [[0.0] * G for _ in range(G)]
    D = [0.0] * G
    for e in gedges:
        s, t = e.source, e.target
        if s >= G or t >= G or s == t:
            continue
        w = fmax(mul(fmax(stiffness(e), 0.0), k("0.024")), 0.0)
        if w > T:
            W[s][t] = add(W[s][t], w)
            W[t][s] = add(W[t][s], w)
            D[s] = add(D[s], w)
            D[t] = add(D[t], w)
    visited = [False] * G
    comps = []
    for g in range(G):
        if visited[g] or not D[g] > T:
            continue
        visited[g] = True
        stack, comp = [g], []
        while stack:
            u = stack.pop()
            comp.append(u)
            for v in range(G):
                if not visited[v] and W[u][v] > T:
                    visited[v] = True
                    stack.append(v)
        comp.sort()
        comps.append(comp)

    def total(c):
        s = 0.0
        for m in c:
            s = add(s, D[m])
        return s

    comps.sort(key=lambda c: (-total(c), -len(c), c[0]))
    if not comps:
        return spiral(G)
    pos = [[0.0, 0.0] for _ in range(G)]
    rs = 0.0
    for g in range(G):
        rs = add(rs, R[g])
    avg = div(rs, fl(G))
    packed = 0.0
    for c, comp in enumerate(comps):
        local = component_layout(comp, W, R)
        ext = 1.0
        for i, m in enumerate(comp):
            ext = fmax(ext, add(R[m], length(local[i])))
        off = (0.0, 0.0)
        if c > 0:
            ring = add(mul(add(avg, k("288")), sqrtf(fl(c))), add(add(packed, ext), k("480")))
            a = mul(fl(c), GOLDEN)
            off = (mul(ring, cosf(a)), mul(ring, sinf(a)))
        for i, m in enumerate(comp):
            pos[m] = [add(off[0], local[i][0]), add(off[1], local[i][1])]
        packed = fmax(packed, add(ext, length(off)))
    j = 0
    for g in range(G):
        if D[g] > T:
            continue
        r = add(add(add(add(mul(avg, k("2.8")), packed), k("720")), mul(add(avg, k("300")), sqrtf(fl(j)))), R[g])
        a = add(mul(fl(j), GOLDEN), k("1.5707964"))
        pos[g] = [mul(r, cosf(a)), mul(r, sinf(a))]
        j += 1
    return centre(pos)


def spiral(G):
    out = []
    for i in range(G):
        r = add(mul(sqrtf(fl(i)), k("98")), k("120"))
        a = mul(fl(i), GOLDEN)
        out.append([mul(r, cosf(a)), mul(r, sinf(a))])
    return out


def component_layout(comp, W, R):
    kk = len(comp)
    if kk == 1:
        return [[0.0, 0.0]]
    if kk == 2:
        d = add(add(R[comp[0]], R[comp[1]]), k("264"))
        return [[mul(k("-0.5"), d), 0.0], [mul(k("0.5"), d), 0.0]]
    rs = 0.0
    for m in comp:
        rs = add(rs, R[m])
    mean_r = div(rs, fl(kk))
    L = [[0.0] * kk for _ in range(kk)]
    for i in range(kk):
        used = 0.0
        for j in range(kk):
            if j != i and W[comp[i]][comp[j]] > T:
                L[i][j] = -W[comp[i]][comp[j]]
                used = add(used, W[comp[i]][comp[j]])
        L[i][i] = used
    m0 = comp[0]
    u0 = [div(k("1"), sqrtf(fl(kk)))] * kk
    x = power_iteration(L, [u0], (m0 * 1103515245 + 12345) & U64)
    if x is None:
        local = []
        for i in range(kk):
            r = add(add(mean_r, k("108")), mul(sqrtf(fl(i)), add(mean_r, k("144"))))
            a = mul(fl(i), GOLDEN)
            local.append([mul(r, cosf(a)), mul(r, sinf(a))])
        return centre(local)
    basis = [u0, list(x)]
    y = power_iteration(L, basis, (m0 * 2147483647 + 48271) & U64)
    if y is None:
        y = deflate(random_unit_vector(kk, m0 ^ 0x9E3779B97F4A7C15), basis)
        yy = dot(y, y)
        y = [0.0] * kk if yy <= T else [div(v, sqrtf(yy)) for v in y]

    def std_or(v, fn):
        v = standardise(v)
        if all(fabs(e) <= T for e in v):
            v = standardise([fn(mul(fl(i + 1), GOLDEN)) for i in range(kk)])
        return v

    x, y = std_or(x, cosf), std_or(y, sinf)
    S = mul(mul(sqrtf(fl(kk)), add(mean_r, k("108"))), k("2.1"))
    local = []
    for i in range(kk):
        fi = add(mul(sqrtf(div(R[comp[i]], fmax(mean_r, k("1")))), k("0.55")), k("1"))
        local.append([mul(mul(x[i], S), fi), mul(mul(y[i], S), fi)])
    return centre(local)


# ---- the layout -------------------------------------------------------------------------------

def compute_layout(ids, edges, radii, parent):
    n = len(ids)
    if n == 0:
        return [], {}
    index = {}
    for i, s in enumerate(ids):
        index[s] = i
    r = [fmax(radii[i] if i < len(radii) else 0.0, T) for i in range(n)]
    p = [parent[i] if i < len(parent) else i for i in range(n)]
    for i in range(n):
        x = min(p[i], n - 1)
        for _ in range(n):
            y = min(p[x], n - 1)
            if y == x:
                break
            x = y
        p[i] = x
    root = p
    groups = sorted((rt, sorted(i for i in range(n) if root[i] == rt)) for rt in set(root))
    gor = {rt: g for g, (rt, _) in enumerate(groups)}
    G = len(groups)
    tp = [None] * n
    for e in edges:
        if e.source < n and e.target < n and root[e.source] == root[e.target] and tp[e.target] is None:
            tp[e.target] = e.source
    children = [[] for _ in range(n)]
    for t in range(n):
        if tp[t] is not None and tp[t] < n and tp[t] != t:
            children[tp[t]].append(t)
    off = [[0.0, 0.0] for _ in range(n)]

    def place(node, visiting):
        if node >= len(children) or node in visiting:
            return
        visiting.add(node)
        kids = children[node]
        if not kids:
            return
        ring_sum = kid_sum = 0.0
        for c in kids:
            ring_sum = add(ring_sum, add(mul(k("2"), r[c]), k("72")))
        for c in kids:
            kid_sum = add(kid_sum, r[c])
        kf = fl(len(kids))
        ring = fmax(add(mul(kf, k("2.4")), add(add(div(kid_sum, kf), r[node]), k("72"))),
                    add(div(ring_sum, TURN), k("60")))
        for i, c in enumerate(kids):
            a = div(mul(fl(i), TURN), kf)
            off[c] = [mul(ring, cosf(a)), mul(ring, sinf(a))]
        for c in kids:
            place(c, visiting)
        visiting.discard(node)

    for rt, members in groups:
        place(rt, set())
        for u in members:
            if u == rt or u in children[rt]:
                continue
            d = add(add(r[rt], r[u]), k("120"))
            phi = sinf(mul(fl(u), GOLDEN))
            off[u] = [mul(d, cosf(phi)), mul(d, sinf(phi))]
        if len(members) >= 2:
            lp = [list(off[u]) for u in members]
            resolve_no_overlap(lp, [r[u] for u in members], members.index(rt) if rt in members else None)
            for i, u in enumerate(members):
                off[u] = lp[i]
    R = []
    for rt, members in groups:
        v = r[rt]
        for u in members:
            v = fmax(v, add(r[u], length(off[u])))
        R.append(fmax(v, T))
    table = {}
    for e in edges:
        if e.source >= n or e.target >= n or e.kind == HAS:
            continue
        gs, gt = gor[root[e.source]], gor[root[e.target]]
        if gs == gt:
            continue
        cand = e.with_ends(gs, gt)
        key = (min(gs, gt), max(gs, gt))
        if key not in table:
            table[key] = cand
            continue

        def strength(x):
            return div(stiffness(x), fmax(rest_base(x), k("128")))

        if strength(table[key]) < strength(cand):
            table[key] = cand
    gedges = sorted(table.values(), key=lambda e: (e.source, e.target))
    gp = [[0.0, 0.0] for _ in range(G)]
    if G >= 2:
        gp = seed_positions(G, R, gedges)
        for step in range(560):
            F = [[0.0, 0.0] for _ in range(G)]
            for i in range(G):
                for j in range(i + 1, G):
                    dx, dy = sub(gp[j][0], gp[i][0]), sub(gp[j][1], gp[i][1])
                    q = add(mul(dx, dx), mul(dy, dy))
                    dist = sqrtf(fmax(q, T))
                    ux, uy = div(dx, dist), div(dy, dist)
                    a, b = add(R[i], k("90")), add(R[j], k("90"))
                    md = add(add(a, b), k("120"))
                    boost = add(div(sub(md, dist), fmax(md, k("1"))), k("1")) if dist < md else 1.0
                    fm = div(mul(mul(mul(a, k("12.8")), b), boost), fmax(q, k("1")))
                    vx, vy = mul(ux, fm), mul(uy, fm)
                    F[i] = [sub(F[i][0], vx), sub(F[i][1], vy)]
                    F[j] = [add(F[j][0], vx), add(F[j][1], vy)]
            for e in gedges:
                spring(F, gp, R, e, k("0.024"))
            crossing_forces(F, gp, gedges)
            t = div(fl(step), k("559"))
            cap = add(mul(t, k("1.6")), mul(sub(k("1"), t), k("26")))
            for g in range(G):
                L = sqrtf(add(mul(F[g][0], F[g][0]), mul(F[g][1], F[g][1])))
                if L > T:
                    mv = fmin(L, cap)
                    gp[g] = [add(gp[g][0], mul(div(F[g][0], L), mv)), add(gp[g][1], mul(div(F[g][1], L), mv))]
            gp = centre(gp)
        if len(gedges) >= 2:
            c = count_crossings(gp, gedges)
            passes = 0
            while c > 0 and passes < 2 * G:
                kept = False
                for i in range(G):
                    for j in range(i + 1, G):
                        if c == 0:
                            break
                        gp[i], gp[j] = gp[j], gp[i]
                        c2 = count_crossings(gp, gedges)
                        if c2 < c:
                            c, kept = c2, True
                        else:
                            gp[i], gp[j] = gp[j], gp[i]
                passes += 1
                if not kept:
                    break
        area = 0.0
        for g in range(G):
            s = fmax(add(R[g], k("120")), T)
            area = add(area, mul(s, mul(s, PI)))
        ext = 1.0
        for g in range(G):
            ext = fmax(ext, add(R[g], length(gp[g])))
        target = fmax(add(sqrtf(div(area, k("1.6336281"))), k("300")), k("800"))
        fac = div(target, ext)
        gp = [[mul(x, fac), mul(y, fac)] for x, y in gp]
        resolve_no_overlap(gp, R, None)
    pos = [None] * n
    for g, (rt, members) in enumerate(groups):
        for u in members:
            pos[u] = (add(gp[g][0], off[u][0]), add(gp[g][1], off[u][1]))
    return pos, index


# ---- the cases --------------------------------------------------------------------------------

NAN = float("nan")
BIG = (1 << 64) - 1  # a parent far beyond any node


def scope24():
    """A scope of 24 nodes in three rigid groups tied by HAS edges, with links between them."""
    ids = ["cat-health", "act-run", "act-sleep", "ent-shoes", "evt-race", "cond-rest", "act-stretch", "concept-vo2",
           "cat-work", "act-ship", "ent-laptop", "evt-review", "act-plan", "cond-focus", "concept-flow", "act-mail",
           "cat-home", "act-cook", "ent-stove", "act-clean", "evt-party", "cond-tidy", "concept-calm", "act-shop"]
    parent = [0, 0, 0, 1, 1, 2, 0, 1, 8, 8, 9, 9, 8, 12, 8, 8, 16, 16, 17, 16, 16, 19, 16, 17]
    radii = [34, 22, 22, 16, 18, 14, 20, 15, 34, 22, 16, 18, 22, 14, 15, 20, 34, 22, 16, 22, 18, 14, 15, 20]
    edges = [Edge(parent[i], i, HAS) for i in range(24) if parent[i] != i]
    edges += [
        Edge(1, 3, NEEDS, met=1), Edge(9, 10, NEEDS, met=0), Edge(4, 11, ABOUT), Edge(2, 13, IMPACTS, 1.7),
        Edge(12, 5, IMPACTS), Edge(17, 23, MAKES, 0.8), Edge(20, 4, FOR), Edge(22, 14, DYNAMIC, 2.2),
        Edge(15, 23, NEEDS, met=0), Edge(6, 19, ABOUT), Edge(7, 14, DYNAMIC),
    ]
    return ids, edges, radii, parent


def cases():
    out = []
    out.append(("empty", [], [], [], []))
    out.append(("single", ["a"], [], [12.0], []))
    out.append(("one_group", ["r", "a", "b", "c", "d"],
                [Edge(0, 1, HAS), Edge(0, 2, HAS), Edge(1, 3, HAS), Edge(2, 4, ABOUT), Edge(3, 1, NEEDS, met=0)],
                [30.0, 12.0, 14.0, 9.0, 11.0], [0, 0, 0, 1, 2]))
    out.append(("two_unconnected", ["a", "b"], [], [10.0, 10.0], []))
    out.append(("path", ["a", "b", "c"], [Edge(0, 1, ABOUT), Edge(1, 2, ABOUT)], [20.0, 20.0, 20.0], []))
    out.append(("triangle", ["a", "b", "c"], [Edge(0, 1, MAKES), Edge(1, 2, MAKES), Edge(2, 0, MAKES)],
                [18.0, 18.0, 18.0], []))
    out.append(("components_and_isolated", ["a", "b", "c", "d", "e", "f", "g"],
                [Edge(0, 1, NEEDS, met=0), Edge(1, 2, NEEDS, met=0), Edge(0, 2, NEEDS, met=1),
                 Edge(3, 4, ABOUT), Edge(5, 6, HAS)],
                [20.0, 25.0, 15.0, 30.0, 10.0, 12.0, 8.0], []))
    out.append(("every_kind", ["n%d" % i for i in range(9)],
                [Edge(0, 1, ABOUT), Edge(1, 2, NEEDS, met=1), Edge(2, 3, NEEDS, met=0),
                 Edge(3, 4, MAKES, 0.5), Edge(4, 5, FOR), Edge(5, 6, IMPACTS, 2.0), Edge(6, 7, IMPACTS),
                 Edge(7, 8, DYNAMIC, 10.0), Edge(8, 0, HAS), Edge(0, 4, FOR, 0.1), Edge(4, 0, NEEDS, met=1),
                 Edge(2, 6, IMPACTS, 0.05), Edge(1, 7, MAKES), Edge(3, 8, DYNAMIC, 0.3)],
                [10.0 + 3 * i for i in range(9)], []))
    out.append(("duplicate_ids", ["x", "y", "x", "z", "y"], [Edge(0, 1, ABOUT), Edge(2, 3, NEEDS, met=0)],
                [10.0, 11.0, 12.0, 13.0, 14.0], [0, 1, 2, 2, 4]))
    out.append(("parent_cycle_and_beyond", ["a", "b", "c", "d", "e", "f"],
                [Edge(0, 1, HAS), Edge(1, 0, HAS), Edge(2, 3, ABOUT), Edge(4, 5, NEEDS, met=1), Edge(5, 9, ABOUT)],
                [15.0, 16.0, 17.0, 18.0, 19.0, 20.0], [1, 0, 3, 2, 99, BIG]))
    out.append(("nan_radius_and_weight", ["a", "b", "c", "d"],
                [Edge(0, 1, IMPACTS, NAN), Edge(1, 2, DYNAMIC, NAN), Edge(2, 3, ABOUT), Edge(0, 3, MAKES, NAN)],
                [NAN, 20.0, NAN, 5.0], [0, 1, 2, 2]))
    out.append(("scope24",) + scope24())
    return out


def write(path):
    lines = ["# Generated by golden_layouts.py (independent f32 transcription); do not edit."]
    for name, ids, edges, radii, parent in cases():
        pos, index = compute_layout(ids, edges, [f(v) for v in radii], parent)
        lines.append("case " + name)
        lines.append(" ".join(["nodes", str(len(ids))] + ids))
        lines.append(" ".join(["radii", str(len(radii))] + [bits(f(v)) for v in radii]))
        lines.append(" ".join(["parents", str(len(parent))] + [str(v) for v in parent]))
        fields = []
        for e in edges:
            fields += [str(e.has_weight), bits(e.weight), str(e.source), str(e.target), str(e.met), str(e.kind)]
        lines.append(" ".join(["edges", str(len(edges))] + fields))
        lines.append(" ".join(["positions", str(len(pos))] + [bits(c) for p in pos for c in p]))
        lines.append(" ".join(["index", str(len(index))] + [w for s, i in sorted(index.items()) for w in (s, str(i))]))
        lines.append("end")
    with open(path, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    write(os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden_layouts.txt"))
