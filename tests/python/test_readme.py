"""Every `kestrin` command line of the README's shell blocks, and its Python blocks, run as
written in a folder holding the files they name: a line that names an input the tool does not
have, or a file layout the command cannot read, fails here. The lines are found afresh on every
run, so a line added to the README is run with the others; the few that need what no test can
make are listed in NOT_RUN with the reason."""
import json
import os
import re
import shlex
import subprocess
import sys
import zlib

import numpy as np
import pytest

from conftest import KESTRIN, write_exr

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")

# Lines run elsewhere or needing what a test cannot make: a prefix of the line, and why.
NOT_RUN = {
    "kestrin submit": "needs a Slurm cluster (tests/farm/slurm_test.sh runs submit on one)",
    "import bpy": "runs inside Blender (tests/python/test_camera_file.py writes its matrices)",
}


def blocks(kind):
    """The README's fenced blocks of one language, as (first line number, text)."""
    found, lines = [], open(README, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```" + kind:
            start, body = i + 2, []
            i += 1
            while i < len(lines) and lines[i].strip() != "```":
                body.append(lines[i])
                i += 1
            found.append((start, "\n".join(body)))
        i += 1
    return found


def command_lines():
    """Every line of a shell block that runs the command, continuation lines joined."""
    found = []
    for start, text in blocks("sh"):
        joined, first = "", None
        for n, line in enumerate(text.split("\n"), start):
            first = first or n
            if line.endswith("\\"):
                joined += line[:-1] + " "
                continue
            joined, whole, first_line = "", joined + line, first
            first = None
            # A comment is a # after a blank, as the shell reads it (fg.#.exr is no comment).
            whole = re.sub(r"(^|\s)#\s.*$", "", whole).strip()
            if re.match(r"(build/)?kestrin\s", whole):
                found.append(pytest.param(whole, id=f"README.md:{first_line}"))
    return found


def frames_of(text):
    out = []
    for item in text.split(","):
        m = re.fullmatch(r"(-?\d+)(?:-(-?\d+))?(?:x(\d+))?", item)
        assert m, item
        a, b, step = int(m[1]), int(m[2] or m[1]), int(m[3] or 1)
        out += range(a, b + 1, step)
    return out


def with_frame(path, frame):
    def digits(width):
        return ("-" if frame < 0 else "") + str(abs(frame)).zfill(width)
    path = re.sub(r"%0?(\d*)d", lambda m: ("%0*d" % (int(m[1] or 0), frame)), path)
    return re.sub(r"#+|@+", lambda m: digits(4 if m[0] == "#" else len(m[0])), path)


IMAGE = re.compile(r"\.(exr|png|jpg|tif|tiff|dpx|hdr)$", re.IGNORECASE)


def render(seed):
    """A small render with a pass of every kind a README line may pick."""
    rng = np.random.default_rng(seed)
    u = lambda lo, hi: rng.uniform(lo, hi, (4, 6)).astype(np.float32)
    return {"R": u(0, 1), "G": u(0, 1), "B": u(0, 1), "A": u(0.5, 1), "Z": u(1, 10),
            "N.X": u(-0.5, 0.5), "N.Y": u(-0.5, 0.5), "N.Z": u(0.5, 1),
            "P.X": u(-1, 1), "P.Y": u(-1, 1), "P.Z": u(-5, -2),
            "uv.u": u(0, 1), "uv.v": u(0, 1), "forward.u": u(-3, 3), "forward.v": u(-3, 3)}


def make_inputs(words, folder):
    """Writes every file an input of the command line names, every frame and view of it: EXR
    renders, and camera matrix files of one identity matrix per frame."""
    options = {w: words[i + 1] for i, w in enumerate(words[:-1]) if w.startswith("--")}
    frames = frames_of(options["--frames"]) if "--frames" in options else [None]
    views = options.get("--views", "left,right").split(",")
    paths = [w.split("=", 1)[1] for w in words[2:] if "=" in w and not w.startswith("-")]
    if "--world-to-camera" in options:
        paths.append(options["--world-to-camera"])
    outputs = [words[i + 1] for i, w in enumerate(words[:-1]) if w in ("-o", "--preview")]
    for spec in paths:
        path = spec.split(":")[0]
        for frame in frames:
            for view in views if re.search("%[Vv]", path) else [None]:
                name = with_frame(path, frame) if frame is not None else path
                if view:
                    name = name.replace("%V", view).replace("%v", view[0])
                target = os.path.join(folder, name)
                if os.path.exists(target):
                    continue
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if name.endswith(".json"):
                    identity = np.identity(4).reshape(-1).tolist()
                    framed = frames != [None] and not re.search(r"#|@|%0?\d*d", path)
                    with open(target, "w") as out:
                        json.dump({"frames": {str(f): identity for f in frames}}
                                  if framed else identity, out)
                elif IMAGE.search(name):
                    channels = render(zlib.crc32(name.encode()))
                    write_exr(target, np.stack(list(channels.values()), axis=-1),
                              list(channels.keys()))
    for path in outputs:
        os.makedirs(os.path.join(folder, os.path.dirname(path)), exist_ok=True)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """A folder where `kestrin demo` has run, as the demo's lines expect."""
    d = tmp_path_factory.mktemp("readme")
    r = subprocess.run([KESTRIN, "demo"], cwd=d, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return d


def test_the_readme_has_command_lines():
    assert len(command_lines()) > 20


@pytest.mark.parametrize("line", command_lines())
def test_readme_command_line_runs(line, folder):
    for prefix, why in NOT_RUN.items():
        if line.startswith(prefix):
            pytest.skip(why)
    words = shlex.split(line)
    make_inputs(words, str(folder))
    r = subprocess.run([KESTRIN] + words[1:], cwd=folder, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, f"{line}\n{r.stderr}"


@pytest.mark.parametrize("start,text", [pytest.param(s, t, id=f"README.md:{s}")
                                        for s, t in blocks("python")])
def test_readme_python_block_runs(start, text, folder):
    for prefix, why in NOT_RUN.items():
        if text.startswith(prefix):
            pytest.skip(why)
    for spec in re.findall(r'kestrin\.read\("([^"]+)"', text):
        make_inputs(["kestrin", "run", "Input=" + spec], str(folder))
    r = subprocess.run([sys.executable, "-c", text], cwd=folder, capture_output=True, text=True,
                       env=dict(os.environ, PYTHONPATH=os.path.dirname(KESTRIN)), timeout=120)
    assert r.returncode == 0, r.stderr
