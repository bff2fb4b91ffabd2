#!/usr/bin/python3
"""What each EXR compression costs here: one 3840x2160 colour pass with noise, as renders
have, in half RGBA, read and written by `frame_phases Wireless` in fresh processes, on every
core and on one (taskset -c 0).

    bench/compression.py BUILD       (ROUNDS, default 5; rounds interleave the codecs)

Also the half conversion: the same frame held as float, written as half without compression,
against written as float.
"""
import os
import statistics
import subprocess
import sys
import tempfile

CODECS = ["none", "rle", "zips", "zip", "piz", "pxr24", "b44", "dwaa", "dwab"]


def main(build):
    rounds = int(os.environ.get("ROUNDS", "5"))
    kestrin = os.path.join(build, "kestrin")
    phases = os.path.join(build, "bench", "frame_phases")
    env = dict(os.environ, LD_LIBRARY_PATH=build)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        subprocess.run([kestrin, "demo", "d", "--size", "3840", "2160"], check=True,
                       capture_output=True)
        subprocess.run(["oiiotool", "d/colour.exr", "--noise:type=gaussian:mean=0:stddev=0.05",
                        "-d", "half", "-o", "noisy.exr"], check=True)
        subprocess.run(["oiiotool", "d/colour.exr", "--noise:type=gaussian:mean=0:stddev=0.05",
                        "-d", "float", "--compression", "none", "-o", "float.exr"], check=True)
        for c in CODECS:
            subprocess.run([kestrin, "run", "Wireless", "Input=noisy.exr", "-o", f"{c}.exr",
                            "--compression", c], check=True)
        times = {}
        for _ in range(rounds):
            for c in CODECS:
                for cores in ("all", "1"):
                    pre = [] if cores == "all" else ["taskset", "-c", "0"]
                    out = subprocess.run(pre + [phases, "Wireless", f"Input={c}.exr", "-o",
                                                "out.exr"], check=True, capture_output=True,
                                         text=True, env=env).stdout.split()
                    times.setdefault((c, cores), []).append((float(out[0]), float(out[2])))
            for kind in ("float", "half"):
                out = subprocess.run([phases, "Wireless", "Input=float.exr", "-o", "out.exr",
                                      "--type", kind, "--compression", "none"], check=True,
                                     capture_output=True, text=True, env=env).stdout.split()
                times.setdefault(("float as " + kind, "all"), []).append(float(out[2]))
        print(f"3840x2160 half RGBA with noise; medians of {rounds} interleaved rounds, ms;"
              f" load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
        print("| compression | file MB | read, all cores | write, all cores | read, 1 core |"
              " write, 1 core |")
        print("|---|---:|---:|---:|---:|---:|")
        for c in CODECS:
            a, one = times[(c, "all")], times[(c, "1")]
            med = lambda v, i: statistics.median(x[i] for x in v)
            print(f"| {c} | {os.path.getsize(c + '.exr') / 1e6:.1f} | {med(a, 0):.0f} |"
                  f" {med(a, 1):.0f} | {med(one, 0):.0f} | {med(one, 1):.0f} |")
        print()
        for kind in ("float", "half"):
            v = statistics.median(times[("float as " + kind, "all")])
            print(f"a float frame written as {kind}, no compression, all cores: {v:.0f} ms")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build"))
