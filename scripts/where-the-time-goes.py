#!/usr/bin/env python3
"""Where a build folder's time went: its last build's compile and link steps (from ninja's log)
and its tests' times (from CTest's cost data), each summed and the slowest listed.

    scripts/where-the-time-goes.py <build-folder>... [--top N]

Times are wall-clock per step: on a machine building two steps at once, the build took about
half their sum."""

import argparse
import collections
import os
import sys


def last_build_steps(build):
    """(seconds, output) of each step of the last `ninja` run that the log records."""
    path = os.path.join(build, ".ninja_log")
    if not os.path.exists(path):
        return []
    newest = {}
    with open(path) as log:
        for line in log:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4:
                continue
            start, end, _, output = int(fields[0]), int(fields[1]), fields[2], fields[3]
            newest[output] = (start, end)
    return [((end - start) / 1000.0, output) for output, (start, end) in newest.items()]


def kind_of(output):
    if output.endswith(".o"):
        return "compile"
    if output.endswith(".a"):
        return "archive"
    return "link and other"


def test_costs(build):
    """(seconds, name) of each test from its last run."""
    path = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
    if not os.path.exists(path):
        return []
    costs = []
    with open(path) as data:
        for line in data:
            # "<name> <runs> <seconds>"; a name may hold spaces.
            fields = line.rsplit(None, 2)
            if line.startswith("---") or len(fields) < 3:
                break
            costs.append((float(fields[2]), fields[0]))
    return costs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--top", type=int, default=10)
    args = parser.parse_args()
    for build in args.builds:
        print(f"== {build}")
        steps = last_build_steps(build)
        totals = collections.Counter()
        counts = collections.Counter()
        for seconds, output in steps:
            totals[kind_of(output)] += seconds
            counts[kind_of(output)] += 1
        for kind in ("compile", "archive", "link and other"):
            print(f"  {kind:15} {counts[kind]:5} steps {totals[kind]:8.1f} s")
        print(f"  slowest steps:")
        for seconds, output in sorted(steps, reverse=True)[: args.top]:
            print(f"    {seconds:7.1f} s  {output}")
        costs = test_costs(build)
        if costs:
            print(f"  tests           {len(costs):5} tests {sum(c for c, _ in costs):8.1f} s")
            print(f"  slowest tests:")
            for seconds, name in sorted(costs, reverse=True)[: args.top]:
                print(f"    {seconds:7.1f} s  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
