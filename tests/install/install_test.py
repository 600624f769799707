#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The project as a system administrator meets it.

ManPages       each tool's man page against its --help: the same options,
               the same exit statuses, every section, rendered by man
               without a warning.
InstallPrefix  cmake --install into a scratch prefix: the files where they
               belong, the tools run from there (--image finds the installed
               image), the man pages render, the completions complete.
DebianPackage  cpack -G DEB: the package's metadata and contents, the tools
               run from the unpacked package, dpkg installs and removes it in
               a scratch root.
Lintian        lintian --pedantic finds nothing in the package (skipped
               when lintian is not installed).
InstallCheck   an install from a build that lacks files it installs stops
               before writing anything and says what to build.

Usage: install_test.py --source-dir S --build-dir B --version V
                       --cmake CMAKE --cpack CPACK [--image EFI]
                       [unittest arguments, e.g. a test class name]
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ARGS = None
TOOLS = ("portpolicy-sim", "devpath-text")
REQUIRED_SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES")

# An option where it is named: at the start of a word, after a blank or an
# opening bracket, bar or comma ("[--json]", "-h, --help", "--a | --b").
OPTION = re.compile(r"(?:^|(?<=[\s\[|,(]))(--?[A-Za-z][A-Za-z0-9-]*)")


def run(command, *, cwd=None, env=None, check=True, timeout=120):
    """Runs a command and returns it completed; the failure names it."""
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))}: exit status {done.returncode}\n"
                             f"stdout:\n{done.stdout[-3000:]}\nstderr:\n{done.stderr[-3000:]}")
    return done


def build_tool(name):
    return Path(ARGS.build_dir) / "bin" / name


def help_options(program):
    """Every option that the program's --help names."""
    return set(OPTION.findall(run([str(program), "--help"]).stdout))


def help_exit_statuses(program):
    """The exit statuses that the program's --help lists: the numbers that
    begin an item of its "Exit status" paragraph ("0 success, 1 ..." or one
    "  0  text" line each)."""
    text = run([str(program), "--help"]).stdout
    found = re.search(r"(?is)exit status(?:es)?:(.*?)(?:\n\s*\n|\Z)", text)
    if not found:
        return None
    return {int(n) for n in re.findall(r"(?:^|(?<=[\s:,]))(\d+)(?=\s+[A-Za-z(])", found.group(1))}


def ffs_version(data):
    """The text of the EFI_SECTION_VERSION (type 0x14) of a PI firmware file
    with a 24-byte header, or None; sections start on 4-byte boundaries."""
    size = int.from_bytes(data[20:23], "little")
    offset = 24
    while offset + 4 <= min(size, len(data)):
        length, kind = int.from_bytes(data[offset:offset + 3], "little"), data[offset + 3]
        if length < 4:
            return None
        if kind == 0x14:
            return data[offset + 6:offset + length].decode("utf-16-le").rstrip("\0")
        offset = (offset + length + 3) & ~3
    return None


def roff_plain(line):
    """A man source line as text: no macro name, no font changes or quotes."""
    line = re.sub(r"^\.[A-Z]{1,2}\s*", "", line)
    line = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", line)
    line = line.replace("\\-", "-").replace("\\e", "\\").replace('"', "")
    return line


def man_sections(source_text):
    """The man source's sections: name -> list of lines."""
    sections, current = {}, None
    for line in source_text.splitlines():
        if line.startswith(".SH"):
            current = line[3:].strip().strip('"')
            sections[current] = []
        elif current is not None:
            sections[current].append(line)
    return sections


def man_option_tags(lines):
    """The options named by the tags of the .TP paragraphs of a section."""
    options = set()
    for i, line in enumerate(lines):
        if line.startswith(".TP") and i + 1 < len(lines):
            options |= set(OPTION.findall(roff_plain(lines[i + 1])))
    return options


def render_man(page):
    """man -l's text of a page (roff or gzip'd roff) and its warnings."""
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
    done = run(["man", "--warnings", "-E", "UTF-8", "-l", str(page)], env=env, check=False)
    return done


