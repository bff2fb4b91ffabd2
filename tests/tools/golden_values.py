#!/usr/bin/python3
# Where the golden rows of the tool tests come from: each per-pixel formula evaluated step by
# step as the tools define it, in numpy float32 and float64 (Python floats are float64), apart
# from the tools' code. Prints the expected values as hex floats. Not run by the tests.
import math

import numpy as np

f32, f64 = np.float32, np.float64
np.seterr(all="ignore")


def hx(x, single=True):
    mantissa, exponent = float(x).hex().split("p")
    return mantissa.rstrip("0").rstrip(".") + "p" + exponent + ("f" if single else "")


def show(name, value, single=True):
    print(f"{name:<48} {hx(value, single)}")


def sqrtf(x):
    return f32(np.sqrt(f32(x)))


def limit(v):
    return 1.0 if (v >= 1.0 or v != v) else (0.0 if v <= 0.0 else v)


print("# ComputeDofFigures(f, s, w, h, N): FrameAspect CoC HyperFocal DoFN DoFF DoFT")
def dof(f, s, w, h, N):
    coc = (math.sqrt(h * h + w * w) * 25.4) / 1500
    H = (f * f) / (coc * N)
    k = s * 1000 - f
    near, far = (H * s) / (H + k), (H * s) / (H - k)
    total = far - near
    if far < 0:
        far = total = 0.0
    return [w / h, coc, H / 1000, near, far, total]
for cam in [(50, 9.107735, 0.98, 0.735, 2.8), (35, 3, 0.98, 0.735, 5.6), (46, 2.5, 1.281, 0.974, 2),
            (50, 100, 0.98, 0.735, 2.8)]:
    print(cam, " ".join(hx(v, False) for v in dof(*cam)))

print("# RemapDepth: ((|c/S| + s) - far) - s behind, ((s - |c/S|) + near) - s in front")
def remap(c, S, pf):
    s = abs(pf / S)
    _, _, _, near, far, _ = dof(50, s, 0.98, 0.735, 2.8)
    d = abs(f64(f32(c)) / S)
    if d > s:
        return 0.0 if not d > far else f32(((abs(f64(f32(c)) / S) + s) - far) - s)
    return 0.0 if d > near else f32(((s - abs(f64(f32(c)) / S)) + near) - s)
for c, S, pf in [(float.fromhex("0x1.6bcf2p+3"), 1.0, 9.004), (float.fromhex("0x1.dce7cp+2"), 1.0, 9.0013),
                 (20, 1.0, 9.107735), (-37.5, -3.0, -27.3), (5.5, 0.1, 0.9107735)]:
    show(f"remap c={c} S={S} pf={pf}", remap(c, S, pf))

print("# DivideDepth: c / zmax in double")
show("6.5093446f / 0.817", f32(f64(f32(6.5093446)) / 0.817))

print("# BlurDiameter(z, f, N, Smm) and DepthOf")
z, f, N, Smm = f32(29.79633), 124.0, 2.8, 9.107735 * 1000
D = abs(f64(z) * 1000)
show("BlurDiameter(29.79633f, 124, 2.8, 9107.735)", abs(((f / N) * f) * (D - Smm) / ((Smm - f) * D)), False)
r, g, b = f32(14.332556), f32(17.740807), f32(6.940105)
show("DepthOf(14.332556, 17.740807, 6.940105)", ((g + r) + b) / f32(3))

print("# FalloffValue(n, k)")
def falloff(r, g, b, a, k):
    r, g, b, a = f32(r), f32(g), f32(b), f32(a)
    ln = f64(sqrtf(f32(f32(r * r) + f32(g * g)) + f32(b * b)))
    x, y, z = f64(r) / ln, f64(g) / ln, f64(b) / ln
    d = (x * 0.0 + y * 0.0) + z * -1.0
    return f32(limit((1.0 - abs(d)) * k) * f64(a))
for n, k in [((-0.2858263, -0.06762768, -0.099647164, 1), 1.0), ((0, 0.6, 0.8, 1), float.fromhex("0x1.800003c00003dp+0")),
             ((0.5, 0.5, 1.0, 0.75), 1.0), ((0, math.inf, 0.5, 0.5), 0.5)]:
    show(f"falloff {n} k={k}", falloff(*n, k))
