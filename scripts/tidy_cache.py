# SPDX-License-Identifier: Apache-2.0
"""The keys and the stores of clang-tidy's results, for scripts/lint.

A result is taken again only for the same input in every respect that can
change it: the tool's version, every .clang-tidy of the tree, each compile's
arguments, and the translation unit as clang preprocesses it with its
comments (NOLINT) and macro definitions kept (-E -CC -dD), so that an edit to
any included file, flag or setting makes a new key. The top of the tree is
written as ROOT_MARK in the key and in the stored output, so that a checkout
elsewhere (a clean clone in CI) computes the same key.

Two stores hold results: the local cache (a folder of entries named by their
key, written by every run) and the tracked cache (.ci/tidy-cache in the tree:
one entry per source, named by the source's path, holding its key; read by
every run, written only by scripts/lint --update-tidy-cache). An entry of the
tracked cache is used only when its key is the key of the source as it is
now, so a stale entry is a miss, never a hidden finding.
"""
import hashlib
import json
import os
import re
import shlex
import subprocess

ROOT_MARK = "@PORTPOLICY_ROOT@"

# clang-tidy's lines that say nothing about the source: counts of the
# warnings it generated or suppressed and the hint about header filters.
NOISE = re.compile(r"^(\d+ warnings?( and \d+ errors?)? generated\.|Suppressed \d+ warnings.*|"
                   r"Use -header-filter=.*|Error while processing .*)$")


def without_noise(output):
    """clang-tidy's output without the lines of NOISE."""
    return "".join(line for line in output.splitlines(keepends=True) if not NOISE.match(line.rstrip("\n")))


def fixed_part(clang_tidy, root):
    """The part of every key that is the same for all sources: the tool's
    version and every tracked .clang-tidy (path and contents)."""
    fixed = hashlib.sha256()
    fixed.update(subprocess.run([clang_tidy, "--version"], capture_output=True, text=True).stdout.encode())
    configs = subprocess.run(["git", "ls-files", "--", ".clang-tidy", "*/.clang-tidy"], cwd=root,
                             capture_output=True, text=True, check=True).stdout.split()
    for config in sorted(configs):
        with open(os.path.join(root, config), "rb") as f:
            fixed.update(config.encode() + b"\0" + f.read() + b"\0")
    return fixed.hexdigest()


def compile_arguments(entry):
    """A compile's arguments without the compiler, its output and its
    dependency file (which name build files, not inputs)."""
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for argument in arguments[1:]:
        if skip:
            skip = False
        elif argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif argument in ("-c", "-MD", "-MMD"):
            pass
        else:
            kept.append(argument)
    return kept


def cache_key(fixed, root, entries, clang="clang++-14"):
    """The key of a source's result over all its compiles (entries of the
    compile database), or None when one cannot be preprocessed (clang-tidy
    then runs, and its result is not kept)."""
    key = hashlib.sha256(fixed.encode())
    for entry in entries:
        kept = compile_arguments(entry)
        key.update(json.dumps(kept).replace(root, ROOT_MARK).encode())
        done = subprocess.run([clang, *kept, "-E", "-CC", "-dD", "-o", "-"], cwd=entry["directory"],
                              capture_output=True)
        if done.returncode != 0:
            return None
        key.update(done.stdout.replace(root.encode(), ROOT_MARK.encode()))
    return key.hexdigest()


class LocalCache:
    """Entries named by their key below a folder: the status on the first
    line, clang-tidy's output after it."""

    def __init__(self, folder, root):
        self.folder, self.root = folder, root

    def lookup(self, key):
        try:
            with open(os.path.join(self.folder, key[:2], key), encoding="utf-8") as f:
                code, output = f.read().split("\n", 1)
            return int(code), output.replace(ROOT_MARK, self.root)
        except (OSError, ValueError):
            return None

    def store(self, key, code, output):
        stored = os.path.join(self.folder, key[:2], key)
        try:
            os.makedirs(os.path.dirname(stored), exist_ok=True)
            partial = f"{stored}.{os.getpid()}.tmp"
            with open(partial, "w", encoding="utf-8") as f:
                f.write(f"{code}\n" + output.replace(self.root, ROOT_MARK))
            os.replace(partial, stored)
        except OSError:
            pass


class TrackedCache:
    """One entry per source below a folder of the tree, named by the
    source's path with ".tidy" added: "key: K", "status: N", then
    clang-tidy's output without its NOISE lines."""

    SUFFIX = ".tidy"

    def __init__(self, folder, root):
        self.folder, self.root = folder, root

    def path(self, source):
        return os.path.join(self.folder, os.path.relpath(source, self.root) + self.SUFFIX)

    def lookup(self, source, key):
        try:
            with open(self.path(source), encoding="utf-8") as f:
                text = f.read()
        except OSError:
            return None
        head, _, rest = text.partition("\n")
        status, _, output = rest.partition("\n")
        if head != f"key: {key}" or not status.startswith("status: "):
            return None
        try:
            return int(status[len("status: "):]), output.replace(ROOT_MARK, self.root)
        except ValueError:
            return None

    def store(self, source, key, code, output):
        path = self.path(source)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        text = f"key: {key}\nstatus: {code}\n" + without_noise(output).replace(self.root, ROOT_MARK)
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    return
        except OSError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def prune(self, sources):
        """Removes the entries of sources not among these; the names of the
        entries removed."""
        keep = {self.path(s) for s in sources}
        removed = []
        for folder, dirs, files in os.walk(self.folder, topdown=False):
            for name in files:
                path = os.path.join(folder, name)
                if path not in keep:
                    os.remove(path)
                    removed.append(os.path.relpath(path, self.folder))
            if folder != self.folder and not os.listdir(folder):
                os.rmdir(folder)
        return sorted(removed)
