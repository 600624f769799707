#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The shipped driver image as a firmware loader with memory protection sees
it, read by a second PE reader (pefile) that shares no code with the
simulator's loader: boot-service driver for x64, sections on 4 KiB pages,
no section both writable and executable, NX-compatible, the entry point in
an executable section, every base relocation inside the image and of a type
a firmware loader applies (DIR64, or ABSOLUTE padding).

Usage: pe_rules_test.py IMAGE. Exit status 0 when every rule holds, 1 when
one does not (each broken rule named on stderr)."""
import sys

import pefile

SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11
MACHINE_AMD64 = 0x8664
NX_COMPAT = 0x0100
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
RELOC_ABSOLUTE = 0
RELOC_DIR64 = 10


def broken_rules(pe):
    opt = pe.OPTIONAL_HEADER
    out = []
    if opt.Subsystem != SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
        out.append(f"subsystem {opt.Subsystem}, not an EFI boot service driver")
    if pe.FILE_HEADER.Machine != MACHINE_AMD64:
        out.append(f"machine {pe.FILE_HEADER.Machine:#x}, not x64")
    if opt.SectionAlignment < 0x1000 or opt.SectionAlignment % 0x1000:
        out.append(f"section alignment {opt.SectionAlignment:#x} below 4 KiB pages")
    if not opt.DllCharacteristics & NX_COMPAT:
        out.append("not marked NX-compatible")
    entry_in_code = False
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode(errors="replace")
        if s.Characteristics & SCN_MEM_WRITE and s.Characteristics & SCN_MEM_EXECUTE:
            out.append(f"section {name} both writable and executable")
        size = max(s.Misc_VirtualSize, 1)
        if s.Characteristics & SCN_MEM_EXECUTE and s.VirtualAddress <= opt.AddressOfEntryPoint < s.VirtualAddress + size:
            entry_in_code = True
    if not entry_in_code:
        out.append(f"entry point {opt.AddressOfEntryPoint:#x} not in an executable section")
    relocations = 0
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for entry in block.entries:
            if entry.type == RELOC_ABSOLUTE:
                continue
            relocations += 1
            if entry.type != RELOC_DIR64:
                out.append(f"base relocation at {entry.rva:#x} of type {entry.type}")
            if not opt.SizeOfHeaders <= entry.rva <= opt.SizeOfImage - 8:
                out.append(f"base relocation at {entry.rva:#x} outside the image")
    if relocations == 0:
        out.append("no base relocations: the image cannot be moved")
    return out


def main():
    if len(sys.argv) != 2:
        print("usage: pe_rules_test.py IMAGE", file=sys.stderr)
        return 2
    pe = pefile.PE(sys.argv[1])
    broken = broken_rules(pe)
    for rule in broken:
        print(f"{sys.argv[1]}: {rule}", file=sys.stderr)
    print(f"{1 if not broken else 0} passed, {1 if broken else 0} failed")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
