#!/usr/bin/env python3
"""Fails when an include in driver/ or server/ runs against the order of the layers.

A subsystem may include its own headers and those of lower layers only. Two subsystems
on one layer may include each other's headers only where SIDEWAYS lists the pair.
Usage: check_layers.py <source dir>
"""
import pathlib
import re
import sys

# The order of the layers, lowest first (the README's layout section shows the same).
LAYERS = [
    ["core"],
    ["transport"],
    ["protocol"],
    ["desc"],
    ["exec", "results", "catalog", "info"],
    ["setup"],
]

# Includes allowed between subsystems of one layer: (from, to).
SIDEWAYS = {
    ("results", "exec"),
    ("results", "catalog"),
    ("catalog", "exec"),
}

# Includes that break the order today and are being removed; each one is
# (including file, included subsystem). An entry that no longer occurs is reported so
# that it can be taken off the list.
KNOWN_EXCEPTIONS = set()

# qdserver's folders, lowest first (server/README.md shows the same). It shares no code with the
# driver; its folders include one another only downward, none sideways.
SERVER_LAYERS = [
    ["base"],
    ["codec"],
    ["net"],
    ["wire"],
    ["auth", "sql"],
    ["storage"],
    ["session"],
    ["listener"],
    ["main"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def layer_of(subsystem):
    for rank, names in enumerate(LAYERS):
        if subsystem in names:
            return rank
    return None


def allowed(src, dst):
    if src == dst:
        return True
    a, b = layer_of(src), layer_of(dst)
    if a is None or b is None:
        return False
    return b < a or (a == b and (src, dst) in SIDEWAYS)


def server_problems(root):
    """The includes of server/ that run against SERVER_LAYERS (none when there is no server/)."""
    server = root / "server"
    rank = {name: i for i, names in enumerate(SERVER_LAYERS) for name in names}
    problems = []
    for path in sorted(server.rglob("*")) if server.is_dir() else []:
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        src = path.relative_to(server).parts[0]
        if src not in rank:
            problems.append(f"{rel}: folder '{src}' is on no layer of the server")
            continue
        for dst in INCLUDE.findall(path.read_text(errors="replace")):
            if dst != src and not (dst in rank and rank[dst] < rank[src]):
                problems.append(f"{rel}: {src} includes {dst}/, against the order of the server's layers")
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    driver = root / "driver"
    problems = server_problems(root)
    seen_exceptions = set()
    for path in sorted(driver.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        src = path.relative_to(driver).parts[0]
        if layer_of(src) is None:
            problems.append(f"{rel}: folder '{src}' is on no layer")
            continue
        for dst in INCLUDE.findall(path.read_text(errors="replace")):
            if allowed(src, dst):
                continue
            if (rel, dst) in KNOWN_EXCEPTIONS:
                seen_exceptions.add((rel, dst))
                print(f"known exception: {rel} includes {dst}/")
                continue
            problems.append(f"{rel}: {src} includes {dst}/, against the order of the layers")
    for rel, dst in sorted(KNOWN_EXCEPTIONS - seen_exceptions):
        print(f"stale exception: {rel} no longer includes {dst}/; take it off KNOWN_EXCEPTIONS")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
