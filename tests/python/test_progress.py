"""What a run of the command says as it goes: the line an interrupt leaves and the resume it
names, the summary and row lines on a terminal, and -v's lines."""
import os
import shlex
import signal
import subprocess

import numpy as np

import conftest
from conftest import KESTRIN, pattern, write_exr


def frames(tmp_path, count, size=256):
    for f in range(1, count + 1):
        write_exr(str(tmp_path / f"in.{f:04d}.exr"), pattern(size, size, 4, seed=f) + 1)


def outputs(tmp_path):
    return sorted(p for p in os.listdir(tmp_path) if p.startswith("out."))


def test_an_interrupt_says_what_was_written_and_its_resume_runs_the_rest(tmp_path):
    frames(tmp_path, 8, size=128)
    # A slow frame (a tenth of a second or so) on one thread, one at a time.
    args = [KESTRIN, "run", "DirtyDof", "Image=in.#.exr", "Zdepth=in.#.exr", "cSamples=500",
            "-o", "out.#.exr", "--frames", "1-8", "--jobs", "1", "--threads", "1"]
    run = subprocess.Popen(args, cwd=tmp_path, stderr=subprocess.PIPE, text=True)
    assert run.stderr.readline() == "frame 1 done (1/8)\n"
    run.send_signal(signal.SIGINT)
    rest = run.stderr.read()
    assert run.wait() == -signal.SIGINT
    written = len(outputs(tmp_path))
    assert 1 <= written < 8, rest
    note = f"\nkestrin: interrupted: {written} of 8 frames written; to resume:\n  "
    assert note in rest, rest
    resume = rest[rest.index(note) + len(note):].splitlines()[0]
    assert shlex.split(resume) == args + ["--skip-existing"]
    # No temporary of the frame in flight is left.
    assert all(not p.startswith(".") for p in os.listdir(tmp_path))

    again = subprocess.run(shlex.split(resume), cwd=tmp_path, capture_output=True, text=True)
    assert again.returncode == 0, again.stderr
    assert again.stderr.startswith(
        f"kestrin: {written} of 8 frames already complete; {8 - written} to run\n"), again.stderr
    assert outputs(tmp_path) == [f"out.{f:04d}.exr" for f in range(1, 9)]


def on_a_terminal(args):
    """Runs the command with stderr on a terminal; returns what the terminal got."""
    done, got = conftest.on_a_terminal(args, "stderr")
    assert done.returncode == 0, got
    return got


def test_a_terminal_gets_the_summary_and_a_long_frames_rows(tmp_path):
    frames(tmp_path, 3, size=64)
    got = on_a_terminal([KESTRIN, "run", "Wireless", f"Input={tmp_path}/in.#.exr", "-o",
                         f"{tmp_path}/out.#.exr", "--frames", "1-3"])
    last = got.replace("\r\n", "\n").split("\r")[-1]
    assert last.startswith("3 frames in ") and " per second" in last, got
    got = on_a_terminal([KESTRIN, "run", "SSAO", f"Normals={tmp_path}/in.0001.exr",
                         f"Position={tmp_path}/in.0002.exr", "-o", f"{tmp_path}/ssao.exr"])
    assert "\rrow 1/64 " in got, got
    assert got.endswith("\r"), got  # the row line cleared as the frame ends
    # -q and the other tools: no row line.
    assert "row" not in on_a_terminal([KESTRIN, "run", "SSAO", f"Normals={tmp_path}/in.0001.exr",
                                       f"Position={tmp_path}/in.0002.exr", "-q"])


def test_verbose_says_what_was_read_and_written(tmp_path):
    write_exr(str(tmp_path / "z.exr"), np.ones((3, 5), np.float32))
    done = subprocess.run([KESTRIN, "run", "ZDevider", f"Input={tmp_path}/z.exr", "-o",
                           f"{tmp_path}/o.exr", "--type", "half", "-v"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [
        f'kestrin: read "Input" from "{tmp_path}/z.exr": 5x3, float',
        f'kestrin: wrote "{tmp_path}/o.exr": 5x3, half',
    ]
