#!/usr/bin/env python3
"""Lists every test a ctest run skipped, from its JUnit file (ctest --output-junit), and fails when
one skipped for a reason other than what a machine cannot have: the user the tests run as, or the
absent shared recordings. Those skips say so in their message (tests/common/test_support.h).

  list-skips.py JUNIT_FILE

A program that ctest runs as one test (a session wrapper) counts too: each of its cases that
skipped is listed under the program's name.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

ALLOWED = ("Skipped for this user:", "Skipped without the shared recordings")
RUN = re.compile(r"^\[ RUN      \] (\S+)$")
SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(")
REASON = re.compile(r"^\S+:\d+: Skipped$")


def gtest_skips(output):
    """(case, reason) for each case that gtest reports as skipped in a program's output."""
    skips, reason, case = [], "", None
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if m := RUN.match(line):
            case, reason = m.group(1), ""
        elif REASON.match(line) and i + 1 < len(lines):
            reason = lines[i + 1].strip()
        elif (m := SKIPPED.match(line)) and m.group(1) == case:
            skips.append((case, reason))
            case = None
    return skips


def main():
    tree = ElementTree.parse(sys.argv[1])
    listed, refused = 0, 0
    for testcase in tree.getroot().iter("testcase"):
        name = testcase.get("name")
        output = testcase.findtext("system-out") or ""
        skips = gtest_skips(output)
        if not skips and testcase.get("status") in ("notrun", "disabled"):
            skips = [(name, "not run by ctest")]
        for case, reason in skips:
            allowed = reason.startswith(ALLOWED)
            label = name if case == name else f"{name}: {case}"
            print(f"  skipped {label}: {reason or '(no reason given)'}" + ("" if allowed else "  <- not allowed"))
            listed += 1
            refused += not allowed
    print(f"{listed} skipped test(s), {refused} not allowed")
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
