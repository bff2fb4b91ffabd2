#!/usr/bin/env bash
# The mutation check of the tool tests (make mutants; slow, not part of make test or CI).
#
# Applies one-line changes to the tools' arithmetic and declarations, one at a time, to a copy
# of the tree, rebuilds the unit tests and runs them. A change the tests still pass survives.
# Each change names a literal text that must occur on exactly one line of its file; when an
# edit to the tool moved it (no line, or several), the change is reported as an error, not as
# a survivor. Then one build with fused multiply-adds allowed (-ffp-contract=fast -mfma), whose
# failing tests show how much of the bit-exact arithmetic the tests pin.
#
#   scripts/mutants.sh [--only WORD] [--no-fma] [WORK_DIR]     (WORK_DIR default: build-mutants)
#
# Exit status 0 when every change was caught and applied, 1 otherwise.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
only=""
fma=1
work="$root/build-mutants"
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only="$2"; shift 2 ;;
    --no-fma) fma=0; shift ;;
    *) work="$1"; shift ;;
  esac
done
jobs=${JOBS:-$(nproc)}

files=() froms=() tos=() whats=()
# m FILE FROM TO WHAT: in FILE, replace the literal text FROM by TO.
m() { files+=("$1"); froms+=("$2"); tos+=("$3"); whats+=("$4"); }

# SSAO
m tools/relight/ssao.cpp 'static_cast<float>(4 * F.quality)) * 4.0' 'static_cast<float>(4)) * 4.0' \
  "SSAO: the mean's divisor without the quality factor"
m tools/relight/ssao.cpp 'tc + c2 * 0.5, ' 'tc + c2 * 0.25, ' "SSAO: the second sample point at c2 x 0.25"
m tools/relight/ssao.cpp 'const double rad = static_cast<float>(F.radius / static_cast<double>(p.z));' \
  'const double rad = F.radius / static_cast<double>(p.z);' "SSAO: the radius not rounded to float"
m tools/relight/ssao.cpp 'c1.x * 0.707, b = c1.y * 0.707' 'c1.x * 0.7071, b = c1.y * 0.7071' \
  "SSAO: 0.7071 for 0.707"
m tools/relight/ssao.h 'const double len = static_cast<float>(std::sqrt(j.x * j.x + j.y * j.y));' \
  'const double len = std::sqrt(j.x * j.x + j.y * j.y);' "SSAO: the jitter's length not rounded to float"
m tools/relight/ssao.h 'const double y = (r1 / 32768.0) * kJitterSpan + 0.45;' \
  'const double y = (r1 / 32768.0) * 0.1 + 0.45;' "SSAO: the jitter's span the double nearest 0.1"
m tools/relight/ssao.cpp 'const int r1 = rand();' 'const int r1 = rand() ^ 1;' \
  "SSAO: the jitter's first draw changed"
m tools/relight/ssao.cpp 'for (int k = 0; k < kBatch; ++k) ao = static_cast<float>(static_cast<double>(ao) + term[k]);' \
  'for (int k = kBatch - 1; k >= 0; --k) ao = static_cast<float>(static_cast<double>(ao) + term[k]);' \
  "SSAO: the terms added in reverse order"
m tools/relight/ssao.cpp 'ao = static_cast<float>(static_cast<double>(ao) + term[k]);' \
  'ao = static_cast<float>(ao + static_cast<float>(term[k]));' "SSAO: the sum of the terms in float"
m tools/relight/ssao.h '_mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(lenHalf), _mm_set1_pd(o.scale))));' \
  '_mm_mul_pd(_mm_cvtps_pd(lenHalf), _mm_set1_pd(o.scale));' "SSAO: the scaled distance not rounded to float"
m tools/relight/ssao.h '_mm_mul_pd(_mm_mul_pd(_mm_div_pd(one, _mm_add_pd(dist, one)), t), _mm_set1_pd(o.intensity));' \
  '_mm_div_pd(_mm_mul_pd(t, _mm_set1_pd(o.intensity)), _mm_add_pd(dist, one));' \
  "SSAO: the term as t x intensity / (dist + 1)"
