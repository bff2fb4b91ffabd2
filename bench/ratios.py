#!/usr/bin/python3
"""Prints each benchmark of one program run as a ratio to its floor.

The floor of a benchmark is the last floor (a benchmark whose name holds "Floor" or "Copy")
run before it in the same program, so each figure is compared with a floor measured on the
same machine in the same minute.
"""
import json
import sys


def main(path):
    with open(path) as f:
        runs = [b for b in json.load(f)["benchmarks"] if b.get("run_type") != "aggregate"]
    floor = next((b for b in runs if "Floor" in b["name"] or "Copy" in b["name"]), None)
    for b in runs:
        is_floor = "Floor" in b["name"] or "Copy" in b["name"]
        if is_floor:
            floor = b
        ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        line = f"{b['name']:<48} {ms:10.3f} ms"
        if floor is not None and not is_floor:
            ratio = b["real_time"] / floor["real_time"]
            line += f"   {ratio:6.2f}x {floor['name']}"
        print(line)


if __name__ == "__main__":
    main(sys.argv[1])
