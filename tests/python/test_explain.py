"""What the command and the module say about tools and files: the --json outputs read back and
compared with the plain ones, describe(), keyword inputs, paths for images, messages that never
print an array, and the stub against the module."""
import inspect
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import kestrin
import conftest
from conftest import KESTRIN, pattern, same_bits, write_exr

HERE = os.path.dirname(os.path.abspath(__file__))
STUB_DIR = os.path.join(HERE, "..", "..", "python")


def command(*args):
    return subprocess.run([KESTRIN, *args], capture_output=True, text=True, check=True).stdout


def rows(*args):
    return [line.split("\t") for line in command(*args).splitlines()]


def test_list_and_info_json_hold_what_the_tables_hold():
    listed = json.loads(command("list", "--json"))
    assert [[t["id"], t["name"], t["category"]] for t in listed] == rows("list")
    assert all(len(t["summary"]) > 10 for t in listed)
    for tool in listed:
        info = json.loads(command("info", tool["id"], "--json"))
        assert (info["id"], info["name"], info["summary"]) == (tool["id"], tool["name"],
                                                               tool["summary"])
        table = rows("info", tool["id"])
        inputs = [r for r in table if r[2] != "output"]
        assert [[i["id"], i["name"], i["shape"]] for i in info["inputs"]] == \
            [r[:3] for r in inputs]
        assert [[o["id"], o["name"]] for o in info["outputs"]] == \
            [r[:2] for r in table if r[2] == "output"]
        # The module's describe() is the same record; its info() the same inputs.
        described = kestrin.describe(tool["id"])
        assert described["inputs"] == info["inputs"]
        assert [{k: v for k, v in i.items()
                 if k not in ("settable", "aliases", "button_aliases")}
                for i in info["inputs"]] == kestrin.info(tool["id"])
        assert described["example"] == command("info", tool["id"], "--example").strip()
        for i in info["inputs"]:
            assert i["settable"] == (i["shape"] not in ("label", "display"))
            assert (i["help"] != "") == (i["shape"] != "label"), i["id"]


def on_a_terminal(*args):
    """The command's stdout when it is a terminal, its lines as the terminal got them."""
    done, got = conftest.on_a_terminal([KESTRIN, *args])
    assert done.returncode == 0, done.stderr
    return got.replace("\r\n", "\n").splitlines()


def test_a_terminal_gets_header_rows_and_descriptions():
    listed = on_a_terminal("list")
    assert listed[0] == "id\tname\tcategory\tsummary"
    assert listed[1:] == ["\t".join([t["id"], t["name"], t["category"], t["summary"]])
                          for t in json.loads(command("list", "--json"))]
    assert on_a_terminal("info", "SSAO") == command("info", "SSAO", "--describe").splitlines()


def test_layers_and_stats_json_hold_what_the_plain_outputs_hold(tmp_path):
    path = str(tmp_path / "in.exr")
    image = pattern(3, 4, 4)
    image[0, 0, 1] = np.nan
    write_exr(path, image)
    facts = json.loads(command("layers", path, "--json"))
    assert facts == kestrin.layers(path)
    table, parts = command("layers", path, "-v").split("\n\n")
    assert [[(l["view"] + ":" if l["view"] else "") + (l["layer"] or "(base)"),
             " ".join(l["channels"]), l["type"], " ".join(l["passes"])]
            for l in facts["layers"]] == [line.split("\t") for line in table.splitlines()]
    part = facts["parts"][0]
    assert (part["width"], part["height"], part["data_window"]) == (4, 3, [0, 0, 3, 2])
    assert part["channels"] == [{"name": c, "type": "float"} for c in "ABGR"]
    assert parts.splitlines()[0] == (
        "part 0: 4x3, data window (0, 0) - (3, 2), display window (0, 0) - (3, 2), "
        f"float A B G R, {part['compression']}, increasing y, scan lines")
    for name, value in part["attributes"].items():
        assert f"\n  {name}: {value}\n" in parts + "\n"

    stats = json.loads(command("stats", path, "--json"))
    assert stats["frame"] is None and stats["file"] == path
    for line in command("stats", path).splitlines():
        name, low, high, mean, nan, inf = line.split("\t")
        figures = stats["channels"][name]
        assert low == "min %.9g" % figures["min"] and high == "max %.9g" % figures["max"]
        assert mean == "mean %.9g" % figures["mean"]
        assert (nan, inf) == ("nan %d" % figures["nan"], "inf %d" % figures["inf"])
    assert stats["channels"]["G"]["nan"] == 1
    assert stats["channels"]["R"]["min"] == pytest.approx(float(image[..., 0].min()))


