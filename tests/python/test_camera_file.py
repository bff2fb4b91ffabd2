"""A file of camera matrices, written as the README's Blender script writes it, turns a moving
camera's position passes into camera space in one run of the command: a matrix per frame, and
per frame one per eye of a stereo pair."""
import json
import subprocess

import numpy as np

from conftest import KESTRIN, read_exr_rgba, write_exr


def translation(x, y, z):
    m = np.identity(4)
    m[:3, 3] = (x, y, z)
    return m


def rotation_z(turns):
    a = 2 * np.pi * turns
    m = np.identity(4)
    m[:2, :2] = [[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]]
    return m


def exr_order(world):
    """As the README's script: Blender's column-vector matrix_world, inverted, row by row as
    OpenEXR's row vectors."""
    m = np.linalg.inv(world)
    return [m[j][i] for i in range(4) for j in range(4)]


# A camera that moves and turns between frames, in Blender's column-vector convention.
WORLD = {1: translation(0, 0, 5), 2: translation(1, -2, 6) @ rotation_z(0.125)}
# Pivot CENTER, interocular distance 0.2: each eye shifted along the camera's x axis.
EYES = {"left": -0.1, "L": -0.1, "right": 0.1, "R": 0.1}
POSITIONS = np.array([[[0.5, 1.0, -2.0, 1.0], [3.0, -1.0, 0.25, 1.0]],
                      [[-4.0, 2.0, 1.0, 1.0], [0.0, 0.0, 0.0, 1.0]]], np.float32)


def camera_space(world):
    """What the command must make of POSITIONS for a camera at `world`."""
    to_camera = np.linalg.inv(world)
    p = POSITIONS[..., :3].astype(np.float64)
    out = p @ to_camera[:3, :3].T + to_camera[:3, 3]
    return np.concatenate([out, POSITIONS[..., 3:]], axis=-1)


def run(*args):
    return subprocess.run([KESTRIN, "run", "Wireless", *args, "-q"], capture_output=True,
                          text=True)


def test_a_moving_camera_in_one_run(tmp_path):
    for f in WORLD:
        write_exr(str(tmp_path / f"pos_{f:04d}.exr"), POSITIONS)
    (tmp_path / "camera.json").write_text(
        json.dumps({"frames": {str(f): exr_order(w) for f, w in WORLD.items()}}))
    r = run(f"Input={tmp_path}/pos_####.exr", "--camera", "Input=positions",
            "--world-to-camera", str(tmp_path / "camera.json"), "--frames", "1-2",
            "-o", f"{tmp_path}/cam_####.exr")
    assert r.returncode == 0, r.stderr
    for f, world in WORLD.items():
        got = read_exr_rgba(str(tmp_path / f"cam_{f:04d}.exr"))
        assert np.allclose(got, camera_space(world), atol=1e-5), f
    # A frame the file has no matrix for is refused before any frame is written.
    write_exr(str(tmp_path / "pos_0003.exr"), POSITIONS)
    r = run(f"Input={tmp_path}/pos_####.exr", "--camera", "Input=positions",
            "--world-to-camera", str(tmp_path / "camera.json"), "--frames", "1-3",
            "-o", f"{tmp_path}/again_####.exr")
    assert r.returncode == 2
    assert "holds no matrix for frame 3 (2 frames)" in r.stderr
    assert not list(tmp_path.glob("again_*"))


def test_each_eye_takes_its_own_matrix(tmp_path):
    # Blender's per-view files, and one matrix file per frame named by a frame pattern.
    for f, world in WORLD.items():
        for suffix in "LR":
            write_exr(str(tmp_path / f"pos_{f:04d}_{suffix}.exr"), POSITIONS)
        eyes = {v: exr_order(world @ translation(x, 0, 0)) for v, x in EYES.items()}
        (tmp_path / f"camera_{f:04d}.json").write_text(json.dumps(eyes))
    r = run(f"Input={tmp_path}/pos_####_%v.exr", "--camera", "Input=positions",
            "--world-to-camera", f"{tmp_path}/camera_####.json", "--frames", "1-2",
            "--views", "L,R", "-o", f"{tmp_path}/cam_####_%V.exr")
    assert r.returncode == 0, r.stderr
    for f, world in WORLD.items():
        for view in "LR":
            got = read_exr_rgba(str(tmp_path / f"cam_{f:04d}_{view}.exr"))
            expected = camera_space(world @ translation(EYES[view], 0, 0))
            assert np.allclose(got, expected, atol=1e-5), (f, view)
        left = read_exr_rgba(str(tmp_path / f"cam_{f:04d}_L.exr"))
        right = read_exr_rgba(str(tmp_path / f"cam_{f:04d}_R.exr"))
        assert np.allclose(left[..., 0] - right[..., 0], 0.2, atol=1e-5)


def test_matrix_files_that_do_not_fit_the_run_are_refused(tmp_path):
    write_exr(str(tmp_path / "pos.exr"), POSITIONS)
    cases = {
        "[1, 2, 3]": "not a matrix",
        "{not json": "not JSON",
        json.dumps({"left": exr_order(WORLD[1])}): "holds a matrix per view (left)",
        json.dumps({"frames": {"1": exr_order(WORLD[1])}}): "holds a matrix per frame",
    }
    for text, message in cases.items():
        (tmp_path / "m.json").write_text(text)
        r = run(f"Input={tmp_path}/pos.exr", "--camera", "Input=positions",
                "--world-to-camera", str(tmp_path / "m.json"), "-o", f"{tmp_path}/o.exr")
        assert r.returncode == 2, text
        assert f'--world-to-camera: "{tmp_path}/m.json": {message}' in r.stderr, r.stderr
        assert not (tmp_path / "o.exr").exists()
    r = run(f"Input={tmp_path}/pos.exr", "--world-to-camera", f"{tmp_path}/none.json")
    assert r.returncode == 2 and "no such file" in r.stderr
