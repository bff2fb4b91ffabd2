#!/usr/bin/python3
"""One 3840x2160 frame of every tool, each in a fresh process, by phase.

    bench/single_frame.py BUILD [BUILD...]      (ROUNDS, default 5)

Renders the demo scene at 3840x2160 with the first build's command, then runs every tool's
command line as the demo prints it, in rounds: in each round every tool once with every build
given, in turn. Each run is timed twice in fresh processes: `frame_phases` (read, tool, write)
and `kestrin run` itself (the total, start-up and all). Prints the medians per tool and
build, and each total against `kestrin run Wireless` on the same main input.
"""
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def demo_runs(kestrin, folder):
    out = subprocess.run([kestrin, "demo", folder, "--size", "3840", "2160"], check=True,
                         capture_output=True, text=True).stdout
    runs = []
    for line in out.splitlines():
        words = shlex.split(line) if line and not line[0].isspace() else []
        if len(words) > 2 and words[1] == "run":
            runs.append(words[2:])
    return runs


def main(builds):
    rounds = int(os.environ.get("ROUNDS", "5"))
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        runs = demo_runs(os.path.join(builds[0], "kestrin"), "demo")
        # Wireless on each tool's main input (the first image given), for the 1.3x check.
        mains = {}
        for words in runs:
            image = next((w.split("=", 1)[1] for w in words[1:] if "=" in w
                          and w.split("=", 1)[1].startswith("demo/")), None)
            mains[words[0]] = image
        for image in sorted(set(m for m in mains.values() if m)):
            runs.append(["Wireless@" + image, "Input=" + image, "-o", "demo/wireless.exr"])
        times = {}
        for _ in range(rounds):
            for words in runs:
                tool = words[0].split("@")[0]
                args = [tool] + [w for w in words[1:]]
                for b in builds:
                    key = (words[0], b)
                    # A copy of a build takes its own host library.
                    env = dict(os.environ, LD_LIBRARY_PATH=b)
                    phases = subprocess.run([os.path.join(b, "bench", "frame_phases")] + args,
                                            check=True, capture_output=True, text=True,
                                            env=env).stdout
                    t0 = time.perf_counter()
                    subprocess.run([os.path.join(b, "kestrin"), "run"] + args, check=True,
                                   capture_output=True)
                    total = (time.perf_counter() - t0) * 1e3
                    times.setdefault(key, []).append(
                        [float(x) for x in phases.split()] + [total])
        med = {k: [statistics.median(r[i] for r in v) for i in range(4)]
               for k, v in times.items()}
        print(f"3840x2160, fresh process per run, medians of {rounds} interleaved rounds, ms;"
              f" load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
        head = "| tool | " + " | ".join(
            f"read / tool / write / total ({os.path.basename(os.path.dirname(b))})"
            for b in builds) + " | total / Wireless |"
        print(head)
        print("|---" * (len(builds) + 2) + "|")
        for words in runs:
            name = words[0]
            if "@" in name:
                continue
            cells = []
            for b in builds:
                r, t, w, total = med[(name, b)]
                cells.append(f"{r:.0f} / {t:.0f} / {w:.0f} / {total:.0f}")
            main_input = mains.get(name)
            last = builds[-1]
            ratio = ""
            if main_input and ("Wireless@" + main_input, last) in med:
                ratio = f"{med[(name, last)][3] / med[('Wireless@' + main_input, last)][3]:.2f}x"
            print(f"| {name} | " + " | ".join(cells) + f" | {ratio} |")


if __name__ == "__main__":
    main([os.path.abspath(b) for b in sys.argv[1:]] or [os.path.abspath("build")])
