"""Files through the module as through the command: kestrin.read and kestrin.write, channel
mapping, colour decoding and encoding through OpenImageIO's configuration, integer arrays."""
import os
import subprocess
import sys

import numpy as np
import OpenImageIO as oiio
import pytest

import kestrin
from conftest import KESTRIN, same_bits, write_exr


def write_png(path, codes):
    """An 8-bit PNG of these code values (h, w, c uint8), top row first."""
    h, w, c = codes.shape
    out = oiio.ImageOutput.create(path)
    assert out.open(path, oiio.ImageSpec(w, h, c, "uint8")), out.geterror()
    assert out.write_image(np.ascontiguousarray(codes)), out.geterror()
    out.close()


def read_codes(path):
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    inp = oiio.ImageInput.open(path, config)
    assert inp, oiio.geterror()
    pixels = inp.read_image("uint8")
    inp.close()
    return pixels


def convert(array, src, dst):
    """The colour channels of a float32 (h, w, 3) array, converted by OpenImageIO."""
    h, w, c = array.shape
    buf = oiio.ImageBuf(oiio.ImageSpec(w, h, c, "float"))
    buf.set_pixels(oiio.ROI(0, w, 0, h, 0, 1, 0, c), np.ascontiguousarray(array))
    assert oiio.ImageBufAlgo.colorconvert(buf, buf, src, dst, False), oiio.geterror()
    return buf.get_pixels(oiio.FLOAT)


CODES = np.array([[[0, 10, 255], [64, 128, 192]], [[1, 2, 3], [250, 188, 100]]], dtype=np.uint8)


def test_png_code_values_read_as_the_linear_light_opencolorio_gives(tmp_path):
    png = str(tmp_path / "tex.png")
    write_png(png, CODES)
    linear = kestrin.read(png)
    expected = convert(CODES.astype(np.float32) / np.float32(255), "sRGB", "linear")
    np.testing.assert_allclose(linear[:, :, :3], expected, rtol=1e-6, atol=1e-7)
    assert np.all(linear[:, :, 3] == 1)
    # Raw reading keeps the code values (scaled to 0..1 as OpenImageIO scales them).
    raw = kestrin.read(png, raw=True)
    assert np.array_equal(np.round(raw[:, :, :3] * 255).astype(np.uint8), CODES)
    # A named colour space over the default.
    rec709 = kestrin.read(png, colorspace="Rec709")
    assert not np.allclose(rec709, linear)
    with pytest.raises(OSError, match="tex.png"):
        kestrin.read(png, colorspace="NoSuchSpace")


def test_linear_gradient_round_trips_through_png_within_one_code_value(tmp_path):
    ramp = np.linspace(0.0, 1.0, 256, dtype=np.float32)
    image = np.stack([ramp, ramp ** 2, ramp[::-1], np.ones_like(ramp)], axis=-1)[None, :, :]
    png = str(tmp_path / "ramp.png")
    kestrin.write(png, image, type="uint8")
    codes = read_codes(png)
    expected = np.round(convert(image[:, :, :3], "linear", "sRGB") * 255)
    assert np.max(np.abs(codes[:, :, :3].astype(np.float64) - expected)) <= 1
    back = kestrin.read(png)
    encode = lambda a: convert(a[:, :, :3], "linear", "sRGB")
    assert np.max(np.abs(encode(back) - encode(image))) <= 1.0 / 255 + 1e-6


