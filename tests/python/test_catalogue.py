"""kestrin.tools() and kestrin.info() describe the catalogue as `kestrin list` and
`kestrin info` do."""
import subprocess

import pytest

import kestrin
from conftest import ALL_TOOLS, KESTRIN


def command(*args):
    done = subprocess.run([KESTRIN, *args], capture_output=True, text=True, check=True)
    return [line.split("\t") for line in done.stdout.splitlines()]


def test_tools_are_the_command_list():
    listed = [{"id": i, "name": n, "category": c} for i, n, c in command("list")]
    assert kestrin.tools() == listed
    assert {"id": "Tarnvell.Wireless", "name": "Wireless",
            "category": "Kestrin_Tools\\Misc"} in listed
    # Every registered tool is one the other tests know by name, so none of them is skipped
    # for a misspelt id.
    assert {t["id"].split(".", 1)[1] for t in listed} <= set(ALL_TOOLS)



@pytest.mark.parametrize("tool", [t["id"] for t in kestrin.tools()])
def test_info_is_the_command_info(tool):
    rows = [r for r in command("info", tool) if r[2] != "output"]
    inputs = kestrin.info(tool)
    assert [(i["id"], i["name"], i["shape"]) for i in inputs] == [tuple(r[:3]) for r in rows]
    for i, row in zip(inputs, rows):
        default = row[3]
        if i["shape"] == "buttons":
            assert i["default"] == default and "|".join(i["buttons"]) == row[5]
        elif i["default"] is not None:
            assert i["default"] == float(default)
        else:
            assert default == ""
        if i["shape"] == "image":
            assert ("required" in row[5]) == i["required"]
        assert ("integer" in row[4]) == i["integer"]
        if i["min"] is not None or i["max"] is not None:
            low, high = row[4].split(" ")[0].split("..")
            assert (i["min"], i["max"]) == (float(low) if low else None,
                                            float(high) if high else None)


def test_info_of_wireless():
    assert kestrin.info("Tarnvell.Wireless") == [
        {"id": "Wireless", "name": "Wireless Link", "shape": "label", "default": None,
         "min": None, "max": None, "max_scale": None, "integer": False, "required": False,
         "main_link": 0, "buttons": [], "expects": None, "help": ""},
        {"id": "Input", "name": "Input", "shape": "image", "default": None, "min": None,
         "max": None, "max_scale": None, "integer": False, "required": True, "main_link": 0,
         "buttons": [], "expects": "", "help": "the image passed on"},
    ]
    # The passes a tool expects, and in which space.
    ssao = {i["id"]: i["expects"] for i in kestrin.info("SSAO")}
    assert ssao["Normals"] == "camera-space normals, 0..1-encoded"
    assert ssao["Position"] == "camera-space positions"


def test_unknown_tool_is_refused_by_name():
    for call in (lambda: kestrin.info("Nope"), lambda: kestrin.run("Nope", {})):
        with pytest.raises(ValueError, match='"Nope": no such tool'):
            call()