m tools/relight/ssao.h 'const float dist = static_cast<float>(static_cast<double>(len) * o.scale);' \
  'const double dist = static_cast<double>(len) * o.scale;' "SSAO: the one-term distance not rounded to float"
m tools/relight/ssao.h 'return 1.0 / (static_cast<double>(dist) + 1.0) * t * o.intensity;' \
  'return t * o.intensity / (static_cast<double>(dist) + 1.0);' "SSAO: the one-term product reordered"
m tools/relight/ssao.h 'return Normalised({q.R * 2.0f - 1.0f, q.G * 2.0f - 1.0f, q.B * 2.0f - 1.0f});' \
  'return Normalised({q.R * 2.0f - 1.0f, q.G * 2.0f - 1.0f, q.B * 2.0f - 0.999f});' \
  "SSAO: the normal's decoding off in blue"
m tools/relight/ssao.cpp 'const double t = (std::numbers::pi / 2.0) * std::floor(j / 4) / quality;' \
  'const double t = (std::numbers::pi / 2.0) * std::floor(j / 4) / (quality + 1);' \
  "SSAO: the later iterations turned by another angle"

# The depth tools
m tools/depth/focalc.cpp 'd.CoC = (std::sqrt(h * h + w * w) * 25.4) / 1500;' \
  'd.CoC = std::sqrt(h * h + w * w) * (25.4 / 1500);' "ComputeDofFigures: CoC with the constants folded"
m tools/depth/focalc.cpp 'const double H = (f * f) / (d.CoC * N);' 'const double H = f * (f / (d.CoC * N));' \
  "ComputeDofFigures: the hyperfocal distance reordered"
m tools/depth/focalc.cpp 'd.DoFN = (H * s) / (H + k);' 'd.DoFN = H * (s / (H + k));' \
  "ComputeDofFigures: the near limit reordered"
m tools/depth/focalc.cpp 'd.DoFF = (H * s) / (H - k);' 'd.DoFF = H * (s / (H - k));' \
  "ComputeDofFigures: the far limit reordered"
m tools/depth/focalc.cpp 'd.FarInfinite = d.DoFF < 0;' 'd.FarInfinite = d.DoFF <= 0;' \
  "ComputeDofFigures: a far limit of exactly 0 counted as infinite"
m tools/depth/focalc.h '"DoFN", 7.783956);' '"DoFN", 7.78);' "FoCalc and ZRemapper: the DoFN display default 7.78"
m tools/depth/focalc.cpp '{Default(9.107735), MinAllowed(0.0)}' '{MinAllowed(0.0), Default(9.107735)}' \
  "FoCalc: Plane Of Focus's attributes reordered"
m tools/depth/zremapper.cpp 'return static_cast<float>(((std::fabs(static_cast<double>(c) / m.S) + m.s) - m.farLimit) - m.s);' \
  'return static_cast<float>(std::fabs(static_cast<double>(c) / m.S) - m.farLimit);' \
  "ZRemapper: the behind case without its two-step form"
m tools/depth/zremapper.cpp 'return static_cast<float>(((m.s - std::fabs(static_cast<double>(c) / m.S)) + m.nearLimit) -' \
  'return static_cast<float>((m.nearLimit - std::fabs(static_cast<double>(c) / m.S)) + 0.0 *' \
  "ZRemapper: the front case without its two-step form"
m tools/depth/zremapper.cpp 'if (m.farInfinite || !(d > m.farLimit))' 'if (m.farInfinite || d < m.farLimit)' \
  "ZRemapper: a NaN far limit no longer clears"
m tools/depth/zremapper.cpp 'const double s = std::fabs(GetNumber(mPlaneOfFocus, req) / S);' \
  'const double s = std::fabs(GetNumber(mPlaneOfFocus, req)) / S;' "ZRemapper: the focus's magnitude before the division"
m tools/depth/zdevider.cpp 'return static_cast<float>(static_cast<double>(c) / zmax);' \
  'return c / static_cast<float>(zmax);' "ZDevider: the division in float"
