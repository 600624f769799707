#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The keys of clang-tidy's cached results (scripts/tidy_cache.py): a change
to anything clang-tidy reads gives a new key, so that no cached result,
tracked or local, stands for a changed input; the same tree elsewhere gives
the same key, so that a clean clone can use the tracked cache.

usage: tidy_cache_test.py SOURCE_DIR   (exit 77 when clang++-14 or git is missing)
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(sys.argv[1], "scripts"))
import tidy_cache  # noqa: E402

CLANG = os.environ.get("CLANG_PREPROCESSOR", "clang++-14")
for tool in (CLANG, "git"):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} is not installed")
        sys.exit(77)

FILES = {
    ".clang-tidy": "Checks: '-*,bugprone-*'\n",
    "src/a.h": "#pragma once\n#define WIDTH 4\ninline int Twice(int V) { return V * 2; }\n",
    "src/a.cpp": '#include "a.h"\n\nint Area(int H) {\n  return Twice(H) * WIDTH * LEVEL;\n}\n',
    "src/unused.h": "#pragma once\nint Unused();\n",
}


def make_tree(top, changes=None):
    """A git tree of FILES (with CHANGES applied) and its compile entry."""
    files = dict(FILES)
    files.update(changes or {})
    for name, text in files.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    os.makedirs(os.path.join(top, "build"), exist_ok=True)
    subprocess.run(["git", "init", "-q", "--template=", top], check=True)
    subprocess.run(["git", "-C", top, "add", "."], check=True)
    return top


def entry(top, level="1"):
    return {"directory": os.path.join(top, "build"), "file": os.path.join(top, "src/a.cpp"),
            "arguments": ["c++", f"-I{top}/src", f"-DLEVEL={level}", "-std=c++20", "-c",
                          os.path.join(top, "src/a.cpp"), "-o", os.path.join(top, "build/a.o")]}


def key(top, level="1"):
    # The tool's version is the same for every tree here: "true" stands for
    # the tool, whose --version prints nothing.
    fixed = tidy_cache.fixed_part("true", top)
    return tidy_cache.cache_key(fixed, top, [entry(top, level)], CLANG)


failures = []
checked = 0


def check(name, ok, detail=""):
    global checked
    checked += 1
    if not ok:
        failures.append(name)
        print(f"FAILED: {name} {detail}")


with tempfile.TemporaryDirectory(prefix="tidy-cache-test-") as scratch:
    base_top = make_tree(os.path.join(scratch, "base"))
    base = key(base_top)
    check("the key of the tree", base is not None)

    # Each change to what clang-tidy reads: a new key.
    changed = [
        ("a statement of the source", {"src/a.cpp": FILES["src/a.cpp"].replace("* LEVEL", "+ LEVEL")}, "1"),
        ("a NOLINT comment in the source",
         {"src/a.cpp": FILES["src/a.cpp"].replace("LEVEL;", "LEVEL;  // NOLINT")}, "1"),
        ("the indentation of a line", {"src/a.cpp": FILES["src/a.cpp"].replace("  return", "    return")}, "1"),
        ("a macro of an included header", {"src/a.h": FILES["src/a.h"].replace("WIDTH 4", "WIDTH 5")}, "1"),
        ("a function of an included header", {"src/a.h": FILES["src/a.h"].replace("V * 2", "V + V")}, "1"),
        ("a definition on the command line", {}, "2"),
        ("the .clang-tidy settings", {".clang-tidy": "Checks: '-*,misc-*'\n"}, "1"),
    ]
    # Each key is a run of the preprocessor: they run side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        tops = [make_tree(os.path.join(scratch, name.replace(" ", "-").replace(".", "")), changes)
                for name, changes, _ in changed]
        others = list(pool.map(key, tops, [level for *_, level in changed]))
    for (name, _, _), other in zip(changed, others):
        check(f"{name}: a new key", other is not None and other != base, f"({other} == {base})")

    # What clang-tidy does not read, and the place of the tree: the same key.
    same = [
        ("a header nothing includes", {"src/unused.h": "#pragma once\nint Unused(int);\n"}),
        ("the same tree in another folder", {}),
    ]
    for name, changes in same:
        top = make_tree(os.path.join(scratch, "elsewhere", name.replace(" ", "-")), changes)
        check(f"{name}: the same key", key(top) == base)

    # The tracked cache: an entry is taken only for its own key, its output
    # read back with the tree's own top; entries of sources gone are pruned.
    cache_dir = os.path.join(scratch, "tracked")
    source = os.path.join(base_top, "src/a.cpp")
    stored = tidy_cache.TrackedCache(cache_dir, base_top)
    stored.store(source, base, 1, f"{base_top}/src/a.cpp:4:10: warning: something [bugprone-x]\n")
    stored.store(os.path.join(base_top, "src/gone.cpp"), base, 0, "")
    clone_top = os.path.join(scratch, "elsewhere", "the-same-tree-in-another-folder")
    clone = tidy_cache.TrackedCache(cache_dir, clone_top)
    hit = clone.lookup(os.path.join(clone_top, "src/a.cpp"), base)
    check("a clone finds the entry of its source", hit is not None)
    if hit is not None:
        check("the entry's status", hit[0] == 1)
        check("the entry's output names the clone's files",
              hit[1] == f"{clone_top}/src/a.cpp:4:10: warning: something [bugprone-x]\n", repr(hit[1]))
    changed_key = key(os.path.join(scratch, "a-statement-of-the-source"))
    check("a changed source misses the entry", clone.lookup(os.path.join(clone_top, "src/a.cpp"), changed_key) is None)
    check("another source misses the entry", clone.lookup(os.path.join(clone_top, "src/b.cpp"), base) is None)
    removed = stored.prune([source])
    check("the entry of a source gone is pruned", removed == ["src/gone.cpp.tidy"], repr(removed))
    check("the entry of a source still there is kept", stored.lookup(source, base) is not None)

    # The local cache: by key, the output read back with the tree's top.
    local = tidy_cache.LocalCache(os.path.join(scratch, "local"), base_top)
    local.store(base, 0, f"{base_top}/src/a.h: note\n")
    check("the local cache by key", tidy_cache.LocalCache(os.path.join(scratch, "local"), clone_top).lookup(base)
          == (0, f"{clone_top}/src/a.h: note\n"))
    check("the local cache misses another key", local.lookup(changed_key) is None)

print(f"{checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