def test_the_command_encodes_png_outputs_and_reads_with_the_same_rules(tmp_path):
    # An EXR in, a PNG out: the linear values are encoded, not clipped to code values.
    exr, png = str(tmp_path / "in.exr"), str(tmp_path / "out.png")
    write_exr(exr, np.full((2, 3, 4), 0.5, dtype=np.float32))
    done = subprocess.run([KESTRIN, "run", "Wireless", f"Input={exr}", "-o", png],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    # sRGB 0.7354 of linear 0.5; alpha is stored as it is, not divided out of the colour.
    assert np.all(read_codes(png) == [188, 188, 188, 128])


def test_read_picks_passes_and_flips_only_at_the_boundary(tmp_path):
    exr = str(tmp_path / "passes.exr")
    rows = np.arange(6, dtype=np.float32).reshape(3, 2)
    stack = np.stack([rows, rows + 10, rows + 20, rows + 30], axis=-1)
    write_exr(exr, stack, ["R", "G", "B", "depth.Z"])
    depth = kestrin.read(exr + ":depth")
    assert depth.shape == (3, 2, 4) and depth.dtype == np.float32
    assert np.array_equal(depth[:, :, 0], rows + 30)  # the top row first, as in the file
    assert np.array_equal(depth[:, :, 3], np.ones((3, 2), dtype=np.float32))
    with pytest.raises(OSError, match="no layer, pass or channel"):
        kestrin.read(exr + ":nothing")


def test_run_on_read_arrays_gives_the_bytes_of_the_command_on_the_file(tmp_path):
    # A position-dependent tool: Convolution's footprint lies above the pixel in y-up images.
    image, kernel = str(tmp_path / "i.exr"), str(tmp_path / "k.exr")
    rng = np.random.default_rng(3)
    write_exr(image, rng.uniform(0, 1, (7, 5, 4)).astype(np.float32))
    write_exr(kernel, rng.uniform(0, 1, (2, 3, 4)).astype(np.float32))
    out = str(tmp_path / "o.exr")
    done = subprocess.run([KESTRIN, "run", "Convolution", "Sampling=0", f"Image={image}",
                           f"Kernel={kernel}", "-o", out], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    result = kestrin.run("Convolution", {"Sampling": 0, "Image": kestrin.read(image),
                                         "Kernel": kestrin.read(kernel)})
    assert same_bits(result.image, kestrin.read(out))


def test_integer_arrays_are_scaled_as_openimageio_scales_them():
    codes8 = np.array([[[0, 51, 255, 128]]], dtype=np.uint8)
    codes16 = np.array([[[0, 13107, 65535, 32768]]], dtype=np.uint16)
    for codes, top in ((codes8, 255), (codes16, 65535)):
        image = kestrin.run("Wireless", {"Input": codes}).image
        assert same_bits(image, codes.astype(np.float32) * np.float32(1.0 / top))


def test_write_refuses_what_it_cannot_store(tmp_path):
    with pytest.raises(ValueError, match='"type"'):
        kestrin.write(str(tmp_path / "x.exr"), np.zeros((2, 2, 4), np.float32), type="int64")
    with pytest.raises(OSError, match="no-such-folder"):
        kestrin.write(str(tmp_path / "no-such-folder" / "x.exr"), np.zeros((2, 2), np.float32))
    with pytest.raises(ValueError, match='"compression": "zip:12"'):
        kestrin.write(str(tmp_path / "x.exr"), np.zeros((2, 2), np.float32), compression="zip:12")
    with pytest.raises(ValueError, match="a compression is for EXR outputs"):
        kestrin.write(str(tmp_path / "x.png"), np.zeros((2, 2), np.float32), compression="piz")
    assert not list(tmp_path.iterdir())


def test_write_takes_the_compression_the_command_takes(tmp_path):
    pixels = np.random.default_rng(7).random((5, 6, 4), dtype=np.float32)
    for name, stored, lossless in (
        (None, "zip", True),
        ("piz", "piz", True),
        ("ZIPS:9", "zips", True),
        ("none", "none", True),
        ("dwaa:45", "dwaa", False),
    ):
        path = str(tmp_path / "x.exr")
        kestrin.write(path, pixels, compression=name)
        spec = oiio.ImageInput.open(path).spec()
        assert spec.get_string_attribute("compression") == stored, name
        if lossless:
            assert same_bits(kestrin.read(path), pixels), name


def test_zip_files_read_by_openimageio_to_the_pixels_written(tmp_path):
    """ZIP and ZIPS files from the module's writer, float and half, sizes whose blocks of lines
    and bytes end in every way, read by OpenImageIO (OpenEXR's own decoder) bit for bit."""
    for h, w in ((1, 1), (37, 53), (33, 70)):
        pixels = np.random.default_rng(h).normal(0, 3, (h, w, 4)).astype(np.float32)
        pixels.reshape(-1)[:4] = [np.nan, np.inf, -np.inf, -0.0]
        for compression, half in (("zip", False), ("zips:9", False), ("zip:1", True), ("zips", True)):
            path = str(tmp_path / "z.exr")
            kestrin.write(path, pixels, compression=compression, type="half" if half else "float")
            inp = oiio.ImageInput.open(path)
            assert inp, oiio.geterror()
            assert inp.spec().get_string_attribute("compression") == compression.split(":")[0]
            got = inp.read_image("float")
            inp.close()
            expected = pixels.astype(np.float16).astype(np.float32) if half else pixels
            assert same_bits(got, expected), (h, w, compression, half)


def test_import_gives_openexr_a_thread_per_usable_core():
    """EXR files are decoded on every core the process may use, as the command decodes them:
    importing the module starts OpenEXR's pool, a thread per core of the affinity mask."""
    cores = sorted(os.sched_getaffinity(0))[:3]
    code = ("import os; before = len(os.listdir('/proc/self/task')); import kestrin; "
            "print(len(os.listdir('/proc/self/task')) - before)")
    started = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             check=True, preexec_fn=lambda: os.sched_setaffinity(0, cores))
    assert int(started.stdout) >= len(cores)
