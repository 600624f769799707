// SPDX-License-Identifier: Apache-2.0
// Device paths from text: the inverse of the driver's converter
// (devpath/DevicePathText.h), for host tools. Host code only; it is not part
// of the firmware image.
//
// The parser reads exactly the text the converter writes: nodes joined by
// "/", instances by ",", each node in the form its formatter prints, the
// generic forms ("Msg(32,0AFF)", "Path(6,1)") included. A text parses only
// when converting the resulting path gives back the same text, character for
// character; anything else is an error naming the character position and what
// was expected there. The one exception are the full text forms UEFI
// defines for nodes whose printed form leaves fields out, read into every
// field they name:
//
//   - IPv4(remote[:port],protocol,Static|DHCP,local[:port],gateway,mask),
//   - IPv6(remote,protocol,origin,local,prefix,gateway), "[addr]:port" for
//     an address with a port,
//   - IPv6 addresses (in IPv6() and Dns()) in every notation of RFC 4291,
//   - Ata(Primary|Secondary,Master|Slave,lun), CDROM(entry,start,size);
//
// their fields may be left out from the end on (then zero). Where a form
// leaves fields out, they are filled as follows (and then the text still
// round-trips):
//
//   - fields the text does not show are zero, except:
//   - HD(): the MBR type byte is 2 for a GPT signature, else 1;
//   - Uart(): a parity "x" is stored as 6, a stop-bits "x" as 4 (the first
//     values printed so);
//   - iSCSI(): "reserved" is network protocol 1;
//   - UartFlowCtrl(): the other bits of the flow-control map are zero;
//   - SAS() and SasEx(): a topology "...,0" (one drive bay) has a zero high
//     byte; "NoTopology" is topology 0;
//   - AcpiEx(): a string the text does not show is empty, except that when
//     only the UID string would be left non-empty (which would turn the node
//     into the AcpiExp form) the HID string repeats the HID text (or the CID
//     string the CID text); EISA ids have bit 15 clear;
//   - node lengths are those of the UEFI 2.10 layouts: IPv4 27 bytes, IPv6
//     60, UsbWwid 10 plus the serial without a terminator, File Path, iSCSI
//     and BBS strings with their terminator, Wi-Fi 36;
//   - IPv4 Dns() entries fill the rest of their 16-byte slot with zeros, and
//     Dns() without entries is of the IPv4 kind.
//
// Free text inside a node (URI, SSID, BBS description, iSCSI target name,
// ACPI strings, USB serial) ends at the ")" (for the serial, '")') that
// pairs with the node's own "(": parentheses inside it pair up, so that
// "Uri(http://a/Pci(0x0,0x0)" is a URI without its ")" rather than one
// that swallows the next node. ACPI HID and CID strings end at the next ",",
// the UID string of PciRoot() and PcieRoot() at the next ")". "PciRoot(0)"
// is therefore an expanded ACPI node with the UID string "0" (the converter
// prints that node so), while "PciRoot(0x0)" is the ACPI node.
//
// Nodes are joined by single "/": "//", a "/" at the end or before ",", a
// "/" at the start, a blank at the start of a node or between a node's name
// and its "(" are errors. Text that is no node (no name and "(" at its
// start) is a File Path node up to the next "/" or ",", but only when it
// starts with "\" or holds neither "(" nor ")": a node that did not read
// ("Pci (0x1C,0x4)", "Pci0x1C,0x4)") never becomes a file name. The
// converter's text of some paths is therefore not read back as the same
// nodes: a file name with "/" or "," in it, with parentheses (and no "\"
// first) or starting with a blank, a node that prints nothing (UartFlowCtrl
// of flow control 3), free text with unpaired parentheses. FindAmbiguity
// finds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devpathparse {

struct ParseError {
  // Characters (Unicode code points for UTF-8 input, UTF-16 code units for
  // UTF-16 input) before the place of the error, counted from 0.
  size_t Position = 0;
  std::string Message;  // "expected a function number"
  // "at 9: expected a function number"
  std::string Text() const;
};

// The device path of a text: its nodes, then the End Entire Device Path
// node. Returns nothing, with *Error set, when the text is not what the
// converter writes for any path. Never reads outside Text.
std::optional<std::vector<uint8_t>> ParseDevicePath(std::u16string_view Text, ParseError* Error);

// The same for UTF-8 text; malformed UTF-8 is an error at its character.
std::optional<std::vector<uint8_t>> ParseDevicePath(std::string_view Utf8Text, ParseError* Error);

// Where the converter's text of a path stands for other nodes than the
// path's own: a File Path node whose name reads as nodes ("PciRoot(0x0)"
// then a file "Pci(0x1C,0x4)/Pci(0x0,0x0)" prints like three nodes), a name
// ending in "," that reads as an instance separator, a name with
// parentheses, a node that prints no text (UartFlowCtrl with flow control
// 3). The text is exact all the same; whoever reads it back gets another
// path (or none), so a machine-readable rendering marks it.
struct Ambiguity {
  size_t Node = 0;      // the first such node, counted from 0 (instance separators count)
  size_t Position = 0;  // characters before its text in the path's text
  std::string Message;  // "its text reads as 2 nodes, \"Pci(0x1C,0x4)\", \"Pci(0x0,0x0)\""
};

// The first node of the path at Path (Size bytes, ending with its End
// Entire node) whose text does not read back as that node, or nothing when
// every node does (fields a text does not show do not count) or the bytes are
// no well-formed path. Never reads outside the Size bytes.
std::optional<Ambiguity> FindAmbiguity(const uint8_t* Path, size_t Size);

// "`Pci(0x1C,` at 9: expected a function number": the text (cut to about 60
// characters around the place when longer, escaped as text/Escape.h does)
// and the error.
std::string DescribeError(std::string_view Utf8Text, const ParseError& Error);

// UTF-8 to UTF-16. Returns nothing for malformed UTF-8 (overlong forms,
// surrogates, values above U+10FFFF, cut sequences), with *BadAt the
// character position of the first bad sequence.
std::optional<std::u16string> Utf16FromUtf8(std::string_view Text, size_t* BadAt);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8FromUtf16(std::u16string_view Text);

}  // namespace devpathparse
