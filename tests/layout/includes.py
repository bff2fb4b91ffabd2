#!/usr/bin/python3
"""Checks that the #include "..." lines of each folder name only the folders it may build on.

The house, from the ground up: host/ (and include/, the installed host API) needs nothing of
ours; the plug-in frame and the tools stand on it, the catalogue on them; front/ and files/ stand
beside them on the front API; the command, Python and OpenFX are on top. No include runs back
up. A folder of the table that does not exist (yet) is simply not checked.

    includes.py [SOURCE_DIR]    check the tree (default: the one this script is in)
    includes.py --self-test     check that a tree with a wrong include is refused
"""

import os
import re
import sys
import tempfile

GROUND = {"host", "include"}
FRONT = GROUND | {"front", "files"}

# What each folder's files may include, by top-level folder. tests/, bench/ and fuzz/ may
# include anything and are not listed.
ALLOWED = {
    "host": GROUND,
    "include": GROUND,
    "plugin": GROUND | {"plugin"},
    "tools": {"plugin", "tools"},  # the host only through the frame
    "catalogue": {"plugin", "tools", "catalogue"},
    "front": FRONT,
    "files": FRONT,
    # The demo runs the tools through the command's library; only the command's entry point
    # names the demo, so the command's library never depends on it.
    "demo": FRONT | {"cli", "demo"},
    "cli": FRONT | {"cli"},
    "python": FRONT | {"python"},
    "ofx": FRONT | {"ofx"},
}

# Single files that may include more than their folder: the command's entry point puts the
# command and the demo together.
ENTRY = {
    "cli/main.cpp": {"demo"},
}

# Includes the house does not allow yet, each with the move that ends it. An entry that no
# longer matches is an error too, so that the list only shrinks. (None now.)
KNOWN = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inl")


def folder_of(root, source, name):
    """The top-level folder an include names, or None for a file outside the project."""
    here = os.path.dirname(os.path.join(root, source))
    local = os.path.normpath(os.path.join(here, name))
    if os.path.isfile(local):
        rel = os.path.relpath(local, root)
        return None if rel.startswith("..") else rel.split(os.sep)[0]
    first = os.path.normpath(name).split(os.sep)[0]
    # A generated header (host/version.h) lives in the build tree under its folder's name.
    if first in ALLOWED or os.path.isdir(os.path.join(root, first)):
        return first
    if os.path.isfile(os.path.join(root, "include", name)):
        return "include"
    return None


def check(root, known=frozenset(KNOWN)):
    errors = []
    seen = set()
    for top in sorted(ALLOWED):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for file in sorted(files):
                if not file.endswith(SOURCES):
                    continue
                source = os.path.relpath(os.path.join(folder, file), root)
                with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
                    lines = f.readlines()
                for number, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = folder_of(root, source, m.group(1))
                    if target is None or target in ALLOWED[top] | ENTRY.get(source, set()):
                        continue
                    if (source, target) in known:
                        seen.add((source, target))
                        continue
                    allowed = ", ".join(f"{a}/" for a in sorted(ALLOWED[top] & folders(root)))
                    errors.append(f'{source}:{number}: #include "{m.group(1)}" names {target}/, '
                                  f"but {top}/ may include only {allowed or 'nothing of ours'}")
    for source, target in sorted(known - seen):
        errors.append(f"{source}: no longer includes {target}/: take it off the known cases "
                      f"in {os.path.basename(__file__)}")
    return errors


def folders(root):
    return {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}


def self_test():
    """A tree with a tool that includes the command and a host file that includes the frame."""
    with tempfile.TemporaryDirectory() as root:
        files = {
            "host/image.h": "#pragma once\n",
            "host/image.cpp": '#include "image.h"\n#include "plugin/tool.h"\n',
            "plugin/tool.h": '#include "host/image.h"\n',
            "plugin/catalogue.cpp": '#include "tools/uv/wireless.h"\n',
            "tools/uv/wireless.h": '#include "plugin/tool.h"\n#include "../../cli/run.h"\n',
            "cli/run.h": '#include "host/image.h"\n#include <vector>\n',
            "python/module.cpp": '#include "host/image.h"\n',
        }
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        got = check(root, known={("python/module.cpp", "cli")})
        want = [
            'host/image.cpp:2: #include "plugin/tool.h" names plugin/, but host/ may include '
            "only host/",
            'plugin/catalogue.cpp:1: #include "tools/uv/wireless.h" names tools/, but plugin/ '
            "may include only host/, plugin/",
            'tools/uv/wireless.h:2: #include "../../cli/run.h" names cli/, but tools/ may include '
            "only plugin/, tools/",
            "python/module.cpp: no longer includes cli/: take it off the known cases in "
            f"{os.path.basename(__file__)}",
        ]
        if got != want:
            print("includes.py --self-test: expected\n  " + "\n  ".join(want) + "\ngot\n  " +
                  "\n  ".join(got))
            return 1
    print("includes.py --self-test: the wrong includes and the stale known case were reported")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    errors = check(root)
    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} include(s) against the layout: see the table in {__file__}")
        return 1
    print("every include names a folder its folder may build on")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
