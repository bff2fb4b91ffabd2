"""The module's overhead on a 1920x1080 RGBA float frame: each run against a numpy copy of the
same array, timed in the same process (best of several runs).

    PYTHONPATH=build /usr/bin/python3 python/overhead.py
"""
import time

import numpy as np

import kestrin


def best(f, repeat=30):
    f()
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    rng = np.random.default_rng(1)
    a = rng.random((1080, 1920, 4), dtype=np.float32)
    b = rng.random((1080, 1920, 4), dtype=np.float32)
    floor = best(lambda: np.copy(a))
    print(f"numpy copy          {floor * 1e3:8.3f} ms")
    runs = {"Wireless": {"Input": a}, "DisjointOver": {"Background": a, "Foreground": b}}
    registered = {t["id"].split(".", 1)[1] for t in kestrin.tools()}
    for tool, inputs in runs.items():
        if tool not in registered:
            print(f"{tool:<19} not registered")
            continue
        t = best(lambda: kestrin.run(tool, inputs))
        print(f"{tool:<19} {t * 1e3:8.3f} ms  {t / floor:5.2f}x the copy")


if __name__ == "__main__":
    main()
