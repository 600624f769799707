#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Wraps PortPolicy.efi into PortPolicy.ffs, a PI 1.8 firmware file.

The file (PI 1.8 volume 3, firmware file system) is of type
EFI_FV_FILETYPE_DRIVER with its own fixed name GUID and holds, each section
on a 4-byte boundary of the file:

  1. EFI_SECTION_DXE_DEPEX: PUSH the variable architectural protocol GUID,
     PUSH the configuration database protocol GUID, AND, END: the dispatcher
     starts the driver once GetVariable works and the token database the
     driver reads is installed;
  2. EFI_SECTION_USER_INTERFACE: "PortPolicy";
  3. EFI_SECTION_PE32: the image, starting on an 8-byte boundary of the file;
  4. EFI_SECTION_VERSION: build number 0 and the project version.

The header checksum makes the 24 header bytes sum to zero (State and the file
checksum counted as zero); FFS_ATTRIB_CHECKSUM is set and the file checksum
makes the bytes after the header sum to zero. State is 0x07 (header
construction, header valid, data valid) as a volume of erase polarity 0
stores it; a volume of erase polarity 1 stores it inverted (0xF8).

Exit status: 0 when the file was written, 1 for an input that cannot be
wrapped (named on stderr), 2 for a usage error.
"""

import argparse
import os
import re
import struct
import sys
import uuid

# Our own file name GUID: what a platform's flash description names.
FILE_GUID = "9FA6569A-A693-45B9-9BF9-BDB08C2F85AF"
# EFI_VARIABLE_ARCH_PROTOCOL_GUID (PI 1.8 volume 2): GetVariable is usable.
VARIABLE_ARCH_PROTOCOL_GUID = "1E5668E2-8481-11D4-BCF1-0080C73C8881"
# The platform configuration database protocol the driver reads tokens from.
CONFIG_DATABASE_PROTOCOL_GUID = "11B34006-D85B-4D0A-A290-D5A571310EF7"
UI_NAME = "PortPolicy"

EFI_FV_FILETYPE_DRIVER = 0x07
FFS_ATTRIB_CHECKSUM = 0x40
FILE_STATE_VALID = 0x07  # EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID
FILE_CHECKSUM_UNUSED = 0xAA  # the file checksum when FFS_ATTRIB_CHECKSUM is clear

EFI_SECTION_PE32 = 0x10
EFI_SECTION_DXE_DEPEX = 0x13
EFI_SECTION_VERSION = 0x14
EFI_SECTION_USER_INTERFACE = 0x15

DEPEX_PUSH = 0x02
DEPEX_AND = 0x03
DEPEX_END = 0x08

FILE_HEADER_SIZE = 24
SECTION_HEADER_SIZE = 4
MAX_SIZE_24 = 0xFFFFFF  # larger files and sections need the extended headers, not written here


class WrapError(Exception):
    pass


def guid_bytes(text):
    """The UEFI layout of a registry-form GUID: Data1..3 little-endian, Data4 as is."""
    return uuid.UUID(text).bytes_le


def size24(size, what):
    if size >= MAX_SIZE_24:
        raise WrapError(f"{what} is {size} bytes; at most {MAX_SIZE_24 - 1} fit a 24-bit size")
    return struct.pack("<I", size)[:3]


def section(kind, data, what):
    return size24(SECTION_HEADER_SIZE + len(data), what) + bytes([kind]) + data


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def dependency_expression():
    return (bytes([DEPEX_PUSH]) + guid_bytes(VARIABLE_ARCH_PROTOCOL_GUID) + bytes([DEPEX_PUSH]) +
            guid_bytes(CONFIG_DATABASE_PROTOCOL_GUID) + bytes([DEPEX_AND, DEPEX_END]))


def checksum8(data):
    return (-sum(data)) & 0xFF


def build_ffs(image, version):
    if image[:2] != b"MZ":
        raise WrapError("not a PE image (no MZ header)")
    if not re.fullmatch(r"[0-9A-Za-z.+~-]{1,64}", version):
        raise WrapError(f"version {version!r}: expected up to 64 letters, digits and . + ~ -")

    body = bytearray()

    def add(sec, align=4):
        # Zero bytes up to the section's boundary, counted from the file start.
        while (FILE_HEADER_SIZE + len(body)) % align:
            body.append(0)
        body.extend(sec)

    add(section(EFI_SECTION_DXE_DEPEX, dependency_expression(), "the dependency section"))
    add(section(EFI_SECTION_USER_INTERFACE, utf16z(UI_NAME), "the user-interface section"))
    # Sections follow one another with at most 3 bytes of padding, so the
    # order above is what puts the image data, after its 4-byte section
    # header, on 8 bytes: the 40-byte dependency and the 26-byte name.
    while (FILE_HEADER_SIZE + len(body)) % 4:
        body.append(0)
    assert (FILE_HEADER_SIZE + len(body) + SECTION_HEADER_SIZE) % 8 == 0, "the image data must start on 8 bytes"
    add(section(EFI_SECTION_PE32, image, "the PE32 section"))
    add(section(EFI_SECTION_VERSION, struct.pack("<H", 0) + utf16z(version), "the version section"))

    size = size24(FILE_HEADER_SIZE + len(body), "the file")
    header = bytearray(guid_bytes(FILE_GUID) + bytes([0, 0, EFI_FV_FILETYPE_DRIVER, FFS_ATTRIB_CHECKSUM]) + size +
                       bytes([0]))
    assert len(header) == FILE_HEADER_SIZE
    # The header checksum with the file checksum and State taken as zero.
    header[16] = checksum8(header)
    header[17] = checksum8(body)
    header[23] = FILE_STATE_VALID
    return bytes(header) + bytes(body)


def main(argv):
    parser = argparse.ArgumentParser(
        prog="make-ffs.py", description="Wraps the driver image into a PI 1.8 FFS file of type DRIVER.",
        epilog="Exit status: 0 written, 1 input cannot be wrapped, 2 usage error.")
    parser.add_argument("--image", required=True, help="the PE32+ image (PortPolicy.efi)")
    parser.add_argument("--version", required=True, help="the version text of the version section")
    parser.add_argument("--output", required=True, help="the FFS file to write (PortPolicy.ffs)")
    args = parser.parse_args(argv)
    try:
        with open(args.image, "rb") as f:
            image = f.read(MAX_SIZE_24 + 1)
    except OSError as e:
        print(f"make-ffs.py: {args.image}: {e.strerror}", file=sys.stderr)
        return 1
    try:
        data = build_ffs(image, args.version)
    except WrapError as e:
        print(f"make-ffs.py: {args.image}: {e}", file=sys.stderr)
        return 1
    # Written beside the output and renamed, so that a failed write leaves
    # no partial file under the output's name.
    partial = args.output + ".partial"
    try:
        with open(partial, "wb") as f:
            f.write(data)
        os.replace(partial, args.output)
    except OSError as e:
        print(f"make-ffs.py: {e.filename or args.output}: {e.strerror}", file=sys.stderr)
        try:
            os.remove(partial)
        except OSError:
            pass
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
