"""Graphs run from Python on the command's engine give the command's bytes."""
import json
import subprocess

import pytest

import kestrin
from conftest import KESTRIN, pattern, write_exr


def frames(tmp_path, count=3):
    for f in range(1, count + 1):
        write_exr(str(tmp_path / f"colour.{f:04d}.exr"), pattern(5, 7, seed=f))
        write_exr(str(tmp_path / f"depth.{f:04d}.exr"), pattern(5, 7, 1, seed=10 + f)[:, :, 0] * 9)


def graph(tmp_path, output):
    return {
        "frames": "1-3",
        "steps": [
            {"tool": "ZRemapper", "inputs": {"Input": str(tmp_path / "depth.####.exr"),
                                             "PlaneOfFocus": 4}, "output": "@focus"},
            {"tool": "DirtyDof", "inputs": {"Image": str(tmp_path / "colour.####.exr"),
                                            "Zdepth": "@focus", "cSamples": "5"},
             "output": str(tmp_path / output), "options": ["--type", "float"]},
        ],
    }


def test_a_graph_of_dicts_or_a_file_gives_the_commands_bytes(tmp_path):
    frames(tmp_path)
    path = tmp_path / "comp.json"
    path.write_text(json.dumps(graph(tmp_path, "cli.####.exr")))
    run = subprocess.run([KESTRIN, "run", "--graph", str(path), "-q"], capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr

    done = []
    kestrin.run_graph(graph(tmp_path, "py.####.exr"), jobs=2,
                      progress=lambda d, n: done.append((d, n)))
    assert sorted(done) == [(1, 3), (2, 3), (3, 3)]
    for f in range(1, 4):
        assert (tmp_path / f"py.{f:04d}.exr").read_bytes() == \
            (tmp_path / f"cli.{f:04d}.exr").read_bytes()

    # The file itself, and frames over the graph's.
    for f in range(1, 4):
        (tmp_path / f"cli.{f:04d}.exr").unlink()
    kestrin.run_graph(path, frames="2")
    assert [(tmp_path / f"cli.{f:04d}.exr").exists() for f in range(1, 4)] == [False, True, False]


def test_refusals_and_failures_raise(tmp_path):
    frames(tmp_path)
    bad = graph(tmp_path, "out.####.exr")
    bad["steps"][1]["inputs"]["Zdepth"] = "@nothing"
    with pytest.raises(ValueError, match="no earlier step makes @nothing"):
        kestrin.run_graph(bad)
    with pytest.raises(ValueError, match=r"line \d+: steps\[0\]: expected a member \"tool\""):
        kestrin.run_graph({"steps": [{"inputs": {}}]})
    # A frame whose input is cut short fails with the command's message; the others are there.
    whole = (tmp_path / "colour.0002.exr").read_bytes()
    (tmp_path / "colour.0002.exr").write_bytes(whole[: len(whole) // 2])
    with pytest.raises(RuntimeError, match="frame 2: DirtyDof: "):
        kestrin.run_graph(graph(tmp_path, "out.####.exr"), jobs=1)
    assert not (tmp_path / "out.0002.exr").exists()
    # An exception of the progress callback is raised once the run is over.
    (tmp_path / "colour.0002.exr").write_bytes(whole)

    def stop(done, total):
        raise KeyError("stop")

    with pytest.raises(KeyError):
        kestrin.run_graph(graph(tmp_path, "again.####.exr"), progress=stop)