def test_run_json_is_one_object_a_frame_with_its_figures_and_stats(tmp_path):
    for frame in (1, 2):
        write_exr(str(tmp_path / f"d.{frame:04d}.exr"), np.full((2, 3), 4.0 * frame, np.float32))
    base = ["run", "ZRemapper", f"Input={tmp_path}/d.#.exr", "--frames", "1-2", "-q"]
    lines = command(*base, "--stats", "--json").splitlines()
    frames = [json.loads(line) for line in lines]
    assert [f["frame"] for f in frames] == [1, 2]
    # The plain form: each frame's name, its figures and its --stats lines.
    plain = command(*base, "--stats").splitlines()
    assert plain[0] == "frame 1" and plain[7 + 4] == "frame 2"
    for f, block in zip(frames, (plain[1:11], plain[12:22])):
        shown = dict(line.split("=") for line in block[:6])
        assert {k: float(v) for k, v in shown.items()} == f["figures"]
        assert block[6].startswith("R\tmin %.9g\t" % f["channels"]["R"]["min"])
    # Without --stats the figures alone; the figures of a single run as its ID=value lines.
    assert "channels" not in json.loads(command(*base, "--json").splitlines()[0])
    single = json.loads(command("run", "FoCalc", "Fstop=5.6", "--json"))
    assert single["frame"] is None
    assert single["figures"]["CoC"] == float(
        dict(line.split("=") for line in command("run", "FoCalc", "Fstop=5.6").split())["CoC"])


def test_keywords_paths_and_aliases_set_what_the_dict_sets(tmp_path):
    depth = np.linspace(1, 30, 12, dtype=np.float32).reshape(3, 4)
    path = str(tmp_path / "z.exr")
    write_exr(path, depth)
    by_dict = kestrin.run("ZRemapper", {"Input": depth, "FocalLength": 35})
    for other in (kestrin.run("ZRemapper", Input=depth, FocalLength=35),
                  kestrin.run("ZRemapper", {"Input": path}, focallength=35),
                  kestrin.run("zremapper", Input=tmp_path / "z.exr", FocalLength=35)):
        assert same_bits(other.image, by_dict.image) and other.values == by_dict.values
    clip = {i["id"]: i for i in kestrin.describe("ClipMotionVectors")["inputs"]}
    assert clip["ClipMode"]["button_aliases"] == {"Divide": "Devide"}
    assert clip["MaxLenght"]["aliases"] == ["MaxLength"]
    motion = pattern(2, 2, 4, seed=3) * 100
    assert same_bits(kestrin.run("ClipMotionVectors", Image=motion, MaxLength=2,
                                 ClipMode="Divide").image,
                     kestrin.run("ClipMotionVectors", Image=motion, MaxLenght=2,
                                 ClipMode="Devide").image)
    with pytest.raises(ValueError, match='"Input": given twice'):
        kestrin.run("ZRemapper", {"Input": depth}, input=depth)
    with pytest.raises(kestrin.InputFileError, match='"Input": .*missing.exr'):
        kestrin.run("ZRemapper", Input=str(tmp_path / "missing.exr"))


