#!/usr/bin/env python3
"""Times whole commands side by side: the unattended PNG + XML run of mirvale, the same drawing
done by plot_report.py (matplotlib), the program's start-up alone (--version), and optionally an
earlier mirvale binary doing the same run. The commands take turns, so a machine whose load
changes during the measurement affects all of them alike. Prints median, minimum and maximum of
the wall time and of the CPU time (user + system) per command, and how much faster the
unattended run is than the plotting script.

    compare_runs.py MIRVALE RECORDING.ECG [--runs N] [--before OLD_MIRVALE]

The recording is copied into a temporary folder (the run may store into it), and the project's
dictionaries into the program home there, so a binary that sits outside its build tree draws the
same texts; nothing else is written outside that folder.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# matplotlib comes from Debian's python3-matplotlib, which belongs to the system's interpreter.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def timed(command, env):
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), errors))
    return wall, usage.ru_utime + usage.ru_stime


def summary(values):
    return "%7.1f %7.1f %7.1f" % (statistics.median(values) * 1e3, min(values) * 1e3, max(values) * 1e3)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mirvale")
    parser.add_argument("recording")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--before", help="an earlier mirvale binary to time the same run with")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="mirvale-png-run.")
    try:
        home = os.path.join(work, "home")
        os.mkdir(home)
        shutil.copytree(os.path.join(HERE, "..", "..", "data", "Language"), os.path.join(home, "Language"))
        record = os.path.join(work, "rec.ECG")
        shutil.copyfile(args.recording, record)
        env = dict(os.environ, MIRVALE_HOME=home)

        def unattended(binary):
            return [binary, "-f", record, "-s", "8", os.path.join(work, "rec.png"),
                    "-x", os.path.join(work, "rec.xml"), "-E", "-h"]

        commands = {"mirvale -s 8 -x -h": unattended(args.mirvale)}
        if args.before:
            commands["before: mirvale -s 8 -x -h"] = unattended(args.before)
        commands["plot_report.py"] = [PYTHON, os.path.join(HERE, "plot_report.py"), record,
                                      os.path.join(work, "plot.png")]
        commands["mirvale --version"] = [args.mirvale, "--version"]
        if args.before:
            commands["before: mirvale --version"] = [args.before, "--version"]

        for command in commands.values():  # once each to warm the page cache
            timed(command, env)
        walls = {name: [] for name in commands}
        cpus = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                wall, cpu = timed(command, env)
                walls[name].append(wall)
                cpus[name].append(cpu)

        print("%d runs each, taking turns; milliseconds: median, min, max" % args.runs)
        print("%-28s %-23s %-23s" % ("command", "wall", "cpu (user+sys)"))
        for name in commands:
            print("%-28s %s %s" % (name, summary(walls[name]), summary(cpus[name])))
        run = statistics.median(walls["mirvale -s 8 -x -h"])
        plot = statistics.median(walls["plot_report.py"])
        print("plot_report.py / unattended run (median wall): %.1f times" % (plot / run))
        load = os.getloadavg()
        print("load average during the runs: %.2f %.2f %.2f on %d cores" % (load + (os.cpu_count(),)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