show("luminance (1e20, -1e20, 1)", ((f64(f32(1e20)) + f64(f32(-1e20))) + 1.0) / 3.0, False)
show("luminance (0.1, 0.2, 0.7)", ((f64(f32(0.1)) + f64(f32(0.2))) + f64(f32(0.7))) / 3.0, False)

print("# RelightValue(p, h, I, q)")
def relight(p, h, I, q):
    dr, dg, db = (f64(f32(c)) - hc for c, hc in zip(p[:3], h))
    dist = math.sqrt((dr * dr + dg * dg) + db * db)
    return f32((1.0 - limit(1.0 - (dist - I) * q)) * f64(f32(p[3])))
h = (0.3, -0.2, 0.45)
for p in [(float.fromhex("-0x1.ddb898p-2"), float.fromhex("0x1.b3b152p-1"), float.fromhex("-0x1.3433b4p-4"), 1),
          (0.9, 0.1, -0.3, 0.6)]:
    show(f"relight {p} I=1.7 S=0.2", relight(p, h, 1.7, 1.0 / (0.2 - 1.7)))

print("# SpotValue / FacingTerm: light (0.1, -1, -9) target (0.3, 4, -4), k 7, I 1.5")
def normalised(v):
    v = [f32(c) for c in v]
    ln = sqrtf(f32(f32(v[0] * v[0]) + f32(v[1] * v[1])) + f32(v[2] * v[2]))
    return [f32(c / ln) for c in v] if ln != 0 else v
def dot(a, b):
    return f32(f32(f32(a[0] * b[0]) + f32(a[1] * b[1])) + f32(a[2] * b[2]))
L, T = (0.1, -1.0, -9.0), (0.3, 4.0, -4.0)
axis = normalised([f32(l - t) for l, t in zip(L, T)])
def spot(p, k=7.0, I=1.5):
    D = normalised([f32(f32(l) - f32(c)) for l, c in zip(L, p)])
    c = dot(D, axis)
    c = c if c > 0 else f32(0)
    return math.pow(f64(c), k) * I
p, nrm = (0.1, 3.2, -4.6), (0.1, -0.7, -0.5)
t = dot(normalised(nrm), axis)
t = t if t > 0 else f32(0)
show("spot (0.1, 3.2, -4.6)", f32(spot(p)))
show("spot x facing (0.1, -0.7, -0.5)", f32(spot(p) * f64(t)))

print("# ClipMotionVector: length sqrtf((g g + r r) + b b)")
def clip(p, lmax, m, mode):
    r, g, b = (f32(c) for c in p)
    ln = f64(sqrtf(f32(f32(g * g) + f32(r * r)) + f32(b * b)))
    if lmax > ln:
        return p
    if mode == "Clip":
        return [f32(f64(c) / ln * lmax * m) for c in (r, g, b)]
    return [f32(f64(c) / ln * m) for c in (r, g, b)]
v = (float.fromhex("0x1.e59110p+0"), float.fromhex("-0x1.042c04p-5"), float.fromhex("0x1.5ea588p-1"))
print("clip", v, [hx(c) for c in clip(v, 0.5, 1.3, "Clip")])
print("devide", v, [hx(c) for c in clip(v, 0.5, 1.3, "Devide")])

print("# DisjointOverPixel(b, f)")
def over(b, f):
    b, f = [f32(c) for c in b], [f32(c) for c in f]
    s = f32(f[3] + b[3])
    if s < 1:
        return [f32(b[i] + f[i]) for i in range(3)] + [s]
    k = 1.0 if b[3] == 0 else (1.0 - f64(f[3])) / f64(b[3])
    return [f32(f64(b[i]) * k + f64(f[i])) for i in range(4)]
