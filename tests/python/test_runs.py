"""Repeated and concurrent runs: no leaks, no crosstalk between threads, the GIL let go."""
import gc
import os
import signal
import sys
import threading
import time
import weakref

import numpy as np
import pytest

import kestrin
from conftest import pattern, registered, same_bits


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def heaviest_runs():
    """Two different runs to put side by side: chunked tools with random sampling where they
    are registered, the Wireless link otherwise."""
    runs = []
    if "Convolution" in registered():
        runs.append(("Convolution", {"Image": pattern(40, 48), "Kernel": pattern(9, 9, seed=1),
                                     "Samples": 80.0}))
    if "SSAO" in registered():
        runs.append(("SSAO", {"Normals": pattern(40, 48, 3), "Position": pattern(40, 48, 3) * 5,
                              "Quality": 3.0}))
    if "DirtyDof" in registered():
        runs.append(("DirtyDof", {"Image": pattern(40, 48), "Zdepth": pattern(40, 48, 1)[..., 0]}))
    runs += [("Wireless", {"Input": pattern(40, 48, seed=5)}),
             ("Wireless", {"Input": pattern(30, 20, 3, seed=6)})]
    return runs[:2]


def test_a_thousand_runs_leak_nothing():
    a = pattern(32, 32)
    run = kestrin.run("Wireless", {"Input": a})
    ref = weakref.ref(run.image)
    del run
    assert ref() is None  # the result array goes with its result

    def runs(n):
        for _ in range(n):
            kestrin.run("Wireless", {"Input": a})
            with pytest.raises(ValueError):
                kestrin.run("Wireless", {"Input": a, "Nope": 1})

    runs(100)
    gc.collect()
    refs, rss = sys.getrefcount(a), resident_bytes()
    runs(1000)
    gc.collect()
    # A leaked host image would be 16 KiB a run, 16 MiB over the thousand.
    assert sys.getrefcount(a) == refs
    assert resident_bytes() - rss < 1 << 20


def test_shown_values_leak_nothing():
    if "ZRemapper" not in registered():
        pytest.skip("not registered yet: ZRemapper")
    depth = pattern(32, 32, 1)[..., 0]
    for _ in range(100):
        kestrin.run("ZRemapper", {"Input": depth})
    gc.collect()
    rss = resident_bytes()
    for _ in range(1000):
        assert len(kestrin.run("ZRemapper", {"Input": depth}).values) == 6
    gc.collect()
    assert resident_bytes() - rss < 1 << 20


def test_two_threads_give_what_each_gives_alone():
    (tool_a, in_a), (tool_b, in_b) = heaviest_runs()
    alone_a = kestrin.run(tool_a, in_a).image
    alone_b = kestrin.run(tool_b, in_b).image
    start = threading.Barrier(2)
    results = {"a": [], "b": []}

    def work(key, tool, inputs):
        start.wait()
        for _ in range(10):
            results[key].append(kestrin.run(tool, inputs).image)

    threads = [threading.Thread(target=work, args=("a", tool_a, in_a)),
               threading.Thread(target=work, args=("b", tool_b, in_b))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results["a"]) == len(results["b"]) == 10
    assert all(same_bits(r, alone_a) for r in results["a"])
    assert all(same_bits(r, alone_b) for r in results["b"])


def test_other_python_threads_run_while_a_tool_runs():
    # Without the GIL let go, the ticking thread could only run in the first switch interval
    # (5 ms) of the call and after it, never in its middle.
    big = np.ones((2048, 2048, 4), np.float32)
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        begin = time.perf_counter()
        kestrin.run("Wireless", {"Input": big}, threads=1)
        end = time.perf_counter()
    finally:
        stop.set()
        ticker.join()
    span = end - begin
    assert span > 0.02
    middle = [t for t in ticks if begin + 0.3 * span < t < begin + 0.7 * span]
    assert middle


def test_ctrl_c_stops_a_long_run_between_rows_and_the_module_stays_usable():
    if "DirtyDof" not in registered():
        pytest.skip("DirtyDof is not registered")
    rng = np.random.default_rng(7)

    def inputs(rows):
        return {"Image": rng.random((rows, 1024, 4), dtype=np.float32),
                "Zdepth": rng.random((rows, 1024), dtype=np.float32) * 20,
                "cSamples": 500.0, "Fstop": 0.5}

    # A quarter of the rows, to know what the whole run would take here.
    start = time.monotonic()
    quarter = kestrin.run("DirtyDof", inputs(256), threads=2)
    whole = 4 * (time.monotonic() - start)
    if whole < 2.0:
        pytest.skip(f"the whole run takes {whole:.1f} s here, too short to interrupt")
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        kestrin.run("DirtyDof", inputs(1024), threads=2)
        time.sleep(whole)  # a run that ignored Ctrl-C ends here, with the signal still to come
    stopped = time.monotonic() - start
    timer.join()
    # Raised in the run, a few rows after the signal, not once the run was done.
    assert stopped < 0.2 + whole / 4, f"{stopped:.2f} s, the whole run {whole:.1f} s"
    again = dict(inputs(256))
    assert kestrin.run("DirtyDof", again, threads=2).image.shape == quarter.image.shape
    assert same_bits(kestrin.run("DirtyDof", again, threads=2).image,
                     kestrin.run("DirtyDof", again).image)