m tools/depth/dirtydof.cpp 'return std::fabs(((fd / N) * fd) * (D - Smm) / ((Smm - fd) * D));' \
  'return std::fabs((fd * fd / N) * (D - Smm) / ((Smm - fd) * D));' "DirtyDof: the blur diameter reordered"
m tools/depth/dirtydof.h 'return (p.G + p.R + p.B) / 3.0f;' 'return (p.B + p.R + p.G) / 3.0f;' \
  "DirtyDof: the depth's channels summed blue first"

# The relighting tools
m tools/relight/fallof.h 'const float len = std::sqrt((n.R * n.R + n.G * n.G) + n.B * n.B);' \
  'const double len = std::sqrt((double(n.R) * n.R + double(n.G) * n.G) + double(n.B) * n.B);' \
  "Falloff: the length in double"
m tools/relight/fallof.h 'const double d = (x * 0.0 + y * 0.0) + z * -1.0;' 'const double d = -z;' \
  "Falloff: the facing without its zero products"
m tools/relight/fallof.h 'const double f = (1.0 - std::fabs(d)) * k;' 'const double f = k - std::fabs(d) * k;' \
  "Falloff: the gain distributed"
m tools/relight/fallof.h 'if (v >= 1.0 || std::isnan(v)) return 1.0;' 'if (v >= 1.0) return 1.0;' \
  "LimitToUnit: NaN no longer limited to 1"
m tools/relight/fallof.h 'return ((static_cast<double>(p.R) + static_cast<double>(p.G)) + static_cast<double>(p.B)) /' \
  'return (static_cast<double>(p.R) + (static_cast<double>(p.G) + static_cast<double>(p.B))) /' \
  "Luminance: green and blue added first"
m tools/relight/fallof.cpp 'if (button == "Alpha") return MapChannel::Alpha;' 'if (button == "Alpha") return MapChannel::Blue;' \
  "Multiply By Channel: Alpha reads blue"
m tools/relight/relight.h 'const double dist = std::sqrt((dr * dr + dg * dg) + db * db);' \
  'const double dist = std::sqrt(dr * dr + (dg * dg + db * db));' "Relight: the distance summed blue first"
m tools/relight/relight.h 'const double dist = std::sqrt((dr * dr + dg * dg) + db * db);' \
  'const double dist = std::sqrt(static_cast<float>((dr * dr + dg * dg) + db * db));' \
  "Relight: the squared distance rounded to float"
m tools/relight/relight.h 'const double v = 1.0 - (dist - I) * q;' 'const double v = 1.0 - (dist * q - I * q);' \
  "Relight: the ramp distributed"
m tools/relight/relight.h 'return 1.0 / (S - I);' 'return -1.0 / (I - S);' "Relight: the ramp factor negated twice"
m tools/relight/simple_spotlight.h '{static_cast<float>(lr - tr), static_cast<float>(lg - tg), static_cast<float>(lb - tb)});' \
  '{static_cast<float>(lr) - static_cast<float>(tr), static_cast<float>(lg - tg), static_cast<float>(lb - tb)});' \
  "SimpleSpotlight: the axis subtracted in float"
m tools/relight/simple_spotlight.h 'return std::pow(static_cast<double>(c), s.k) * s.I;' \
  'return static_cast<double>(std::pow(c, static_cast<float>(s.k))) * s.I;' "SimpleSpotlight: the power in float"
m tools/relight/simple_spotlight.h 'const Vec3f D = Normalised(s.light - Vec3f{p.R, p.G, p.B});' \
  'const Vec3f D = Normalised(Vec3f{p.R, p.G, p.B} - s.light);' "SimpleSpotlight: the direction away from the light"
m tools/relight/simple_spotlight.cpp 'static_cast<float>(SpotValue(p, spot) * static_cast<double>(FacingTerm(n, spot)));' \
  'static_cast<float>(SpotValue(p, spot)) * FacingTerm(n, spot);' "SimpleSpotlight: the facing product in float"
m tools/relight/vec3.h 'return (a.x * b.x + a.y * b.y) + a.z * b.z;' 'return a.x * b.x + (a.y * b.y + a.z * b.z);' \
  "Dot: summed from z"
