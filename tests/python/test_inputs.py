"""How arrays and values reach a tool, and every refusal: ValueError naming the input."""
import os
import re
import warnings

import numpy as np
import pytest

import kestrin
from conftest import need, pattern, registered, same_bits


def passed_on(array):
    """What a tool sees of an array: the Wireless link hands its pixels back unchanged."""
    return kestrin.run("Wireless", {"Input": array}).image


A = pattern(3, 4, specials=True)
ONE, ZERO = np.float32(1), np.float32(0)


def grey(a):
    return np.stack([a, a, a, np.ones_like(a)], axis=-1)


@pytest.mark.parametrize("array,expected", [
    (A, A),
    (A[:, :, :3], np.concatenate([A[:, :, :3], np.ones((3, 4, 1), np.float32)], axis=-1)),
    (A[:, :, :2], np.stack([A[..., 0], A[..., 1], np.zeros((3, 4), np.float32),
                            np.ones((3, 4), np.float32)], axis=-1)),
    (A[:, :, :1], grey(A[..., 0])),
    (A[:, :, 0], grey(A[..., 0])),
    (A[::-1, ::2], A[::-1, ::2]),                          # not contiguous
    (A.astype(np.float64), A),                             # converted to float32
    (A.tolist(), A),
    (np.zeros((0, 5, 4), np.float32), np.zeros((0, 5, 4), np.float32)),
], ids=["rgba", "rgb", "rg", "one-channel", "2d", "strided", "float64", "list", "empty"])
def test_array_layouts_map_like_file_channels(array, expected):
    out = passed_on(array)
    assert out.dtype == np.float32 and out.flags.c_contiguous and out.flags.writeable
    assert same_bits(out, expected)


def test_float16_arrays_widen_exactly():
    half = A.astype(np.float16)
    assert same_bits(passed_on(half), half.astype(np.float32))


@pytest.mark.parametrize("threads", [None, 1, 3])
def test_frames_copied_in_row_blocks_keep_every_row(threads):
    big = pattern(700, 300, 3, seed=3)
    expected = np.concatenate([big, np.ones((700, 300, 1), np.float32)], axis=-1)
    assert same_bits(kestrin.run("Wireless", {"Input": big}, threads=threads).image, expected)


@pytest.mark.parametrize("dtype", ["int8", "int16", "int32", "int64", "uint32", "uint64",
                                   "complex64", "complex128", "bool", "U1", "object"])
def test_arrays_of_no_pixel_type_are_refused_naming_the_dtype(dtype, tmp_path):
    # An int32 1000 would pass as 1000 and a complex array lose its imaginary part.
    a = np.ones((2, 2, 4)).astype(dtype)
    with pytest.raises(ValueError, match=f'"Input": an image array of dtype {np.dtype(dtype).name} '):
        passed_on(a)
    with pytest.raises(ValueError, match=np.dtype(dtype).name):
        kestrin.write(str(tmp_path / "x.exr"), a)
    assert not os.listdir(tmp_path)


def test_nan_on_a_number_input_is_no_number():
    with pytest.raises(ValueError, match='nan is not a number'):
        kestrin.run("ZDevider", {"Input": A, "Zmax": float("nan")})


def test_result_is_a_copy_and_inputs_are_left_alone():
    a = A.copy()
    out = passed_on(a)
    out[:] = 7
    assert same_bits(a, A)
    assert same_bits(passed_on(a), A)


def find_input(test):
    """A registered tool and one of its inputs that passes `test`, or a skip."""
    for tool in sorted(registered()):
        for i in kestrin.info(tool):
            if test(i):
                return tool, i
    pytest.skip("no registered tool has such an input yet")


def required_images(tool):
    return {i["id"]: pattern(2, 2) for i in kestrin.info(tool)
            if i["shape"] == "image" and i["required"]}


