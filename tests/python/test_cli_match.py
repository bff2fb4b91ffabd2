"""A run through the module gives the same bytes, and shows the same values, as the same run
through `kestrin run` on the same pixels."""
import numpy as np
import pytest

import kestrin
from conftest import ALL_TOOLS, cli_run, need, pattern, same_bits


def check_same(tmp_path, tool, inputs):
    result = kestrin.run(tool, inputs)
    code, image, shown, err = cli_run(tmp_path, tool, inputs, output=result.image is not None)
    assert code == 0, err
    if result.image is not None:
        assert image is not None
        assert same_bits(result.image, image)
    assert result.values == shown
    return result


@pytest.mark.parametrize("tool", ALL_TOOLS)
def test_every_tool_on_patterned_inputs(tmp_path, tool):
    # Every image input gets its own RGBA pattern, NaN and infinities included; every other
    # input keeps its default.
    need(tool)
    images = [i for i in kestrin.info(tool) if i["shape"] == "image"]
    inputs = {i["id"]: pattern(6, 7, seed=n, specials=True) for n, i in enumerate(images)}
    check_same(tmp_path, tool, inputs)


# One run per family with chosen settings and the channel layouts each family takes in.
FAMILY_CASES = {
    "depth": [
        ("ZRemapper", {"Input": pattern(5, 6, 1)[:, :, 0] * 20, "FocalLength": 35.0,
                       "Fstop": 1.4, "PlaneOfFocus": 4.5, "SceneScale": 2.0}),
        ("DirtyDof", {"Image": pattern(9, 8), "Zdepth": pattern(9, 8, 1, seed=1)[:, :, 0] * 15,
                      "cSamples": 7.0, "FocalLength": 85.0, "PlaneOfFocus": 3.0}),
    ],
    "relight": [
        ("Falloff", {"Normals": pattern(5, 6, 3), "Intensity Map": pattern(5, 6, seed=1),
                     "Map Channel": "Alpha", "Intensity": 2.5}),
        ("SSAO", {"Normals": pattern(8, 9, 3), "Position": pattern(8, 9, 3, seed=1) * 10,
                  "Quality": 2.0, "SampleRad": 3.0, "Bias": 0.1}),
    ],
    "utility": [
        ("DisjointOver", {"Background": pattern(5, 6), "Foreground": pattern(5, 6, seed=1)}),
        ("Convolution", {"Image": pattern(7, 8, specials=True), "Kernel": pattern(3, 3, 1)[:, :, 0],
                         "Sampling": 0.0}),
        ("Convolution", {"Image": pattern(7, 8), "Kernel": pattern(5, 4, seed=2),
                         "Samples": 60.0}),
    ],
    "uv": [
        ("UVpositioner", {"Image": pattern(6, 6), "UV": pattern(5, 7, 2, seed=1),
                          "SampleMode": "Wrap", "Xoffset": 0.25, "Swap": 1.0}),
        ("Wireless", {"Input": pattern(4, 5, 3, specials=True)}),
    ],
}


@pytest.mark.parametrize(
    "tool,inputs",
    [pytest.param(tool, inputs, id=f"{family}-{tool}-{n}")
     for family, cases in FAMILY_CASES.items() for n, (tool, inputs) in enumerate(cases)])
def test_family_runs_with_settings(tmp_path, tool, inputs):
    need(tool)
    check_same(tmp_path, tool, inputs)


def test_no_output_with_shown_values(tmp_path):
    # A depth remapper without its depth pass sets no output yet still shows its figures; the
    # command then refuses to write a file and prints the same figures.
    need("ZRemapper")
    result = kestrin.run("ZRemapper", {"FocalLength": 35.0})
    assert result.image is None
    assert set(result.values) == {"FrameAspect", "CoC", "HyperFocal", "DoFN", "DoFF", "DoFT"}
    code, _, shown, _ = cli_run(tmp_path, "ZRemapper", {"FocalLength": 35.0}, output=True)
    assert code == 3
    assert shown == result.values
