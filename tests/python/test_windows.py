"""Images placed by their data windows in the frame, and the header carried from input to output:
through `kestrin run` on files and through kestrin.read, kestrin.run and kestrin.write."""
import subprocess

import numpy as np
import OpenImageIO as oiio
import pytest

import kestrin
from conftest import ALL_TOOLS, KESTRIN, need, pattern, same_bits

FRAME = (0, 0, 479, 269)  # a 480x270 frame, (xmin, ymin, xmax, ymax) as EXR keeps it


def write_windowed(path, pixels, x, y, frame=FRAME, attributes=(), aspect=None):
    """A float RGBA EXR whose data window is `pixels`' size at (x, y) (y down) in `frame`."""
    h, w, _ = pixels.shape
    spec = oiio.ImageSpec(w, h, 4, "float")
    spec.x, spec.y = x, y
    spec.full_x, spec.full_y = frame[0], frame[1]
    spec.full_width, spec.full_height = frame[2] - frame[0] + 1, frame[3] - frame[1] + 1
    if aspect is not None:
        spec.attribute("PixelAspectRatio", aspect)
    for name, kind, value in attributes:
        spec.attribute(name, kind, value)
    out = oiio.ImageOutput.create(path)
    assert out and out.open(path, spec), oiio.geterror()
    assert out.write_image(np.ascontiguousarray(pixels, dtype=np.float32)), out.geterror()
    out.close()


def read_windowed(path):
    """(pixels, data window, display window, spec) of an EXR, windows as EXR keeps them."""
    inp = oiio.ImageInput.open(path)
    assert inp, oiio.geterror()
    s = inp.spec()
    pixels = inp.read_image("float")
    inp.close()
    data = (s.x, s.y, s.x + s.width - 1, s.y + s.height - 1)
    display = (s.full_x, s.full_y, s.full_x + s.full_width - 1, s.full_y + s.full_height - 1)
    return pixels, data, display, s