class ManPages(unittest.TestCase):
    def test_options_match_the_help(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                sections = man_sections((Path(ARGS.source_dir) / "tools" / f"{tool}.1").read_text())
                in_help = help_options(build_tool(tool))
                in_man = man_option_tags(sections.get("OPTIONS", []))
                self.assertTrue(in_help, f"{tool} --help names no option")
                self.assertEqual(set(), in_help - in_man, f"{tool}: in --help, missing under OPTIONS of {tool}.1")
                self.assertEqual(set(), in_man - in_help, f"{tool}: under OPTIONS of {tool}.1, not in --help")
                synopsis = set(OPTION.findall(" ".join(roff_plain(l) for l in sections.get("SYNOPSIS", []))))
                self.assertEqual(set(), synopsis - in_help, f"{tool}: in the SYNOPSIS of {tool}.1, not in --help")

    def test_exit_statuses_match_the_help(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                sections = man_sections((Path(ARGS.source_dir) / "tools" / f"{tool}.1").read_text())
                lines = sections.get("EXIT STATUS", [])
                in_man = {int(roff_plain(lines[i + 1]).strip()) for i, line in enumerate(lines)
                          if line.startswith(".TP") and i + 1 < len(lines) and roff_plain(lines[i + 1]).strip().isdigit()}
                in_help = help_exit_statuses(build_tool(tool))
                self.assertIsNotNone(in_help, f"{tool} --help has no exit status paragraph")
                self.assertIn(0, in_help, f"{tool} --help: no status 0 read from its exit status paragraph")
                self.assertEqual(in_help, in_man, f"{tool}: exit statuses of --help (first) and of {tool}.1")

    def test_every_section_is_there_and_renders_without_a_warning(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                page = Path(ARGS.source_dir) / "tools" / f"{tool}.1"
                self.assertEqual([], [s for s in REQUIRED_SECTIONS if s not in man_sections(page.read_text())])
                done = render_man(page)
                self.assertEqual(0, done.returncode, done.stderr)
                self.assertEqual("", done.stderr.strip(), f"man warns about {page.name}")
                for section in REQUIRED_SECTIONS:
                    self.assertRegex(done.stdout, rf"(?m)^{section}$")
                self.assertIn(f"{tool} - ", done.stdout)


class InstalledTree:
    """Checks shared by an install prefix and an unpacked package."""

    def check_files(self, prefix):
        source = Path(ARGS.source_dir)
        expected = {f"bin/{tool}" for tool in TOOLS}
        expected |= {f"share/man/man1/{tool}.1.gz" for tool in TOOLS}
        expected |= {f"share/bash-completion/completions/{tool}" for tool in TOOLS}
        # The example scenarios and the files they name (examples/dumps/).
        expected |= {"share/doc/portpolicy/examples/" + str(p.relative_to(source / "examples"))
                     for p in (source / "examples").rglob("*") if p.is_file()}
        expected |= {"share/doc/portpolicy/" + str(p.relative_to(source))
                     for p in (source / "docs").rglob("*") if p.is_file()}
        expected |= {"share/doc/portpolicy/" + name for name in ("README.md", "copyright", "changelog.gz")}
        # A build with the image makes the firmware file too.
        images = ["PortPolicy.efi", "PortPolicy.ffs"] if ARGS.image else []
        expected |= {f"share/portpolicy/{name}" for name in images}
        present = {str(p.relative_to(prefix)) for p in Path(prefix).rglob("*") if p.is_file()}
        self.assertEqual(set(), expected - present, "not installed")
        self.assertEqual(set(), present - expected, "installed but not expected")
        for name in images:
            self.assertEqual((Path(ARGS.build_dir) / "bin" / name).read_bytes(),
                             (Path(prefix) / "share/portpolicy" / name).read_bytes(), f"{name} differs from the build's")
        for tool in TOOLS:
            self.assertTrue(os.access(Path(prefix) / "bin" / tool, os.X_OK), f"bin/{tool} is not executable")
        if images:
            data = (Path(prefix) / "share/portpolicy/PortPolicy.ffs").read_bytes()
            self.assertEqual(ARGS.version, ffs_version(data), "the version section of PortPolicy.ffs")

    def check_documents(self, prefix):
        doc = Path(prefix) / "share/doc/portpolicy"
        # Every relative link of the installed README and guides leads to an
        # installed file, as it does in the tree.
        link = re.compile(r"\]\(([^)\s#]+)(?:#[^)]*)?\)")
        for page in [doc / "README.md", *sorted((doc / "docs").glob("*.md"))]:
            for target in link.findall(page.read_text(encoding="utf-8")):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(page=str(page.relative_to(doc)), link=target):
                    self.assertTrue((page.parent / target).is_file(), "the link leads to no installed file")
        # The changelog is Debian's, for this version, newest entry first.
        changelog = run(["dpkg-parsechangelog", "-l", str(doc / "changelog.gz"), "--show-field", "Version"],
                        check=False)
        if changelog.returncode != 0:  # older dpkg-parsechangelog reads no compressed file
            plain = Path(self.scratch) / "changelog"
            plain.write_bytes(gzip.decompress((doc / "changelog.gz").read_bytes()))
            changelog = run(["dpkg-parsechangelog", "-l", str(plain), "--show-field", "Version"])
        self.assertEqual(ARGS.version, changelog.stdout.strip(),
                         "the newest section of CHANGELOG.md is not the project version")
        copyright_text = (doc / "copyright").read_text(encoding="utf-8")
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright_text, r"(?m)^License: Apache-2.0$")

    def check_tools_run(self, prefix):
        bindir = Path(prefix) / "bin"
        for tool in TOOLS:
            with self.subTest(tool=tool, run="--version"):
                self.assertEqual(f"{tool} (PortPolicy) {ARGS.version}\n", run([str(bindir / tool), "--version"]).stdout)
            with self.subTest(tool=tool, run="--help"):
                self.assertTrue(run([str(bindir / tool), "--help"]).stdout.startswith(f"usage: {tool}"))
        with self.subTest(run="portpolicy-sim, default scenario"):
            self.assertIn("scenario: default", run([str(bindir / "portpolicy-sim")]).stdout)
        with self.subTest(run="devpath-text, one path"):
            done = run([str(bindir / "devpath-text"), "02 01 0C 00 D0 41 03 0A 00 00 00 00 01 01 06 00 04 1C 7F FF 04 00"])
            self.assertEqual("PciRoot(0x0)/Pci(0x1C,0x4)\n", done.stdout)
        if not ARGS.image:
            return
        # --image without a path: the installed image, which gives what the
        # build's image gives; so does the installed firmware file.
        example = Path(prefix) / "share/doc/portpolicy/examples/no-setup.toml"
        ffs = Path(prefix) / "share/portpolicy/PortPolicy.ffs"
        for arguments in ([], [str(example)], [str(ffs)]):
            with self.subTest(run=f"portpolicy-sim --image {' '.join(arguments)}"):
                installed = run([str(bindir / "portpolicy-sim"), "--image", *arguments], check=False)
                scenario = [a for a in arguments if a.endswith(".toml")]
                built = run([str(build_tool("portpolicy-sim")), "--image", ARGS.image, *scenario], check=False)
                self.assertEqual(0, installed.returncode, installed.stderr)
                # The same run but for the driver line, which names each
                # image by its own path and digest.
                drivers = [line for line in installed.stdout.splitlines() if line.startswith("driver: ")]
                image = str(ffs) if str(ffs) in arguments else str(Path(prefix) / "share/portpolicy/PortPolicy.efi")
                self.assertEqual(1, len(drivers), installed.stdout)
                self.assertRegex(drivers[0], "^driver: image " + re.escape(image) + ", SHA-256 [0-9a-f]{64}$")
                without = lambda text: [line for line in text.splitlines() if not line.startswith("driver: ")]
                self.assertEqual(without(built.stdout), without(installed.stdout))
                self.assertIn("0xC00F8002", installed.stdout)

    def check_man_pages_render(self, prefix):
        for tool in TOOLS:
            # What the page names under FILES below the prefix is installed.
            lines = man_sections((Path(ARGS.source_dir) / "tools" / f"{tool}.1").read_text()).get("FILES", [])
            named = [roff_plain(lines[i + 1]).strip() for i, line in enumerate(lines) if line.startswith(".TP")]
            for path in (p for p in named if p.startswith("PREFIX/")):
                with self.subTest(tool=tool, file=path):
                    self.assertTrue((Path(prefix) / path[len("PREFIX/"):]).exists(), f"{tool}.1 names it under FILES")
            with self.subTest(tool=tool):
                done = render_man(Path(prefix) / f"share/man/man1/{tool}.1.gz")
                self.assertEqual(0, done.returncode, done.stderr)
                self.assertEqual("", done.stderr.strip())
                self.assertIn(f"{tool} - ", done.stdout)
                self.assertIn(f"PortPolicy {ARGS.version}", done.stdout)


class InstallPrefix(unittest.TestCase, InstalledTree):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="portpolicy-install-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        cls.prefix = Path(cls.scratch) / "prefix"
        run([ARGS.cmake, "--install", ARGS.build_dir, "--prefix", str(cls.prefix)])

    def test_files_where_they_belong(self):
        self.check_files(self.prefix)

    def test_tools_run_from_the_prefix(self):
        self.check_tools_run(self.prefix)

    def test_man_pages_render(self):
        self.check_man_pages_render(self.prefix)

    def test_documents(self):
        self.check_documents(self.prefix)

    def complete(self, words, cwd):
        """COMPREPLY of the installed completion for the command line words
        (the last one is being completed), sorted."""
        tool = words[0]
        script = (f'source "{self.prefix}/share/bash-completion/completions/{tool}"\n'
                  f'spec=$(complete -p {tool}) || exit 3\n'
                  'function=$(printf "%s\\n" "$spec" | sed -n "s/.* -F \\([^ ]*\\) .*/\\1/p")\n'
                  'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
                  '"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"\n'
                  'printf "%s\\n" "${COMPREPLY[@]}"\n')
        env = dict(os.environ, PATH=f"{self.prefix}/bin:{os.environ.get('PATH', '')}")
        done = run(["bash", "--norc", "--noprofile", "-c", script, "bash", *words], cwd=cwd, env=env)
        return sorted(line for line in done.stdout.splitlines() if line)

    def test_completions_complete(self):
        work = Path(self.scratch) / "work"
        (work / "boards").mkdir(parents=True)
        (work / "board.toml").write_text("")
        (work / "notes.txt").write_text("")
        long_options = lambda tool: sorted(o for o in help_options(self.prefix / "bin" / tool) if o.startswith("--"))
        cases = [
            (["devpath-text", "--load"], ["--load-option"]),
            (["devpath-text", "--"], long_options("devpath-text")),
            (["portpolicy-sim", "--"], long_options("portpolicy-sim")),
            (["portpolicy-sim", "--im"], ["--image", "--image-rules"]),
            (["portpolicy-sim", "--image-rules", ""], ["lenient", "strict"]),
            (["portpolicy-sim", ""], ["board.toml", "boards"]),
            (["portpolicy-sim", "--image", ""], ["board.toml", "boards", "notes.txt"]),
            (["portpolicy-sim", "--junit", "n"], ["notes.txt"]),
            (["portpolicy-sim", "--junit", "x.xml", "b"], ["board.toml", "boards"]),
            (["devpath-text", "--file", ""], ["board.toml", "boards", "notes.txt"]),
            (["devpath-text", "--efivars", ""], ["boards"]),
            (["devpath-text", "--json", "b"], ["board.toml", "boards"]),
            (["devpath-text", "--efivars", "--only", ""], ["boot", "driver", "recovery", "sysprep"]),
            (["devpath-text", "--only", "boot,d"], ["boot,driver"]),
            (["devpath-text", "--only", "=", "s"], ["sysprep"]),
            (["portpolicy-sim", "--image", "=", "n"], ["notes.txt"]),
            (["portpolicy-sim", "--image", "="], ["board.toml", "boards", "notes.txt"]),
        ]
        for words, expected in cases:
            with self.subTest(words=" ".join(words)):
                self.assertEqual(expected, self.complete(words, work))


class DebianPackage(unittest.TestCase, InstalledTree):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="portpolicy-deb-"))
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        # With --deb-dir the package is the one `--make-deb DIR` made just
        # before (CTest runs that first, as the fixture of this test).
        out = Path(ARGS.deb_dir) if ARGS.deb_dir else make_deb(cls.scratch / "out")
        debs = list(out.glob("*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}, not one package")
        cls.deb = debs[0]
        cls.arch = run(["dpkg", "--print-architecture"]).stdout.strip()

    def field(self, name):
        return run(["dpkg-deb", "--field", str(self.deb), name]).stdout.strip()

    def test_metadata(self):
        self.assertEqual(f"portpolicy_{ARGS.version}_{self.arch}.deb", self.deb.name)
        self.assertIn(" new Debian package", run(["dpkg-deb", "--info", str(self.deb)]).stdout)
        for name, expected in (("Package", "portpolicy"), ("Version", ARGS.version), ("Architecture", self.arch)):
            with self.subTest(field=name):
                self.assertEqual(expected, self.field(name))
        with self.subTest(field="Maintainer"):
            self.assertRegex(self.field("Maintainer"), r"^\S.* <[^@\s]+@[^@\s]+>$")
        with self.subTest(field="Description"):
            self.assertRegex(self.field("Description"), r"\S+\n .+")
        with self.subTest(field="Depends"):
            # Computed from the programs: the C++ runtime is among them, and
            # every package named is installed here, where the tools run.
            depends = [re.match(r"\s*([^\s(]+)", d).group(1) for d in self.field("Depends").split(",")]
            self.assertIn("libc6", depends)
            self.assertIn("libstdc++6", depends)
            self.assertIn("libpugixml1v5", depends, "portpolicy-sim --junit links pugixml")
            for package in depends:
                status = run(["dpkg-query", "-W", "-f=${Status}", package], check=False).stdout
                self.assertEqual("install ok installed", status, f"dependency {package}")

    def test_contents(self):
        listing = run(["dpkg-deb", "--contents", str(self.deb)]).stdout.splitlines()
        files, links = {}, {}
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual("root/root", owner, path)
            self.assertTrue(path.startswith("./usr/"), path)
            if mode.startswith("l"):
                # The example root's partition links, as udev makes them.
                path, target = path.split(" -> ", 1)
                links[path[len("./usr/"):]] = target
            elif not mode.startswith("d"):
                files[path[len("./usr/"):]] = mode
        for path, mode in files.items():
            with self.subTest(path=path):
                self.assertEqual("-rwxr-xr-x" if path.startswith("bin/") else "-rw-r--r--", mode)
        for path, target in links.items():
            with self.subTest(path=path):
                self.assertTrue(path.startswith("share/doc/portpolicy/examples/root/dev/disk/by-partuuid/"), path)
                self.assertFalse(target.startswith("/"), target)
        root = self.scratch / "unpacked"
        run(["dpkg-deb", "-x", str(self.deb), str(root)])
        for path in links:
            with self.subTest(path=path):
                # Each link ends at a file of the package.
                self.assertTrue((root / "usr" / path).resolve().is_relative_to(root / "usr"), path)
                self.assertTrue((root / "usr" / path).is_file(), path)
        self.assertEqual(set(files) | set(links),
                         {str(p.relative_to(root / "usr")) for p in root.rglob("*") if p.is_file()})
        self.check_files(root / "usr")
        self.check_documents(root / "usr")

    def test_tools_run_from_the_unpacked_package(self):
        root = self.scratch / "run"
        run(["dpkg-deb", "-x", str(self.deb), str(root)])
        self.check_tools_run(root / "usr")
        self.check_man_pages_render(root / "usr")

    def test_dpkg_installs_and_removes_it_in_a_scratch_root(self):
        root, admin = self.scratch / "root", self.scratch / "dpkg"
        for folder in (root, admin / "updates", admin / "info"):
            folder.mkdir(parents=True)
        (admin / "status").write_text("")
        # The scratch database knows no other package, so the dependencies
        # cannot be met there (test_metadata checks them on this machine).
        dpkg = ["dpkg", f"--root={root}", f"--admindir={admin}", "--force-not-root", "--force-depends"]
        run([*dpkg, "-i", str(self.deb)])
        status = run([*dpkg, "-s", "portpolicy"]).stdout
        self.assertIn("Status: install ok installed", status)
        self.assertIn(f"Version: {ARGS.version}", status)
        # Every installed file against the package's md5sums.
        self.assertEqual("", run([*dpkg, "--verify", "portpolicy"]).stdout)
        self.check_tools_run(root / "usr")
        run([*dpkg, "-r", "portpolicy"])
        self.assertEqual([], [str(p) for p in root.rglob("*")], "left behind by dpkg -r")
        self.assertNotEqual(0, run([*dpkg, "-s", "portpolicy"], check=False).returncode)


def built_deb():
    """The package that `--make-deb DIR` made into $PORTPOLICY_DEB_DIR, or
    one built afresh into a scratch folder; (package, scratch or None)."""
    if ARGS.deb_dir:
        out, scratch = Path(ARGS.deb_dir), None
    else:
        scratch = Path(tempfile.mkdtemp(prefix="portpolicy-deb-"))
        out = make_deb(scratch / "out")
    debs = list(out.glob("*.deb"))
    if len(debs) != 1:
        raise AssertionError(f"cpack made {debs}, not one package")
    return debs[0], scratch


class Lintian(unittest.TestCase):
    def test_pedantic_finds_nothing(self):
        lintian = shutil.which("lintian")
        if lintian is None:
            # Said on stdout too, which CTest shows when it reports the skip.
            print("SKIPPED: lintian is not installed (scripts/deps installs it)")
            self.skipTest("lintian is not installed (scripts/deps installs it)")
        deb, scratch = built_deb()
        if scratch is not None:
            self.addCleanup(shutil.rmtree, scratch)
        # Every tag counts, information and pedantic ones too; none is
        # overridden.
        done = run([lintian, "--pedantic", "--info", "--display-experimental", "--no-tag-display-limit",
                    str(deb)], check=False, timeout=300)
        tags = [line for line in done.stdout.splitlines() if re.match(r"^[EWIPXO]: ", line)]
        self.assertEqual([], tags, f"lintian --pedantic on {deb.name}")
        self.assertEqual(0, done.returncode, done.stderr)


class InstallCheck(unittest.TestCase):
    def test_an_install_from_a_partial_build_writes_nothing(self):
        # The install as `cmake --install` runs it, with the build's files
        # looked for in an empty folder: as after scripts/run, which builds
        # portpolicy-sim alone, only that nothing at all is there.
        scratch = Path(tempfile.mkdtemp(prefix="portpolicy-check-"))
        self.addCleanup(shutil.rmtree, scratch)
        (scratch / "built").mkdir()
        (scratch / "built/bin").mkdir()
        (scratch / "built/bin/portpolicy-sim").write_text("")
        prefix = scratch / "prefix"
        done = run([ARGS.cmake, f"-DCMAKE_INSTALL_PREFIX={prefix}", f"-DPORTPOLICY_BUILT_DIR={scratch / 'built'}",
                    "-P", str(Path(ARGS.build_dir) / "cmake_install.cmake")], check=False)
        self.assertNotEqual(0, done.returncode)
        self.assertFalse(prefix.exists(), "the install wrote into the prefix before it stopped")
        lines = [l for l in done.stderr.splitlines() if l.startswith("portpolicy: ")]
        self.assertEqual(1, len(lines), done.stderr)
        self.assertRegex(lines[0], r"^portpolicy: nothing installed: bin/devpath-text and \d+ more files are not built; "
                                   r"run 'cmake --build .+' first")


def make_deb(out):
    """Builds the Debian package afresh into the folder out; returns out."""
    shutil.rmtree(out, ignore_errors=True)
    run([ARGS.cpack, "-G", "DEB", "-B", str(out), "--config", str(Path(ARGS.build_dir) / "CPackConfig.cmake")])
    return out


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--image", default="", help="the build's PortPolicy.efi; empty when the build makes none")
    parser.add_argument("--deb-dir", default=os.environ.get("PORTPOLICY_DEB_DIR", ""),
                        help="take the package from this folder instead of building it (default: $PORTPOLICY_DEB_DIR)")
    parser.add_argument("--make-deb", default="", metavar="DIR", help="only build the package into DIR")
    ARGS, rest = parser.parse_known_args()
    if ARGS.make_deb:
        make_deb(Path(ARGS.make_deb))
        return
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
