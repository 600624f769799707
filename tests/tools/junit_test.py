#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""portpolicy-sim --junit, read back by an XML reader that is not the one
that wrote it (Python's xml.etree): a met scenario, one whose expectations
are not met, an invalid file and a scenario whose name and description carry
control characters and bytes that are not UTF-8, in one invocation. The
document must parse, and its counts, names and messages must be what the
runs found. Besides, the two examples that share one board file.

usage: junit_test.py --sim PATH --examples DIR"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ARGS = None


class JUnit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="portpolicy-junit-")
        work = pathlib.Path(cls.dir.name)
        default = (pathlib.Path(ARGS.examples) / "default.toml").read_text()
        cls.met = work / "met.toml"
        cls.met.write_text(default.replace('name = "default"', 'name = "board A: met"'))
        cls.unmet = work / "unmet.toml"
        cls.unmet.write_text(
            default.replace('name = "default"', 'name = "board A: not met"')
            .replace('commands = ["GetFeatures", "SetFeatures"]', 'commands = ["GetFeatures"]')
            .replace("saved = 1", "saved = 0"))
        cls.invalid = work / "invalid.toml"
        cls.invalid.write_text("[tokens]\nroot_port_1 = 300\n")
        # TOML strings cannot carry bytes that are not UTF-8, but a file name
        # can, and it names a scenario that gives no name of its own.
        cls.hostile = work / "host\x01ile\udcff.toml"
        cls.hostile.write_text('description = "bell \\u0007 escape \\u001b[2J nul \\u0000 noncharacter \\uFFFF"\n')
        cls.junit = work / "junit.xml"
        cls.files = [cls.met, cls.unmet, cls.invalid, cls.hostile]
        cls.sim = subprocess.run([ARGS.sim, "--quiet", "--junit", str(cls.junit), *map(str, cls.files)],
                                 capture_output=True, timeout=120)
        cls.root = ElementTree.parse(cls.junit).getroot()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def suite(self, index):
        return self.root.findall("testsuite")[index]

    def test_status_is_the_most_serious(self):
        self.assertEqual(self.sim.returncode, 3, self.sim.stderr)

    def test_totals(self):
        self.assertEqual(self.root.tag, "testsuites")
        suites = self.root.findall("testsuite")
        self.assertEqual([s.get("name") for s in suites], [str(f) for f in self.files][:3] + [suites[3].get("name")])
        for attribute in ("tests", "failures", "errors"):
            self.assertEqual(int(self.root.get(attribute)), sum(int(s.get(attribute)) for s in suites), attribute)
        self.assertEqual((self.root.get("failures"), self.root.get("errors")), ("2", "1"))
        for element in [self.root, *suites]:
            float(element.get("time"))

    def test_met_scenario(self):
        suite = self.suite(0)
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("errors")), ("8", "0", "0"))
        cases = suite.findall("testcase")
        self.assertIn("drive nvme0 commands", [c.get("name") for c in cases])
        self.assertEqual({c.get("classname") for c in cases}, {str(self.met)[:-5].replace(".", "_")})
        self.assertEqual({c.get("file") for c in cases}, {str(self.met)})
        self.assertEqual([c for c in cases if list(c)], [])
        self.assertEqual(suite.find("properties/property[@name='scenario']").get("value"), "board A: met")
        self.assertIn("expectations: all met", suite.find("system-out").text)

    def test_unmet_scenario(self):
        suite = self.suite(1)
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("errors")), ("8", "2", "0"))
        failed = {c.get("name"): c.find("failure") for c in suite.findall("testcase") if c.find("failure") is not None}
        self.assertEqual(set(failed), {"drive nvme0 commands", "drive nvme0 saved"})
        self.assertEqual(failed["drive nvme0 commands"].get("message"),
                         "drive nvme0: commands [GetFeatures, SetFeatures], expected [GetFeatures]")
        self.assertEqual(failed["drive nvme0 saved"].get("message"), "drive nvme0: saved value 0x1, expected 0x0")
        self.assertEqual(failed["drive nvme0 saved"].get("type"), "expectation")
        self.assertIn("expectation not met", suite.find("system-err").text)

    def test_invalid_file(self):
        suite = self.suite(2)
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("errors")), ("1", "0", "1"))
        error = suite.find("testcase[@name='run']/error")
        self.assertEqual(error.get("type"), "invalid scenario")
        self.assertEqual(error.get("message"), f"invalid: {self.invalid}:2:15: tokens.root_port_1: value 300 out of range 0..255")
        self.assertIsNone(suite.find("properties"))

    def test_hostile_text_is_escaped_visibly(self):
        suite = self.suite(3)
        escaped = str(self.hostile.parent) + "/host\\x01ile\\xff.toml"
        self.assertEqual(suite.get("name"), escaped)
        self.assertEqual(suite.find("properties/property").get("value"), escaped)
        out = suite.find("system-out").text
        self.assertIn("bell \\x07 escape \\x1b[2J nul \\x00 noncharacter \\u{ffff}", out)
        self.assertEqual(suite.find("testcase").get("name"), "run")
        self.assertEqual(suite.get("failures"), "0")


class BoardExamples(unittest.TestCase):
    """The two examples that share examples/boards/desk-series1.toml, and a
    scenario whose board file is invalid, in one invocation."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="portpolicy-junit-board-")
        work = pathlib.Path(cls.dir.name)
        (work / "boards").mkdir()
        cls.board = work / "boards" / "bad.toml"
        cls.board.write_text("[tokens]\nroot_port_1 = 1\n[[controller]]\n")
        cls.bad = work / "on-bad-board.toml"
        cls.bad.write_text('board = "boards/bad.toml"\n')
        examples = pathlib.Path(ARGS.examples)
        cls.files = [examples / "desk-feature-on.toml", examples / "desk-feature-off.toml", cls.bad]
        cls.junit = work / "junit.xml"
        cls.sim = subprocess.run([ARGS.sim, "--quiet", "--junit", str(cls.junit), *map(str, cls.files)],
                                 capture_output=True, timeout=120)
        cls.root = ElementTree.parse(cls.junit).getroot()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_both_scenarios_of_the_board_are_met(self):
        self.assertEqual(self.sim.returncode, 3, self.sim.stderr)
        suites = self.root.findall("testsuite")
        self.assertEqual([s.get("name") for s in suites], [str(f) for f in self.files])
        for suite in suites[:2]:
            self.assertEqual((suite.get("failures"), suite.get("errors")), ("0", "0"), suite.get("name"))
            self.assertGreater(int(suite.get("tests")), 1)
            self.assertIn("board file: " + str(pathlib.Path(ARGS.examples) / "boards" / "desk-series1.toml"),
                          suite.find("system-out").text)

    def test_an_invalid_board_is_an_invalid_scenario(self):
        error = self.root.findall("testsuite")[2].find("testcase[@name='run']/error")
        self.assertEqual(error.get("type"), "invalid scenario")
        self.assertEqual(error.get("message"), f"invalid: {self.board}:3:1: controller: a board file holds only the "
                                               "platform (pch, tokens, setup, pad); controller belongs in the scenario")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--examples", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
