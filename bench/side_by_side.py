#!/usr/bin/env python3
"""Runs one Google Benchmark program from two builds in turns and compares them: the programs
alternate for the given number of rounds, so a load that changes during the measurement weighs
on both alike. Prints, per benchmark, the median, minimum and maximum of the wall and CPU time
per iteration for each build, and the ratio of the medians.

    side_by_side.py BEFORE_BIN_DIR AFTER_BIN_DIR PROGRAM [--rounds N] [-- BENCHMARK_ARGS...]

e.g. side_by_side.py /tmp/base/build/bin build/bin analysis_bench --rounds 5
"""
import argparse
import json
import os
import statistics
import subprocess
import sys


def run(binary, extra):
    env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    out = subprocess.run([binary, "--benchmark_format=json"] + extra, env=env, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b["run_name"] if b.get("run_type") == "aggregate" else b["name"]
        # How a program measures shows in the name; the same benchmark keeps one key.
        name = name.replace("/process_time", "").replace("/real_time", "")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        results[name] = (b["real_time"] * scale, b["cpu_time"] * scale)
    return results


def main():
    argv = sys.argv[1:]
    extra = []
    if "--" in argv:
        extra = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("program")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args(argv)

    builds = {"before": os.path.join(args.before, args.program), "after": os.path.join(args.after, args.program)}
    times = {build: {} for build in builds}
    for _ in range(args.rounds):
        for build, binary in builds.items():
            for name, value in run(binary, extra).items():
                times[build].setdefault(name, []).append(value)

    def stats(values):
        return "%9.3f %9.3f %9.3f" % (statistics.median(values), min(values), max(values))

    print("%s, %d rounds taking turns; milliseconds per iteration: median, min, max" % (args.program, args.rounds))
    print("%-34s %-7s %-29s %-29s" % ("benchmark", "build", "wall", "cpu"))
    for name in times["after"]:
        for build in builds:
            if name in times[build]:
                walls = [w for w, _ in times[build][name]]
                cpus = [c for _, c in times[build][name]]
                print("%-34s %-7s %s %s" % (name, build, stats(walls), stats(cpus)))
        if name in times["before"]:
            before = statistics.median(c for _, c in times["before"][name])
            after = statistics.median(c for _, c in times["after"][name])
            print("%-34s after/before cpu median: %.2f" % ("", after / before))
    load = os.getloadavg()
    print("load average at the end: %.2f %.2f %.2f on %d cores" % (load + (os.cpu_count(),)))


if __name__ == "__main__":
    main()