m tools/relight/vec3.h 'const float len = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);' \
  'const float len = std::sqrt(v.x * v.x + (v.y * v.y + v.z * v.z));' "Normalised: the length summed from z"
m tools/relight/vec3.h 'if (len != 0.0f) return {v.x / len, v.y / len, v.z / len};' \
  'if (len != 0.0f) return {v.x * (1.0f / len), v.y * (1.0f / len), v.z * (1.0f / len)};' \
  "Normalised: multiplied by the reciprocal"

# The utilities
# Summed red first, (R R + G G) + B B is the same float as (G G + R R) + B B: addition is
# commutative, so that order can be no mutant. Blue first is another sum.
m tools/utility/clip_motion_vectors.h 'const float length = std::sqrt(p.G * p.G + p.R * p.R + p.B * p.B);' \
  'const float length = std::sqrt(p.B * p.B + p.R * p.R + p.G * p.G);' "ClipMotionVectors: the length summed blue first"
m tools/utility/clip_motion_vectors.h 'return static_cast<float>(static_cast<double>(v) / len * s.maxLength * s.multiplier);' \
  'return static_cast<float>(static_cast<double>(v) * (s.maxLength / len) * s.multiplier);' \
  "ClipMotionVectors: Clip's factor folded"
m tools/utility/clip_motion_vectors.h 'return static_cast<float>(static_cast<double>(v) / len * s.multiplier);' \
  'return static_cast<float>(static_cast<double>(v) * (s.multiplier / len));' "ClipMotionVectors: Devide's factor folded"
m tools/utility/clip_motion_vectors.h 'if (s.maxLength > len) return p;' 'if (s.maxLength >= len) return p;' \
  "ClipMotionVectors: a vector at the limit passes"
m tools/utility/clip_motion_vectors.cpp '{MinAllowed(0), MaxScale(250), Default(50)}' '{MinAllowed(0), MaxScale(25), Default(50)}' \
  "ClipMotionVectors: Max Vector Length's MaxScale 25"
m tools/utility/disjoint_over.h 'const double k = b.A == 0.0f ? 1.0 : (1.0 - static_cast<double>(f.A)) / b.A;' \
  'const double k = b.A == 0.0f ? 1.0 : static_cast<double>((1.0f - f.A) / b.A);' "DisjointOver: k in float"
m tools/utility/disjoint_over.h 'return static_cast<float>(static_cast<double>(bg) * k + static_cast<double>(fg));' \
  'return bg * static_cast<float>(k) + fg;' "DisjointOver: the scaled sums in float"
m tools/utility/disjoint_over.h 'if (s < 1.0f) return' 'if (s <= 1.0f) return' "DisjointOver: s of exactly 1 taken as additive"
m tools/utility/normalizer.h 'return static_cast<float>((static_cast<double>(v) - range.min) / d);' \
  'return (v - static_cast<float>(range.min)) / static_cast<float>(d);' "Normalizer: the channel stretch in float"
# (v - lo) / d and v / d - lo / d differ only in double's last bits: over 2.4 billion float
# inputs they never rounded to different floats, so that change is left out.
m tools/utility/normalizer.h 'if (v >= window.min && v < range.min) range.min = v;' \
  'if (v > window.min && v < range.min) range.min = v;' "Normalizer: the window's lower end excluded"
m tools/utility/normalizer.h 'return range.max - range.min != 0.0 && range.max <= window.max && range.min >= window.min;' \
  'return range.max - range.min != 0.0 && range.min >= window.min;' "Normalizer: the upper window check left out"
# The tool's own walks, which take a pixel's three channels at once.
m tools/utility/normalizer.cpp 'const Mask4 lower = (v >= wMin) & (v < lo);' 'const Mask4 lower = (v > wMin) & (v < lo);' \
  "Normalizer: the walk's window lower end excluded"
m tools/utility/normalizer.cpp '__builtin_convertvector((__builtin_convertvector(v, Double4) - from) / span, Float4);' \
  '(v - __builtin_convertvector(from, Float4)) / __builtin_convertvector(span, Float4);' \
  "Normalizer: the walk's stretch in float"