def run(*args):
    done = subprocess.run([KESTRIN, "run", *args, "-q"], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stderr


def disjoint_over(b, f):
    """The disjoint-over composite, its precision as the tool's: sums in float, the background's
    scale and the scaled sums in double."""
    s = f[..., 3] + b[..., 3]
    with np.errstate(divide="ignore", invalid="ignore"):
        k = np.where(b[..., 3] == 0, 1.0,
                     (1.0 - f[..., 3].astype(np.float64)) / b[..., 3].astype(np.float64))
    scaled = (b.astype(np.float64) * k[..., None] + f.astype(np.float64)).astype(np.float32)
    added = b + f
    added[..., 3] = s
    return np.where((s < 1)[..., None], added, scaled)


def in_window(pixels, at, window):
    """`pixels` whose data window starts at `at` (x, y), placed into `window` with zero around."""
    x0, y0, x1, y1 = window
    canvas = np.zeros((y1 - y0 + 1, x1 - x0 + 1, 4), np.float32)
    h, w, _ = pixels.shape
    ax, ay = at[0] - x0, at[1] - y0
    sx0, sy0 = max(0, -ax), max(0, -ay)
    sx1, sy1 = min(w, canvas.shape[1] - ax), min(h, canvas.shape[0] - ay)
    if sx1 > sx0 and sy1 > sy0:
        canvas[ay + sy0:ay + sy1, ax + sx0:ax + sx1] = pixels[sy0:sy1, sx0:sx1]
    return canvas


def union(a, b):
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


# A cropped foreground (a bounding-box render) and an overscan one, over a full-frame plate.
@pytest.mark.parametrize("fg_size,fg_at", [((200, 100), (100, 50)), ((520, 290), (-20, -10))])
def test_disjoint_over_composites_in_frame_coordinates(tmp_path, fg_size, fg_at):
    need("DisjointOver")
    plate = pattern(270, 480, seed=1)
    fg = pattern(fg_size[1], fg_size[0], seed=2)
    fg[..., 3] = np.abs(fg[..., 3]) * 0.6  # coverages on both sides of the sum's branch
    write_windowed(str(tmp_path / "plate.exr"), plate, 0, 0)
    write_windowed(str(tmp_path / "fg.exr"), fg, *fg_at)
    fg_window = (fg_at[0], fg_at[1], fg_at[0] + fg_size[0] - 1, fg_at[1] + fg_size[1] - 1)
    window = union(FRAME, fg_window)
    want = disjoint_over(in_window(plate, (0, 0), window), in_window(fg, fg_at, window))

    out = str(tmp_path / "out.exr")
    code, err = run("DisjointOver", f"Background={tmp_path}/plate.exr",
                    f"Foreground={tmp_path}/fg.exr", "-o", out, "--strict")
    assert code == 0 and err == "", err
    got, data, display, _ = read_windowed(out)
    assert data == window and display == FRAME
    assert same_bits(got, want)

    # The same through the module: read with the windows, placed by kestrin.run.
    bg = kestrin.read(str(tmp_path / "plate.exr"), header=True)
    fore = kestrin.read(str(tmp_path / "fg.exr"), header=True)
    assert fore.data_window == fg_window and fore.display_window == FRAME
    result = kestrin.run("DisjointOver", {"Background": bg, "Foreground": fore}, strict=True)
    assert isinstance(result.image, kestrin.Image)
    assert result.image.data_window == window and result.image.display_window == FRAME
    assert same_bits(result.image.pixels, want)
    kestrin.write(str(tmp_path / "py.exr"), result.image)
    assert open(tmp_path / "py.exr", "rb").read() == open(out, "rb").read()


# A secondary input larger, smaller, offset, and reaching out of the main input's window, in
# each window the tool can be asked to work in.
@pytest.mark.parametrize("fg_size,fg_at", [
    ((60, 40), (-10, -5)),   # larger on every side
    ((8, 6), (12, 9)),       # smaller, inside
    ((30, 20), (25, 15)),    # offset, half outside
    ((10, 10), (100, 100)),  # nowhere near
])
@pytest.mark.parametrize("window", ["main", "union", "display"])
def test_secondary_inputs_are_padded_and_cropped_into_the_window(tmp_path, fg_size, fg_at,
                                                                 window):
    need("DisjointOver")
    frame = (-4, -2, 43, 29)
    bg, bg_at = pattern(20, 30, seed=3), (5, 3)
    fg = pattern(fg_size[1], fg_size[0], seed=4)
    write_windowed(str(tmp_path / "bg.exr"), bg, *bg_at, frame=frame)
    write_windowed(str(tmp_path / "fg.exr"), fg, *fg_at, frame=frame)
    bg_window = (5, 3, 34, 22)
    fg_window = (fg_at[0], fg_at[1], fg_at[0] + fg_size[0] - 1, fg_at[1] + fg_size[1] - 1)
    work = {"main": bg_window, "union": union(bg_window, fg_window), "display": frame}[window]
    want = disjoint_over(in_window(bg, bg_at, work), in_window(fg, fg_at, work))
    out = str(tmp_path / "out.exr")
    code, err = run("DisjointOver", f"Background={tmp_path}/bg.exr",
                    f"Foreground={tmp_path}/fg.exr", "-o", out, "--window", window)
    assert code == 0, err
    got, data, display, _ = read_windowed(out)
    assert (data, display) == (work, frame)
    assert same_bits(got, want)


def test_an_overscan_pass_through_dirtydof_reads_a_full_frame_depth(tmp_path):
    need("DirtyDof")
    colour, depth = pattern(29, 52, seed=5), np.abs(pattern(27, 48, seed=6)) * 8
    frame = (0, 0, 47, 26)
    write_windowed(str(tmp_path / "c.exr"), colour, -2, -1, frame=frame)
    write_windowed(str(tmp_path / "z.exr"), depth, 0, 0, frame=frame)
    out = str(tmp_path / "out.exr")
    settings = ["cSamples=5", "PlaneOfFocus=2"]
    code, err = run("DirtyDof", f"Image={tmp_path}/c.exr", f"Zdepth={tmp_path}/z.exr:R", "-o",
                    out, *settings)
    assert code == 0 and err == "", err
    got, data, display, _ = read_windowed(out)
    assert data == (-2, -1, 49, 27) and display == frame
    # The tool on equal arrays, the depth padded with zero into the overscan by hand.
    padded = in_window(depth, (0, 0), (-2, -1, 49, 27))[..., 0]
    want = kestrin.run("DirtyDof", {"Image": colour, "Zdepth": padded, "cSamples": 5.0,
                                    "PlaneOfFocus": 2.0}).image
    assert same_bits(got, want)


def test_different_frames_and_pixel_aspects_are_what_the_warning_names(tmp_path):
    need("DisjointOver")
    a = pattern(6, 8)
    write_windowed(str(tmp_path / "a.exr"), a, 0, 0, frame=(0, 0, 7, 5))
    write_windowed(str(tmp_path / "b.exr"), a, 0, 0, frame=(0, 0, 9, 5))
    write_windowed(str(tmp_path / "c.exr"), a, 0, 0, frame=(0, 0, 7, 5), aspect=2.0)
    base = ["DisjointOver", f"Background={tmp_path}/a.exr", "-o", str(tmp_path / "o.exr")]
    code, err = run(*base, f"Foreground={tmp_path}/b.exr")
    assert code == 0
    assert "in different frames (display windows 8x6 at (0,0) and 10x6 at (0,0))" in err
    code, err = run(*base, f"Foreground={tmp_path}/c.exr", "--strict")
    assert code == 2 and "pixel aspect of 1 and \"Foreground\"" in err and "of 2;" in err
    fore = kestrin.read(str(tmp_path / "c.exr"), header=True)
    assert fore.pixel_aspect == 2.0
    with pytest.raises(ValueError, match="pixel aspect"):
        kestrin.run("DisjointOver", {"Background": kestrin.read(str(tmp_path / "a.exr"),
                                                                header=True),
                                     "Foreground": fore}, strict=True)


MATRIX = tuple(float(v) for v in (0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 2, -3, 4, 1))


def test_header_attributes_survive_two_runs_and_no_metadata_drops_them(tmp_path):
    need("ExposeNaNPixels", "Wireless")
    attributes = [("studio:shot", "string", "sq010_sh0040"), ("custom:grid", "matrix", MATRIX),
                  ("worldtocamera", "matrix", MATRIX), ("framesPerSecond", "rational", (24, 1))]
    write_windowed(str(tmp_path / "in.exr"), pattern(6, 8), 1, 2, frame=(0, 0, 9, 9),
                   attributes=attributes)
    one, two, bare = (str(tmp_path / n) for n in ("one.exr", "two.exr", "bare.exr"))
    assert run("ExposeNaNPixels", f"Image={tmp_path}/in.exr", "-o", one)[0] == 0
    assert run("Wireless", f"Input={one}", "-o", two, "--compression", "piz")[0] == 0
    assert run("ExposeNaNPixels", f"Image={two}", "-o", bare, "--no-metadata")[0] == 0
    _, data, display, spec = read_windowed(two)
    assert (data, display) == ((1, 2, 8, 7), (0, 0, 9, 9))
    assert spec.getattribute("studio:shot") == "sq010_sh0040"
    assert tuple(spec.getattribute("custom:grid")) == MATRIX
    assert tuple(spec.getattribute("worldtocamera")) == MATRIX
    assert spec.getattribute("compression") == "piz"  # the output's own, not the input's
    _, _, _, bare_spec = read_windowed(bare)
    for name in ("studio:shot", "custom:grid", "worldtocamera", "FramesPerSecond"):
        assert bare_spec.getattribute(name) is None, name
    # kestrin.read shows them by OpenEXR's names and types; kestrin.write writes them back.
    image = kestrin.read(two, header=True)
    assert image.attributes["studio:shot"] == ("string", "sq010_sh0040")
    assert image.attributes["worldToCamera"] == ("m44f", tuple(
        tuple(MATRIX[r * 4:r * 4 + 4]) for r in range(4)))
    assert image.attributes["framesPerSecond"][0] == "rational"
    assert np.array_equal(np.asarray(image), image.pixels) and image.shape == (6, 8, 4)
    image.attributes["note"] = ("stringvector", ["a", "b"])
    kestrin.write(str(tmp_path / "py.exr"), image)
    again = kestrin.read(str(tmp_path / "py.exr"), header=True)
    assert again.attributes == image.attributes
    assert (again.data_window, again.display_window) == ((1, 2, 8, 7), (0, 0, 9, 9))


def test_world_to_camera_written_by_one_run_is_read_by_camera_in_the_next(tmp_path):
    need("Wireless")
    positions = pattern(4, 5, 3, seed=7) * 10
    write_windowed(str(tmp_path / "p.exr"), np.dstack([positions, np.ones((4, 5))]), 0, 0,
                   frame=(0, 0, 4, 3), attributes=[("worldtocamera", "matrix", MATRIX)])
    carried, direct = str(tmp_path / "carried.exr"), str(tmp_path / "direct.exr")
    assert run("Wireless", f"Input={tmp_path}/p.exr", "-o", str(tmp_path / "one.exr"))[0] == 0
    code, err = run("Wireless", f"Input={tmp_path}/one.exr", "--camera", "Input=positions",
                    "-o", carried)
    assert code == 0, err
    words = " ".join(str(v) for v in MATRIX)
    assert run("Wireless", f"Input={tmp_path}/p.exr", "--camera", "Input=positions",
               "--world-to-camera", words, "-o", direct)[0] == 0
    got, want = read_windowed(carried)[0], read_windowed(direct)[0]
    assert same_bits(got, want)
    assert not np.allclose(got[..., :3], positions)


def test_windows_given_to_run_and_write_are_checked():
    need("Wireless")
    a = pattern(3, 4)
    with pytest.raises(ValueError, match="data window of 5x3 holds no image of 4x3"):
        kestrin.run("Wireless", {"Input": kestrin.Image(a, data_window=(0, 0, 4, 2))})
    with pytest.raises(ValueError, match="takes a pair"):
        kestrin.run("Wireless", {"Input": kestrin.Image(a, attributes={"x": "text"})})
    with pytest.raises(ValueError, match="not a value of type"):
        kestrin.run("Wireless", {"Input": kestrin.Image(a, attributes={"m": ("m44f", (1, 2))})})
    with pytest.raises(ValueError, match="window"):
        kestrin.run("Wireless", {"Input": a}, window="frame")
    # Plain arrays in, a plain array out, as before.
    assert isinstance(kestrin.run("Wireless", {"Input": a}).image, np.ndarray)


@pytest.mark.parametrize("tool", ALL_TOOLS)
def test_equal_windows_leave_the_pixels_and_the_file_as_without_placement(tmp_path, tool):
    # Every image input in one data window off the origin of one frame: the command's file is
    # the tool's output on the bare arrays, written with that window, byte for byte.
    need(tool)
    frame, at = (-3, -9, 44, 17), (7, -5)
    images = [i["id"] for i in kestrin.info(tool) if i["shape"] == "image"]
    arrays = {i: pattern(20, 30, seed=n) for n, i in enumerate(images)}
    args = [tool, "-o", str(tmp_path / "out.exr")]
    for n, (i, a) in enumerate(arrays.items()):
        write_windowed(str(tmp_path / f"in{n}.exr"), a, *at, frame=frame)
        args.append(f"{i}={tmp_path}/in{n}.exr")
    code, err = run(*args)
    assert code == 0 and err == "", err
    bare = kestrin.run(tool, arrays).image
    window = (at[0], at[1], at[0] + 29, at[1] + 19)
    model = kestrin.read(str(tmp_path / "in0.exr"), header=True)
    kestrin.write(str(tmp_path / "py.exr"),
                  kestrin.Image(bare, window, frame, attributes=model.attributes))
    assert open(tmp_path / "py.exr", "rb").read() == open(tmp_path / "out.exr", "rb").read()


def test_a_window_too_large_to_hold_is_refused_before_any_work(tmp_path):
    need("DisjointOver")
    a = pattern(2, 2)
    frame = (0, 0, 999, 999)
    write_windowed(str(tmp_path / "a.exr"), a, 0, 0, frame=frame)
    write_windowed(str(tmp_path / "far.exr"), a, 1000000000, 0, frame=frame)
    out = tmp_path / "o.exr"
    base = ["DisjointOver", f"Background={tmp_path}/a.exr", "-o", str(out)]
    code, err = run(*base, f"Foreground={tmp_path}/far.exr")
    assert code == 2 and "the union window, 1000000002x2 at (0,998), holds more than" in err, err
    assert not out.exists()
    code, err = run(*base, f"Foreground={tmp_path}/far.exr", "--window", "main")
    assert code == 0, err
    out.unlink()
    # A 1000x1000 frame of three images takes 48 MB: the inputs read, their placing refused.
    code, err = run(*base, f"Foreground={tmp_path}/a.exr", "--window", "display",
                    "--max-memory", "20M")
    assert code == 2 and "for the inputs placed in it and the output" in err, err
    assert not out.exists()


def test_formats_read_through_openimageio_keep_their_windows_and_attributes(tmp_path):
    need("Wireless")
    spec = oiio.ImageSpec(8, 6, 4, "float")
    spec.x, spec.y, spec.full_x, spec.full_y, spec.full_width, spec.full_height = 3, 2, 0, 0, 20, 10
    spec.attribute("Artist", "someone")
    path = str(tmp_path / "in.tif")
    out = oiio.ImageOutput.create(path)
    assert out.open(path, spec) and out.write_image(pattern(6, 8)), out.geterror()
    out.close()
    image = kestrin.read(path, header=True)
    assert (image.data_window, image.display_window) == ((3, 2, 10, 7), (0, 0, 19, 9))
    assert image.attributes["Artist"] == ("string", "someone")
    assert run("Wireless", f"Input={path}", "-o", str(tmp_path / "out.tif"))[0] == 0
    written = oiio.ImageInput.open(str(tmp_path / "out.tif"))
    s = written.spec()
    assert (s.x, s.y, s.full_width, s.full_height) == (3, 2, 20, 10)
    assert s.getattribute("Artist") == "someone"
    written.close()