for b, f in [((0.6, float.fromhex("0x1.02e5c6p-2"), 0.3, float.fromhex("0x1.7a289ep-1")),
              (0.1, float.fromhex("0x1.aece2ap-1"), 0.2, float.fromhex("0x1.19f58ep-1"))),
             ((float.fromhex("0x1.59e606p-1"), 0.7, 0.1, float.fromhex("0x1.4ea0a0p-1")),
              (float.fromhex("0x1.290cdap-1"), 0.2, 0.3, float.fromhex("0x1.28427cp-1")))]:
    print("over", [hx(c) for c in over(b, f)])

print("# NormalizeChannel(v, [0.2f, 0.9f]) and NormalizeCommon")
mn, mx = f64(f32(0.2)), f64(f32(0.9))
show("channel 0x1.d38b46p-2", f32((f64(f32(float.fromhex("0x1.d38b46p-2"))) - mn) / (mx - mn)))
show("common 1.4 lo 0.1f hi 0.9f", f32((f64(f32(1.4)) - f64(f32(0.1))) / (f64(f32(0.9)) - f64(f32(0.1)))))

print("# UV: columns (trunc) the positioner samples and the unwrapper writes")
u = f32(float.fromhex("0x1.212122p-3"))
print("flipped u, offset 0.3, scale 1.7, width 200:", math.trunc((1.0 - f64(u) + 0.3) * 1.7 * 200))
u = f32(float.fromhex("0x1.3e4530p-1"))
print("unwrap u x 37:", math.trunc(f64(u) * 37.0))

print("# SSAO JitterVector(r1, r2): x, y")
SPAN = float.fromhex("0x1.999999999999cp-4")
for r1, r2 in [(0, 32767), (123, 20000), (16384, 16385), (16384, 16384), (30001, 2), (4613, 100)]:
    y = (r1 / 32768.0) * SPAN + 0.45
    x = (r2 / 32768.0) * SPAN + 0.45
    x, y = x * 2 - 1, y * 2 - 1
    ln = f64(f32(math.sqrt(x * x + y * y)))
    if ln != 0:
        x, y = x / ln, y / ln
    print(r1, r2, hx(x, False), hx(y, False))

print("# SSAO OcclusionTerm(s, p, n, scale, intensity, bias)")
def term(s, p, n, scale, intensity, bias):
    d = [f32(f32(a) - f32(b)) for a, b in zip(s, p)]
    ln = sqrtf(f32(f32(d[0] * d[0]) + f32(d[1] * d[1])) + f32(d[2] * d[2]))
    dist = f32(f64(ln) * scale)
    if ln != 0:
        d = [f32(c / ln) for c in d]
    facing = dot([f32(c) for c in n], d)
    t = f64(facing) - bias
    if t < 0:
        t = 0.0
    return (1.0 / (f64(dist) + 1.0)) * t * intensity
n = normalised((0.3, -0.2, 0.9))
print("normal", [hx(c) for c in n])
for s_, p_, sc, it, bi in [((0.7, 0.1, 3.3), (0.25, -0.5, 3), 0.37, -1.5, -0.2), ((0.3, -0.7, 4.1), (0.25, -0.5, 3), 2, 3, 0.4),
                           ((1, 0.5, 4), (0.25, -0.5, 3), 1, 1, 0)]:
    print("term", s_, hx(term(s_, p_, n, sc, it, bi), False))

print("# DirtyDof: blur diameters with the focus at 9.107735f m, f 50, N 2.8, as floats")
Smm = f64(f32(9.107735)) * 1000
for z in (2.0, 1000.0):
    D = abs(f64(f32(z)) * 1000)
    show(f"diameter z={z}", f32(abs(((50.0 / 2.8) * 50.0) * (D - Smm) / ((Smm - 50.0) * D))))
show("0.1f / 0.817", f32(f64(f32(0.1)) / 0.817))

print("# Relight: defaults, pixel (0, 0.3, 0.4)")
show("relight (0, 0.3, 0.4) S 0 I 1", relight((0, 0.3, 0.4, 1), (0, 0, 0), 1.0, 1.0 / (0 - 1.0)))

print("# Normalised and Dot in float")
for v in [(float.fromhex("0x1.35a39ep+0"), float.fromhex("-0x1.718fbp-1"), float.fromhex("0x1.342f9cp+1")),
          (float.fromhex("-0x1.286384p+1"), float.fromhex("-0x1.7f5986p+0"), float.fromhex("0x1.baa58cp-3"))]:
    print("normalised", [hx(c) for c in normalised(v)])