m tools/utility/expose_nan_pixels.h 'return (std::bit_cast<uint32_t>(v) & 0x7FFFFFFFu) > 0x7F800000u;' \
  'return v != v && (std::bit_cast<uint32_t>(v) & 0x00400000u) != 0;' "ExposeNaNPixels: signalling NaNs missed"
# Counting zero alphas (>= 0) adds only zeros to the weight: that change can be no mutant.
m tools/utility/convolution.cpp 'if (t.k.A > 0.0f) w = w + t.k.A;' 'if (t.k.A != 0.0f) w = w + t.k.A;' \
  "Convolution: negative alphas counted in the weight"
m tools/utility/convolution.cpp 'const v4d q = __builtin_convertvector(a, v4d) / v4d{w, w, w, w};' \
  'const v4f q = a / static_cast<float>(w);' "Convolution: the quotient in float"

# The UV tools
m tools/uv/uv_positioner.h 'return {(uv.u + p.offsetX) * p.scaleU * p.width, (uv.v + p.offsetY) * p.scaleV * p.height};' \
  'return {(uv.u + p.offsetX) * (p.scaleU * p.width), (uv.v + p.offsetY) * p.scaleV * p.height};' \
  "UVpositioner: scale and width multiplied first"
m tools/uv/uv_positioner.h 'double u = r.swap ? q.G : q.R;' 'float u = r.swap ? q.G : q.R;' \
  "UVpositioner: U flipped in float"
m tools/uv/uv_positioner.cpp '"Xoffset", {Default(0), MaxAllowed(1), MinAllowed(-1)}' \
  '"Xoffset", {Default(0), MinAllowed(-1), MaxAllowed(1)}' "UVpositioner: X Offset's limits in the other order"
m tools/uv/uv_unwrap.cpp 'double b = p.B, g = p.G, r = p.R, a = p.A;' 'float b = p.B, g = p.G, r = p.R, a = p.A;' \
  "UVunwrap: the neighbour mean summed in float"
m tools/uv/uv_unwrap.h 'double cx = uv.u * width, cy = uv.v * height;' 'double cx = static_cast<float>(uv.u) * static_cast<float>(width), cy = uv.v * height;' \
  "UVunwrap: the column in float"
# (A block written below the last row would write outside the output: ASan's to catch, in
# make test, not a release build's.)
m tools/uv/uv_unwrap.cpp 'const bool below = at->y + 1 < H, right = at->x + 1 < W;' \
  'const bool below = at->y + 2 < H, right = at->x + 1 < W;' "UVunwrap: no block below the second-last row"

# The creation function's zero fill
m plugin/registration.h 'if (memory) std::memset(memory, 0, size);' 'if (memory) (void)size;' \
  "Tool memory: not zero-filled"

# The declaration helpers
m plugin/tool.h '{{INPID_InputControl, CLSID_InputControl_Label}, {INP_External, 0}, {INP_Passive, 1}});' \
  '{{INPID_InputControl, CLSID_InputControl_Label}, {INP_Passive, 1}, {INP_External, 0}});' \
  "Labels: Passive before External"
m plugin/tool.h 'a.Add(MBTNC_MultiButtonFlag, 1);' 'a.Add(MBTNC_MultiButtonFlag, 0);' "Multi-buttons: MultiButtonFlag 0"
m plugin/tool.h '{INP_ReadOnly, 1},' '{INP_ReadOnly, 0},' "Display-only inputs: ReadOnly 0"

count=${#files[@]}
copy="$work/src"
build="$work/build"
logs="$work/logs"
mkdir -p "$work" "$logs"

# A copy of the tree: the checkout itself is never edited.
rm -rf "$copy"
mkdir -p "$copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy")

