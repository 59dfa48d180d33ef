#!/usr/bin/python3
"""Where a CI run's time went, from what the run leaves in its build folders: the phases .ci/run
timed (ci-phases.txt), the build steps by cost (.ninja_log, summed per target and listed by the
dearest steps), the C++ suites by time (ctest's CTestCostData.txt) and the Python test files by
time (pytest's junit file).

A build step's time is its wall time on the machine that ran it; with N jobs on N otherwise idle
cores the sum is close to the CPU time, and the sum divided by the core count estimates a cold
build's wall time there. Build with CCACHE_DISABLE=1 for the cold figure.

    /usr/bin/python3 tools/ci_time.py [build folder ...]   (default: build build-asan build-tsan)
"""
import collections
import os
import re
import sys
import xml.etree.ElementTree as ET

TOP = 12


def ninja_steps(folder):
    """{output: seconds} of the last build of each output in the folder's .ninja_log."""
    path = os.path.join(folder, ".ninja_log")
    if not os.path.exists(path):
        return {}
    steps, seen = {}, {}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 5:
                continue
            start, end, _, output, cmd_hash = parts[:5]
            # One step with several outputs is logged once per output; count it once.
            key = (start, end, cmd_hash)
            if seen.get(output) is not None:
                steps.pop(seen[output], None)
            seen[output] = key
            steps[key] = (output, (int(end) - int(start)) / 1000.0)
    return dict(steps.values())


def target_of(output):
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    if m:
        return m.group(1)
    return os.path.basename(output) if not output.startswith("test_") else "suite links"


def kind_of(output):
    if output.endswith((".o", ".obj")):
        return "compile"
    if output.endswith(".gch"):
        return "precompiled header"
    if output.endswith(".a") or output.endswith(".so") or ".so." in output or "/" not in output:
        return "link" if not os.path.basename(output).startswith("test_") else "suite link"
    return "other"


def report_build(folder):
    steps = ninja_steps(folder)
    if not steps:
        return
    total = sum(steps.values())
    print(f"\n== {folder}: {len(steps)} build steps, {total:.0f} s summed "
          f"(about {total / 2 / 60:.1f} min on 2 cores, {total / 8 / 60:.1f} min on 8)")
    kinds = collections.Counter()
    for out, s in steps.items():
        kinds[kind_of(out)] += s
    print("   by kind: " + ", ".join(f"{k} {v:.0f} s" for k, v in kinds.most_common()))
    targets = collections.Counter()
    counts = collections.Counter()
    for out, s in steps.items():
        targets[target_of(out)] += s
        counts[target_of(out)] += 1
    print("   targets by cost:")
    for t, s in targets.most_common(TOP):
        print(f"   {s:8.1f} s {100 * s / total:5.1f}%  {t} ({counts[t]} steps)")
    print("   dearest steps:")
    for out, s in sorted(steps.items(), key=lambda x: -x[1])[:TOP]:
        print(f"   {s:8.1f} s  {out}")


def report_ctest(folder):
    path = os.path.join(folder, "Testing", "Temporary", "CTestCostData.txt")
    if not os.path.exists(path):
        return
    suites = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:  # name, runs, mean seconds; "---" ends the list
                suites.append((parts[0], float(parts[2])))
    total = sum(s for _, s in suites)
    print(f"\n== {folder}: {len(suites)} C++ suites, {total:.1f} s summed (ctest runs them in parallel)")
    for name, s in sorted(suites, key=lambda x: -x[1])[:TOP]:
        print(f"   {s:8.1f} s  {name}")


def report_pytest(folder):
    path = os.path.join(folder, "pytest.xml")
    if not os.path.exists(path):
        return
    files = collections.Counter()
    count = 0
    for case in ET.parse(path).getroot().iter("testcase"):
        # classname is tests.python.<file>[.<class>]: the file is what a worker takes whole.
        parts = case.get("classname", "?").split(".")
        files[parts[2] if parts[:2] == ["tests", "python"] and len(parts) > 2 else parts[0]] += float(case.get("time", 0))
        count += 1
    total = sum(files.values())
    print(f"\n== {folder}: {count} Python tests, {total:.1f} s summed over the pytest workers")
    for name, s in files.most_common(TOP):
        print(f"   {s:8.1f} s  {name}")


def report_phases(folder):
    path = os.path.join(folder, "ci-phases.txt")
    if not os.path.exists(path):
        return
    print(f"\n== {path}: .ci/run's phases, wall time")
    with open(path) as f:
        for line in f:
            seconds, name = line.split(maxsplit=1)
            print(f"   {int(seconds) / 60:6.1f} min  {name.strip()}")


def main(folders):
    for folder in folders or ["build", "build-asan", "build-tsan"]:
        if not os.path.isdir(folder):
            continue
        report_phases(folder)
        report_build(folder)
        report_ctest(folder)
        report_pytest(folder)


if __name__ == "__main__":
    main(sys.argv[1:])
