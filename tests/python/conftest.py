"""Shared helpers of the module's tests: the build's `kestrin` command beside the module, EXR
files through OpenImageIO, and small arrays."""
import os
import pty
import subprocess

import numpy as np
import OpenImageIO as oiio
import pytest

import kestrin

BUILD = os.path.dirname(os.path.abspath(kestrin.__file__))
KESTRIN = os.path.join(BUILD, "kestrin")

# The catalogue by family; the tests of a tool not registered yet are skipped.
FAMILIES = {
    "depth": ["FoCalc", "ZRemapper", "ZDevider", "DirtyDof"],
    "relight": ["Falloff", "IntuitiveRelighter", "SimpleSpotlight", "SSAO"],
    "utility": ["Normalizer", "DisjointOver", "ExposeNaNPixels", "ClipMotionVectors",
                "Convolution"],
    "uv": ["UVpositioner", "UVunwrap", "StereoSwitch", "Wireless"],
}
ALL_TOOLS = [t for tools in FAMILIES.values() for t in tools]


def registered():
    return {entry["id"].split(".", 1)[1] for entry in kestrin.tools()}


def need(*tools):
    missing = [t for t in tools if t not in registered()]
    if missing:
        pytest.skip("not registered yet: " + ", ".join(missing))


def pattern(h, w, c=4, seed=0, specials=False):
    """A float32 (h, w, c) array of distinct values in [-0.5, 1.5); with `specials`, the first
    pixels carry NaN, +Inf and -Inf."""
    a = np.random.default_rng(seed).uniform(-0.5, 1.5, (h, w, c)).astype(np.float32)
    if specials:
        a.reshape(-1)[:3] = [np.nan, np.inf, -np.inf]
    return a


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def write_exr(path, array, names=None):
    """Writes a float32 array of shape (h, w) or (h, w, c) as an EXR of float channels."""
    array = np.asarray(array, dtype=np.float32)
    if array.ndim == 2:
        array = array[:, :, None]
    h, w, c = array.shape
    names = names or {1: ["Z"], 2: ["R", "G"], 3: ["R", "G", "B"], 4: ["R", "G", "B", "A"]}[c]
    spec = oiio.ImageSpec(w, h, c, "float")
    spec.channelnames = tuple(names)
    out = oiio.ImageOutput.create(path)
    assert out and out.open(path, spec), oiio.geterror()
    assert out.write_image(np.ascontiguousarray(array)), out.geterror()
    out.close()


def read_exr_rgba(path):
    """An EXR the command wrote, as float32 (h, w, 4) red, green, blue, alpha."""
    inp = oiio.ImageInput.open(path)
    assert inp, oiio.geterror()
    names = list(inp.spec().channelnames)
    pixels = inp.read_image("float")
    inp.close()
    return np.stack([pixels[:, :, names.index(n)] for n in "RGBA"], axis=-1)


def cli_run(tmp_path, tool, inputs, output=True):
    """Runs `kestrin run` with the same inputs as kestrin.run: arrays go through EXR files.
    Returns (exit code, output array or None, shown values, stderr)."""
    args = [KESTRIN, "run", tool]
    for i, (key, value) in enumerate(inputs.items()):
        if isinstance(value, np.ndarray):
            path = str(tmp_path / f"in{i}.exr")
            write_exr(path, value)
            value = path
        args.append(f"{key}={value}")
    out = str(tmp_path / "out.exr")
    if output:
        args += ["-o", out]
    done = subprocess.run(args, capture_output=True, text=True, timeout=60)
    shown = dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)
    image = read_exr_rgba(out) if output and done.returncode == 0 else None
    return done.returncode, image, {k: float(v) for k, v in shown.items()}, done.stderr


def on_a_terminal(args, stream="stdout"):
    """Runs `args` with `stream` ("stdout" or "stderr") on a terminal: the finished process
    (the other stream captured) and all the terminal got, decoded."""
    leader, follower = pty.openpty()
    try:
        other = "stderr" if stream == "stdout" else "stdout"
        done = subprocess.run(args, **{stream: follower, other: subprocess.PIPE})
        os.close(follower)
        follower = -1
        got = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the terminal's other side is closed: all is read
                break
            if not chunk:
                break
            got += chunk
        return done, got.decode()
    finally:
        os.close(leader)
        if follower >= 0:
            os.close(follower)