# Each case: how to find an input, and the value that must be refused for it.
REFUSALS = {
    "unknown id": (lambda i: i["shape"] == "image", lambda i: None, "Nope"),
    "1-d array": (lambda i: i["shape"] == "image", lambda i: np.zeros(4), None),
    "4-d array": (lambda i: i["shape"] == "image", lambda i: np.zeros((2, 2, 4, 1)), None),
    "5 channels": (lambda i: i["shape"] == "image", lambda i: np.zeros((2, 2, 5)), None),
    "text for an image": (lambda i: i["shape"] == "image", lambda i: "in.exr", None),
    "object for an image": (lambda i: i["shape"] == "image", lambda i: object(), None),
    "above the limit": (lambda i: i["max"] is not None, lambda i: i["max"] + 1, None),
    "below the limit": (lambda i: i["min"] is not None, lambda i: i["min"] - 0.001, None),
    "NaN on a limited input": (lambda i: i["min"] is not None, lambda i: float("nan"), None),
    "NaN on an unlimited input": (lambda i: i["shape"] == "slider" and i["min"] is None
                                  and i["max"] is None, lambda i: float("nan"), None),
    "fraction on Integer": (lambda i: i["integer"] and i["min"] is not None, lambda i: i["min"] + 0.5, None),
    "checkbox 0.5": (lambda i: i["shape"] == "checkbox", lambda i: 0.5, None),
    "unknown button": (lambda i: i["shape"] == "buttons", lambda i: "Nope", None),
    "button text lowercased": (lambda i: i["shape"] == "buttons",
                               lambda i: i["buttons"][0].lower(), None),
    "number for buttons": (lambda i: i["shape"] == "buttons", lambda i: 1, None),
    "text for a number": (lambda i: i["shape"] == "slider", lambda i: "1.5", None),
    "True for a number": (lambda i: i["shape"] == "slider", lambda i: True, None),
    "numpy True for a number": (lambda i: i["shape"] == "slider", lambda i: np.True_, None),
    "lone surrogate button": (lambda i: i["shape"] == "buttons", lambda i: "\udc80", None),
    "array for a number": (lambda i: i["shape"] == "slider", lambda i: np.zeros((2, 2)), None),
    "value for a label": (lambda i: i["shape"] == "label", lambda i: 1.0, None),
    "value for a display": (lambda i: i["shape"] == "display", lambda i: 1.0, None),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_refusals_name_the_input(case):
    test, value, use_id = REFUSALS[case]
    tool, i = find_input(test)
    id = use_id or i["id"]
    inputs = required_images(tool)
    inputs[id] = value(i)
    with pytest.raises(ValueError, match=f'"{id}"'):
        kestrin.run(tool, inputs)


def test_texts_without_unicode_are_refused_as_values():
    # A lone surrogate is what os.fsdecode makes of bytes that are not UTF-8.
    bad = "\udc80"
    for call, name in [(lambda: kestrin.run(bad), "tool"), (lambda: kestrin.info(bad), "tool"),
                       (lambda: kestrin.run("Wireless", {bad: A}), "an input id"),
                       (lambda: kestrin.read(bad + ".exr"), "path"),
                       (lambda: kestrin.write(bad + ".exr", A), "path"),
                       (lambda: kestrin.read("x.exr", colorspace=bad), "colorspace")]:
        with pytest.raises(ValueError, match="lone surrogate") as refused:
            call()
        assert name in str(refused.value)


def test_checkboxes_take_true_and_false():
    tool, i = find_input(lambda i: i["shape"] == "checkbox")
    inputs = required_images(tool)
    for value in (True, False):
        inputs[i["id"]] = value
        kestrin.run(tool, inputs, threads=1)


def test_missing_required_image_is_refused():
    with pytest.raises(ValueError, match='"Input": this image is required'):
        kestrin.run("Wireless", {})
    with pytest.raises(ValueError, match='"Input": this image is required'):
        kestrin.run("Wireless", {"Input": None})


@pytest.mark.parametrize("threads", [0, -1, 1.5, "2", True, 2**70,
                                     np.True_, np.float64(2), np.int64(0)])
def test_bad_thread_counts_are_refused(threads):
    with pytest.raises(ValueError, match='"threads"'):
        kestrin.run("Wireless", {"Input": A}, threads=threads)


@pytest.mark.parametrize("threads", [np.int64(2), np.int32(1), np.uint8(3)])
def test_numpy_whole_numbers_are_thread_counts(threads):
    assert same_bits(kestrin.run("Wireless", {"Input": A}, threads=threads).image, passed_on(A))


def test_views_with_strides_of_zero_are_copied_or_refused_for_their_size():
    small = np.broadcast_to(np.float32(0.25), (3, 5, 4))
    assert same_bits(kestrin.run("Wireless", {"Input": small}).image,
                     passed_on(np.ascontiguousarray(small)))
    # 640 GB once copied to float32 pixels: the message says so, not what kind of object it is.
    huge = np.broadcast_to(np.float32(0.25), (200000, 200000, 4))
    with pytest.raises(ValueError, match=re.escape(
            '"Input": an image array of shape (200000, 200000, 4) takes 640.0 GB as float32 '
            'pixels, more memory than there is')):
        kestrin.run("Wireless", {"Input": huge})


def test_thread_counts_above_four_per_core_are_refused():
    bound = 4 * os.cpu_count()
    for threads in (bound + 1, 65537):
        with pytest.raises(ValueError, match=f'"threads": at most {bound} .*not {threads}$'):
            kestrin.run("Wireless", {"Input": A}, threads=threads)
    assert same_bits(kestrin.run("Wireless", {"Input": A}, threads=bound).image, passed_on(A))


def test_values_at_the_limits_and_whole_floats_are_taken():
    tool, i = find_input(lambda i: i["integer"] and i["min"] is not None and i["max"] is not None)
    inputs = required_images(tool)
    for value in (i["min"], i["max"], np.float32(i["min"]), int(i["min"])):
        inputs[i["id"]] = value
        kestrin.run(tool, inputs, threads=1)


@pytest.mark.parametrize("tool,first,second,effect", [
    ("DisjointOver", "Background", "Foreground", "the tool leaves its output cleared"),
    ("SSAO", "Normals", "Position", "the tool reads \"Position\" at \"Normals\"'s positions"),
])
def test_images_of_different_sizes_warn_and_strict_refuses(tool, first, second, effect):
    need(tool)
    assert issubclass(kestrin.SizeWarning, UserWarning)
    inputs = {first: pattern(6, 8), second: pattern(4, 4, seed=1)}
    said = f'{tool}: "{first}" is 8x6 and "{second}" is 4x4; {effect}'
    with pytest.warns(kestrin.SizeWarning) as caught:
        kestrin.run(tool, inputs)
    assert [str(w.message).startswith(said) for w in caught] == [True]
    assert "strict=True" in str(caught[0].message)
    with pytest.raises(ValueError, match=re.escape(said)):
        kestrin.run(tool, inputs, strict=True)
    # A warning made an error by the caller's filter ends the run as an error.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(kestrin.SizeWarning):
            kestrin.run(tool, inputs)
        # Of one size: nothing to say, strict or not.
        inputs[second] = pattern(6, 8, seed=1)
        assert kestrin.run(tool, inputs, strict=True).image is not None
