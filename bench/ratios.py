#!/usr/bin/python3
"""Prints each benchmark of one program run as a ratio to the floor it names.

A benchmark names its floor in its label, "floor=NAME", and the most it may take of it with
"max=X"; a floor's own name starts with "BM_Copy" or holds "Floor". With repetitions (run.sh
interleaves them at random) the medians are divided; each line says which floor, measured in
the same run, it was divided by. Exits 1 when a figure is over its limit or names a floor the
run does not have, so that `make bench` fails.
"""
import json
import sys

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def run_name(b):
    name = b.get("run_name", b["name"])
    return name[: -len("/real_time")] if name.endswith("/real_time") else name


def is_floor(name):
    return name.startswith("BM_Copy") or "Floor" in name


def parse_label(label):
    fields = dict(word.split("=", 1) for word in label.split() if "=" in word)
    return fields.get("floor"), float(fields["max"]) if "max" in fields else None


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = [b for b in runs if b.get("aggregate_name") == "median"]
    chosen = medians or [b for b in runs if b.get("run_type") != "aggregate"]
    reps = max((b.get("repetitions", 1) for b in runs), default=1)
    # In the order the program declares them, whatever order the repetitions ran in.
    chosen.sort(key=lambda b: (b.get("family_index", 0), b.get("per_family_instance_index", 0)))
    figures = {}
    for b in chosen:
        figures.setdefault(run_name(b), b)
    ms = {n: b["real_time"] * UNIT_MS[b["time_unit"]] for n, b in figures.items()}
    print(f"({'median of ' + str(reps) + ' interleaved repetitions' if medians else 'one run'}"
          " each, real time)")
    failed = []
    for name, b in figures.items():
        line = f"{name:<52} {ms[name]:10.3f} ms"
        floor, at_most = parse_label(b.get("label", ""))
        if floor is None:
            if not is_floor(name):
                failed.append(f"{name}: names no floor")
                line += "   (names no floor)"
            print(line)
            continue
        if floor not in ms:
            failed.append(f"{name}: its floor {floor} is not in this run")
            print(line + f"   floor {floor} missing")
            continue
        ratio = ms[name] / ms[floor]
        line += f"   {ratio:6.2f}x {floor}"
        if at_most is not None:
            ok = ratio <= at_most
            line += f"   (at most {at_most:g}: {'ok' if ok else 'FAILED'})"
            if not ok:
                failed.append(f"{name}: {ratio:.2f}x {floor}, more than {at_most:g}")
        print(line)
    for f in failed:
        print("FAILED: " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
