#!/usr/bin/env python3
"""Self cost (the first event, Ir) per object, or per function of one object, in a callgrind
output file.

callgrind_annotate names the object only on some lines once functions are inlined across
files, so summing its lines undercounts a library; this reads the raw file instead. Costs
after a "calls=" line are the callee's inclusive cost and are not counted here.
    callgrind_objects.py callgrind.out             "<Ir> <object>" per object, largest first
    callgrind_objects.py callgrind.out SUBSTRING   "<Ir> <function>" for the object whose
                                                   name contains SUBSTRING
"""
import re
import sys
from collections import defaultdict

COMPRESSED = re.compile(r"\((\d+)\)(?: (.*))?")


def read(path):
    """{(object, function): self Ir}"""
    names = {"ob": {}, "fn": {}}
    costs = defaultdict(int)
    obj, fn = "???", "???"
    positions = 1  # "positions: line" by default; "instr line" with --dump-instr=yes
    skip_next = False

    def name(kind, text):
        m = COMPRESSED.match(text.strip())
        if not m:
            return text.strip()
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), "???")

    with open(path, errors="replace") as f:
        for line in f:
            if skip_next:
                skip_next = False
                continue
            if line.startswith("positions:"):
                positions = len(line.split()) - 1
            elif line.startswith("ob="):
                obj = name("ob", line[3:])
            elif line.startswith("fn="):
                fn = name("fn", line[3:])
            elif line.startswith("cob="):
                name("ob", line[4:])  # may define a number used later
            elif line.startswith("cfn="):
                name("fn", line[4:])
            elif line.startswith("calls="):
                skip_next = True
            elif line[:1] in "0123456789+-*":
                fields = line.split()
                if len(fields) > positions:
                    costs[(obj, fn)] += int(fields[positions])
    return costs


if __name__ == "__main__":
    totals = defaultdict(int)
    for (obj, fn), ir in read(sys.argv[1]).items():
        if len(sys.argv) > 2:
            if sys.argv[2] in obj:
                totals[fn] += ir
        else:
            totals[obj] += ir
    for key, ir in sorted(totals.items(), key=lambda kv: -kv[1]):
        print(ir, key)