build_tests() { cmake --build "$1" --target kestrin_tests -j "$jobs" > "$2" 2>&1; }
# Runs the unit tests; prints the number of failing tests (0 when all pass).
run_tests() {
  if timeout 600 "$1/kestrin_tests" --gtest_brief=1 > "$2" 2>&1; then
    echo 0
    return
  fi
  local ran passed
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran.*/\1/p' "$2")
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$2")
  if [ -n "$ran" ] && [ -n "$passed" ]; then echo $((ran - passed)); else echo "all (crash or hang)"; fi
}

echo "mutants: configuring and building the unmutated tests in $build"
cmake -S "$copy" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BENCH=OFF > "$logs/configure.log"
build_tests "$build" "$logs/baseline-build.log" || { echo "the unmutated tree does not build"; exit 1; }
if [ "$(run_tests "$build" "$logs/baseline-tests.log")" != 0 ]; then
  echo "the unmutated tests fail: see $logs/baseline-tests.log"
  exit 1
fi

# The literal texts as a sed pattern and replacement.
escape_from() { printf '%s' "$1" | sed -e 's/[]\/$*.^[]/\\&/g'; }
escape_to() { printf '%s' "$1" | sed -e 's/[\/&]/\\&/g'; }

survived=() errors=() tried=0
for ((i = 0; i < count; ++i)); do
  file=${files[$i]} from=${froms[$i]} to=${tos[$i]} what=${whats[$i]}
  if [ -n "$only" ] && [[ "$what $file" != *"$only"* ]]; then continue; fi
  tried=$((tried + 1))
  target="$copy/$file"
  # The text must occur on exactly one line.
  found=$(grep -cF -- "$from" "$target" || true)
  if [ "$found" != 1 ]; then
    printf '%-9s %s (the text to change is on %s lines of %s)\n' ERROR "$what" "$found" "$file"
    errors+=("$what")
    continue
  fi
  cp "$target" "$target.orig"
  sed -i "s/$(escape_from "$from")/$(escape_to "$to")/" "$target"
  tag=$(printf '%03d' "$i")
  if cmp -s "$target" "$target.orig"; then
    status=ERROR detail="the change left $file as it was"
    errors+=("$what")
  elif ! build_tests "$build" "$logs/$tag-build.log"; then
    status=ERROR detail="does not build: $logs/$tag-build.log"
    errors+=("$what")
  else
    failed=$(run_tests "$build" "$logs/$tag-tests.log")
    if [ "$failed" = 0 ]; then
      status=SURVIVED detail=""
      survived+=("$what")
    else
      status=killed detail="by $failed tests"
    fi
  fi
  printf '%-9s %s%s\n' "$status" "$what" "${detail:+ ($detail)}"
  # A fresh time stamp, so that the next build recompiles the restored file.
  cp "$target.orig" "$target"
  rm "$target.orig"
done

echo "mutants: $tried tried, ${#survived[@]} survived, ${#errors[@]} errors"
for s in "${survived[@]}"; do echo "  survived: $s"; done
for e in "${errors[@]}"; do echo "  error: $e"; done

if [ "$fma" = 1 ]; then
  fmabuild="$work/fma"
  sed -i 's/-ffp-contract=off/-ffp-contract=fast -mfma/' "$copy/CMakeLists.txt"
  grep -q -- '-ffp-contract=fast -mfma' "$copy/CMakeLists.txt" || { echo "ERROR: no -ffp-contract=off to replace"; exit 1; }
  cmake -S "$copy" -B "$fmabuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BENCH=OFF > "$logs/fma-configure.log"
  if build_tests "$fmabuild" "$logs/fma-build.log"; then
    failed=$(run_tests "$fmabuild" "$logs/fma-tests.log")
    total=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran.*/\1/p' "$logs/fma-tests.log")
    echo "fma: with -ffp-contract=fast -mfma, $failed of ${total:-?} tests fail ($logs/fma-tests.log)"
    grep '^\[  FAILED  \] [A-Za-z]' "$logs/fma-tests.log" | sed 's/^\[  FAILED  \]/  failed:/' | sort -u || true
  else
    echo "fma: the build failed ($logs/fma-build.log)"
  fi
fi

[ ${#survived[@]} -eq 0 ] && [ ${#errors[@]} -eq 0 ]
