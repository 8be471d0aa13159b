#!/usr/bin/env python3
"""Lists the functions of server/ longer than 70 lines and the classes with more than 20 methods.

Reads universal-ctags' tags of the sources: a function's length runs from the line of its
name to its closing brace; a class's methods are the member functions it declares or
defines (constructors and destructors too, deleted ones not), each signature once.
Usage: server/check_sizes.py [--max-lines N] [--max-methods N] [--list]  (exit 1 when over)
"""
import argparse
import json
import pathlib
import subprocess
import sys


def tags(root):
    out = subprocess.run(["ctags", "-R", "--languages=C++", "--kinds-C++=+p", "--fields=+neKZS",
                          "--output-format=json", "--sort=no", "-f", "-", str(root)],
                         check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--max-lines", type=int, default=70)
    ap.add_argument("--max-methods", type=int, default=20)
    ap.add_argument("--list", action="store_true", help="print the longest functions and largest classes")
    args = ap.parse_args()
    root = pathlib.Path(__file__).resolve().parent
    functions, methods = [], {}
    for t in tags(root):
        if t.get("kind") not in ("function", "prototype"):
            continue
        where = f"{pathlib.Path(t['path']).relative_to(root)}:{t['line']}"
        scope = t.get("scope", "")
        name = f"{scope}::{t['name']}" if scope else t["name"]
        if t["kind"] == "function":
            functions.append((t["end"] - t["line"] + 1, name, where))
        if t.get("scopeKind") in ("class", "struct") and "= delete" not in t.get("pattern", ""):
            methods.setdefault(scope, set()).add((t["name"], t.get("signature", "").replace(" const", "")))
    long_ones = sorted((f for f in functions if f[0] > args.max_lines), reverse=True)
    big_ones = sorted(((len(m), c) for c, m in methods.items() if len(m) > args.max_methods), reverse=True)
    for lines, name, where in long_ones:
        print(f"{where}: {name} is {lines} lines (at most {args.max_lines})")
    for count, cls in big_ones:
        print(f"{cls} has {count} methods (at most {args.max_methods})")
    if args.list:
        print("longest functions:")
        for lines, name, where in sorted(functions, reverse=True)[:8]:
            print(f"  {lines:4} {name} ({where})")
        print("most methods:")
        for count, cls in sorted(((len(m), c) for c, m in methods.items()), reverse=True)[:8]:
            print(f"  {count:4} {cls}")
    print(f"{len(functions)} functions, {len(methods)} classes: "
          f"{len(long_ones)} over {args.max_lines} lines, {len(big_ones)} over {args.max_methods} methods")
    return 1 if long_ones or big_ones else 0


if __name__ == "__main__":
    sys.exit(main())