def test_messages_never_print_an_array(tmp_path):
    big = np.arange(100000, dtype=np.float32).reshape(100, 1000)
    calls = [
        lambda: kestrin.run("ZRemapper", Inptu=big),
        lambda: kestrin.run(big),
        lambda: kestrin.run("ZRemapper", big),
        lambda: kestrin.run("ZRemapper", Input=big, strict=big),
        lambda: kestrin.read(big),
        lambda: kestrin.write(big, big),
        lambda: kestrin.write(str(tmp_path / "x.exr"), big, type=big),
    ]
    for call in calls:
        with pytest.raises((ValueError, TypeError)) as raised:
            call()
        assert len(str(raised.value)) < 300 and "99999" not in str(raised.value), raised.value
    with pytest.raises(ValueError, match='did you mean "Input"'):
        calls[0]()


def test_write_refuses_a_type_the_format_cannot_store(tmp_path):
    image = pattern(2, 2)
    for type in ("uint8", "uint16"):
        with pytest.raises(ValueError, match=f'an EXR file stores "half" or "float", not "{type}"'):
            kestrin.write(str(tmp_path / "x.exr"), image, type=type)
    assert not os.listdir(tmp_path)
    kestrin.write(str(tmp_path / "x.png"), np.clip(image, 0, 1), type="uint8")
    assert os.path.exists(tmp_path / "x.png")


def stub_names():
    names = set()
    with open(os.path.join(STUB_DIR, "kestrin", "__init__.pyi")) as stub:
        for line in stub:
            for opener in ("def ", "class "):
                if line.startswith(opener):
                    names.add(line[len(opener):].split("(")[0].split(":")[0])
    return names


def test_the_stub_names_what_the_module_has_with_the_same_parameters():
    typed = {"Tool", "Input", "DescribedInput", "Description", "Layer", "Channel", "Part",
             "Layers"}
    public = {n for n in dir(kestrin) if not n.startswith("_")}
    assert stub_names() - typed == public
    import ast
    with open(os.path.join(STUB_DIR, "kestrin", "__init__.pyi")) as stub:
        tree = ast.parse(stub.read())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            stubbed = [a.arg for a in node.args.args] + \
                ([f"**{node.args.kwarg.arg}"] if node.args.kwarg else [])
            actual = [("**" if p.kind == p.VAR_KEYWORD else "") + p.name
                      for p in inspect.signature(getattr(kestrin, node.name)).parameters.values()]
            assert stubbed == actual, node.name
    assert os.path.exists(os.path.join(STUB_DIR, "kestrin", "py.typed"))


HAS_MYPY = subprocess.run([sys.executable, "-m", "mypy", "--version"],
                          capture_output=True).returncode == 0


@pytest.mark.skipif(not HAS_MYPY, reason="mypy is not installed (scripts/deps.sh installs it)")
def test_a_type_checker_reads_the_stub(tmp_path):
    script = tmp_path / "use.py"
    script.write_text(
        "import numpy as np\n"
        "import kestrin\n"
        "result: kestrin.Result = kestrin.run('ZRemapper', Input=np.zeros((2, 2)), FocalLength=35)\n"
        "image = result.image\n"
        "for tool in kestrin.tools():\n"
        "    name: str = tool['name']\n"
        "ids = [i['id'] for i in kestrin.describe('SSAO')['inputs']]\n"
        "kestrin.write('out.exr', np.zeros((2, 2)), type='half')\n")
    wrong = tmp_path / "wrong.py"
    wrong.write_text(
        "import kestrin\n"
        "kestrin.write('out.exr', [1], type='int8')\n"
        "n: int = kestrin.tools()[0]['name']\n")
    env = dict(os.environ, MYPYPATH=os.path.abspath(STUB_DIR))
    args = [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"), "--strict"]
    good = subprocess.run([*args, str(script)], capture_output=True, text=True, env=env,
                          cwd=tmp_path)
    assert good.returncode == 0, good.stdout + good.stderr
    bad = subprocess.run([*args, str(wrong)], capture_output=True, text=True, env=env,
                         cwd=tmp_path)
    assert bad.returncode == 1 and "wrong.py:2" in bad.stdout and "wrong.py:3" in bad.stdout, \
        bad.stdout