a = [f32(float.fromhex(t)) for t in ("-0x1.f76d8ep-2", "0x1.35f4ep+0", "0x1.381e64p+0")]
b = [f32(float.fromhex(t)) for t in ("0x1.f5d7e8p-1", "0x1.93f078p-2", "0x1.2c19acp-2")]
show("dot", dot(a, b))
print("spot axis", [hx(c) for c in axis])

print("# ClipMotionVectors through the tool: pixel (20 x, 40 y, 0, 0.5), Lmax 10, m 2")
for x, y in [(1, 1), (2, 1)]:
    print((x, y), "clip", [hx(c) for c in clip((20.0 * x, 40.0 * y, 0.0), 10.0, 2.0, "Clip")],
          "devide", [hx(c) for c in clip((20.0 * x, 40.0 * y, 0.0), 10.0, 2.0, "Devide")])

print("# DisjointOverPixel at s = 1 exactly, with k not 1")
for bA, fA in [(0.3, 0.7), (0.1, 0.9), (0.35, 0.65)]:
    bA, fA = f32(bA), f32(fA)
    if f32(fA + bA) == 1:
        print(hx(bA), hx(fA), "k", hx((1.0 - f64(fA)) / f64(bA), False), "over", [hx(c) for c in over((0.9, 0.6, 0.3, bA), (0.1, 0.2, 0.3, fA))])

print("# UVpositioner: u 0.9375, scale 0.3, width 96")
print(repr((0.9375 + 0.0) * 0.3 * 96), math.trunc((0.9375 + 0.0) * 0.3 * 96))
u = f32(float.fromhex("0x1.212122p-3"))
print(repr((1.0 - f64(u) + 0.3) * 1.7 * 200), math.trunc((1.0 - f64(u) + 0.3) * 1.7 * 200) % 200)
print("# UVunwrap: u x 37", repr(f64(f32(float.fromhex("0x1.3e453p-1"))) * 37.0), repr(f32(float.fromhex("0x1.3e453p-1")) * f32(37)))

print("# ClipMotionVector where x / len is 1 and the multiplier makes a float midpoint")
print("clip (49, 0, 0) Lmax 0.5", [hx(c) for c in clip((49.0, 0.0, 0.0), 0.5, float.fromhex("0x1.0d9fd7p+0"), "Clip")])
print("devide (11, 0, 0) Lmax 1", [hx(c) for c in clip((11.0, 0.0, 0.0), 1.0, float.fromhex("0x1.766babp-1"), "Devide")])

print("# SimpleSpotlight with I 1.005: the product w x t rounded once")
show("spot x facing, I 1.005", f32(spot(p, 7.0, 1.005) * f64(t)))

print("# Relight at a float midpoint: pixel (0, 0, 0, 1), S 1, I 0, light (0.4, 0.3, hb)")
hb = float.fromhex("0x1.3fbe7eabe284ep-1")
show("relight midpoint", relight((0, 0, 0, 1), (0.4, 0.3, hb), 0.0, 1.0 / (1.0 - 0.0)))

print("# Float sums of products that a fused multiply-add would round differently")
F = float.fromhex
show("falloff fma", falloff(F("-0x1.12c874p-1"), F("0x1.35334ep-2"), F("0x1.39e482p-2"), 1, 1.0))
v3 = [f32(f32(F(t)) * f32(3)) for t in ("-0x1.a5bda2p-5", "-0x1.573232p-1", "-0x1.4043bep-1")]
print("clip input", [hx(c) for c in v3], "out", [hx(c) for c in clip(v3, 0.5, 1.3, "Clip")])
print("normalised fma", [hx(c) for c in normalised((F("-0x1.aa3182p-2"), F("0x1.b773a4p-5"), F("0x1.9f8d24p-5")))])
a = [f32(F(t)) for t in ("0x1.9024f8p-1", "-0x1.c45edep-4", "0x1.dc2aecp-1")]
show("dot fma", dot(a, [a[1], a[2], a[0]]))
