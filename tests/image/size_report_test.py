#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""image/size-report.sh's stack part on a small crafted image whose frames
and calls are known: the deepest chain and its bytes (each level its frame
from the compiler's .su file and 8 bytes of return address; a tail call
replacing the caller's frame), an indirect call counted, a recursion named
and counted once, a function the link left out neither in the chain nor
among the largest frames, and a frame object without its .su file refused.

Usage: size_report_test.py SCRIPT CLANG LLD-LINK LLVM-NM LLVM-OBJDUMP."""
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT, CLANG, LLD_LINK, NM, OBJDUMP = sys.argv[1:6]

SOURCE = r"""
typedef void (*Fn)(volatile char*);
extern "C" {
#define KEEP(B) asm volatile("" : : "r"(B) : "memory")
__attribute__((noinline)) void Leaf(volatile char* P) { volatile char B[256]; KEEP(B); *P = B[0]; }
__attribute__((noinline)) void Mid(volatile char* P) { volatile char B[64]; B[0] = *P; Leaf(B); *P = B[1]; }
__attribute__((noinline)) void Big(volatile char* P) { volatile char B[1024]; KEEP(B); *P = B[0]; }
__attribute__((noinline)) void Tailed(volatile char* P) { Big(P); }
__attribute__((noinline)) int Rec(int N) { volatile char B[32]; B[0] = char(N); return N ? Rec(N - 1) + B[0] : 0; }
__attribute__((noinline)) void Unused(volatile char* P) { volatile char B[8192]; KEEP(B); Mid(B); *P = B[1]; }
Fn Table[1] = {Leaf};
unsigned long long Entry(void*, void*) {
  volatile char B[16];
  Mid(B);
  Tailed(B);
  Table[0](B);
  return Rec(3);
}
}
"""

FLAGS = ["--target=x86_64-unknown-windows", "-ffreestanding", "-nostdlibinc", "-fno-exceptions", "-fno-rtti",
         "-fno-stack-protector", "-mno-stack-arg-probe", "-Oz", "-ffunction-sections", "-fno-asynchronous-unwind-tables"]


def run(args, check=True):
    return subprocess.run(args, capture_output=True, text=True, check=check)


class SizeReportStack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = Path(cls.dir.name)
        (d / "crafted.cpp").write_text(SOURCE)
        cls.obj = d / "crafted.obj"
        run([CLANG, *FLAGS, "-fstack-usage", "-c", str(d / "crafted.cpp"), "-o", str(cls.obj)])
        cls.image, cls.lldmap, cls.map = d / "crafted.efi", d / "crafted.lldmap", d / "crafted.map"
        run([LLD_LINK, "/nologo", "/subsystem:efi_boot_service_driver", "/entry:Entry", "/nodefaultlib", "/opt:ref",
             f"/lldmap:{cls.lldmap}", f"/map:{cls.map}", f"/out:{cls.image}", str(cls.obj)])
        cls.frames = {}
        for line in (d / "crafted.su").read_text().splitlines():
            where, size, _ = line.split("\t")
            cls.frames[where.rsplit(":", 1)[1]] = int(size)
        cls.out = run(["sh", SCRIPT, str(cls.image), str(cls.lldmap), str(cls.map), NM, str(cls.obj),
                       "--frames", OBJDUMP, str(cls.obj)]).stdout

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_deepest_chain_counts_a_tail_call_once(self):
        f = self.frames
        # Tailed jumps to Big: Big's frame takes the place of Tailed's, whose
        # return address is Entry's call.
        expected = (f["Entry"] + 8) + (f["Big"] + 8)
        self.assertIn(f"stack: deepest chain {expected} bytes: Entry -> Tailed -> Big\n", self.out)

    def test_indirect_calls_and_recursion_are_named(self):
        self.assertIn("indirect calls (firmware services through their tables, not followed): 1 in 1 functions",
                      self.out)
        self.assertIn("recursion through Rec: the chain above counts one turn of it", self.out)

    def test_largest_frames_leave_out_what_the_link_dropped(self):
        listed = re.findall(r"^ +(\d+) (\w+)$", self.out, re.M)
        names = [n for _, n in listed]
        self.assertEqual(names[0], "Big", self.out)
        self.assertNotIn("Unused", names)
        self.assertNotIn("Unused", self.out)
        for size, name in listed:
            self.assertEqual(int(size), self.frames[name], name)

    def test_a_frame_object_without_its_stack_usage_is_refused(self):
        d = Path(self.dir.name)
        bare = d / "bare.obj"
        run([CLANG, *FLAGS, "-c", str(d / "crafted.cpp"), "-o", str(bare)])
        done = run(["sh", SCRIPT, str(self.image), str(self.lldmap), str(self.map), NM, str(self.obj),
                    "--frames", OBJDUMP, str(bare)], check=False)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"{d / 'bare.su'}: no stack-usage file beside the object", done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
