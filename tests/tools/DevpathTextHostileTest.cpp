// SPDX-License-Identifier: Apache-2.0
// devpath-text attacked: inputs that once aborted it, exhausted memory,
// dropped entries or let bytes through to the terminal. Each must end with
// a documented exit status, a message naming the input, and nothing lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devpath/DevicePathText.h"
#include "devpath/host/HostPool.h"
#include "platform/Services.h"
#include "tests/devpath/PathBuilder.h"
#include "tests/tools/DevpathTextFixture.h"
#include "tools/Escape.h"

using namespace pathbuild;
using namespace devpathtest;

namespace {

using tooltest::UnderAddressSanitizer;

// Feeds the tool oversized, malformed, unreadable and misleading input, and checks status,
// standard error and output together, since a right status alone would not show a lost entry. Size
// tests run the tool in a small address space and place their data just past a limit, so that the
// last item kept and the first one dropped are both known. Folder tests mix good and bad entries
// and expect the good ones in full. The last three tests start no process: they call the escaping
// functions and the host pool directly.
constexpr EFI_GUID VendorGuid = GuidFromText("12345678-9ABC-DEF0-1122-334455667788");

std::string Repeat(const std::string& S, size_t N) {
  std::string Out;
  Out.reserve(S.size() * N);
  for (size_t i = 0; i < N; ++i) Out += S;
  return Out;
}

// Paths that a boot entry can hold and that once took gigabytes: the tool
// must convert them in an address space of 256 MiB (its text is well under
// 1 MiB). Memory only: how long it takes is for bench/.
TEST_F(DevpathTextTool, LargePathsConvertInBoundedMemory) {
  if (UnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
  constexpr size_t Limit = size_t(256) << 20;

  Bytes Many;
  // A node's 16-bit length includes its 4-byte header, so 04 00 is a node without data. With the
  // end node the input is 80,004 bytes, and the text is 19,999 × 16 + 15 = 319,999 characters.
  for (int i = 0; i < 20000; ++i) Many.insert(Many.end(), {0x01, 0x07, 0x04, 0x00});
  Many.insert(Many.end(), {0x7F, 0xFF, 0x04, 0x00});
  const std::string ManyText = Repeat("HardwarePath(7)/", 19999) + "HardwarePath(7)";

  // A hardware vendor node of Length bytes, and its text.
  auto VendorPath = [](size_t Length, std::string* Text) {
    Body B;
    B.Guid(VendorGuid);
    *Text = "VenHw(12345678-9ABC-DEF0-1122-334455667788,";
    // Length counts the whole node, so data starts at 20, after the 4-byte header and the 16-byte
    // GUID. The values vary so that lost or moved bytes show: at i = 20 the byte is 140, written
    // as "8C".
    for (size_t i = 20; i < Length; ++i) {
      const uint8_t V = uint8_t(i * 7);
      B.U8(V);
      static const char Digits[] = "0123456789ABCDEF";
      *Text += Digits[V >> 4];
      *Text += Digits[V & 15];
    }
    *Text += ")";
    return Path({Node(0x01, 0x04, B)});
  };
  std::string VendorText;
  // 65535 is the largest value a node's 16-bit length can hold. It leaves 65,515 data bytes, or
  // 131,030 hex digits in the text.
  const Bytes Vendor = VendorPath(65535, &VendorText);

  const struct {
    const char* Name;
    Bytes Input;
    std::string Text;
  } Cases[] = {{"20,000 four-byte nodes", Many, ManyText}, {"one 64 KiB vendor node", Vendor, VendorText}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Write("large.bin", C.Input);
    ToolOptions Limited;
    Limited.AddressSpaceLimit = Limit;
    ToolRun R = Tool({"--file", File}, Limited);
    EXPECT_EQ(R.Status, 0) << C.Name << ": " << R.Err.substr(0, 300);
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both texts, hundreds of kilobytes, on
    // a failure.
    EXPECT_TRUE(R.Out == C.Text + "\n") << C.Name << ": " << R.Out.size() << " bytes of output";
    R = Tool({"--json", "--file", File}, Limited);
    EXPECT_EQ(R.Status, 0) << C.Name << ": " << R.Err.substr(0, 300);
    // With false as the last argument the parser throws nothing and returns a discarded value for
    // bad JSON, so the check below can fail with the case's name.
    const nlohmann::json J = nlohmann::json::parse(R.Out, nullptr, false);
    ASSERT_FALSE(J.is_discarded()) << C.Name;
    EXPECT_TRUE(J["paths"][0]["text"] == C.Text) << C.Name;
  }
  // A vendor node that fills a load option's whole path list (64 KiB - 1).
  const std::string Option = Write("large-option.bin", LoadOption(1, u"large", VendorPath(65531, &VendorText)));
  ToolOptions Limited;
  Limited.AddressSpaceLimit = Limit;
  const ToolRun R = Tool({"--load-option", Option}, Limited);
  EXPECT_EQ(R.Status, 0) << R.Err.substr(0, 300);
  // The VendorPath call for this option overwrote VendorText, so it now holds the shorter node's
  // text. A node of 65,531 bytes and its 4-byte end node make 65,535, the most the 16-bit list
  // length can state; one byte more would wrap it to 0.
  EXPECT_NE(R.Out.find("Path 0: " + VendorText + "\n"), std::string::npos);
}

// Folders and paths far larger than any firmware holds, which once took
// gigabytes (a BootOrder of 1 MiB: 850 MB with --json; three of them ran out
// of memory): each is read within its limits, in an address space of
// 256 MiB, in text and JSON alike, and the message names the variable and
// the limit. Memory only: how much each takes is for bench/.
struct LargeFolder {
  const char* Name;
  std::function<void(const fs::path& Vars)> Fill;  // writes the folder's files
  // Searched for as substrings, so a message may leave out the scratch folder's path, which
  // differs between runs.
  std::vector<std::string> Messages;               // expected in standard error
  std::vector<std::string> Listed, Absent;         // expected in and absent from the text listing
  bool Json = true;                                // also run with --json (slow for thousands of entries)
};

// Fills the folder, runs the text listing and then, unless the case opts out, the JSON one under
// the same limits. It suits only folders with a fault to report, since status 1 is required of
// both runs. The fixture is passed in because a free function has no access to the running test's
// folder and tool.
void ExpectReadWithinLimits(DevpathTextTool& T, const std::vector<LargeFolder>& Cases) {
  for (const LargeFolder& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path Vars = T.Dir / "efivars";
    // Cases share the folder name, so variables left from the case before would be listed with
    // this one's.
    fs::remove_all(Vars);
    fs::create_directories(Vars);
    C.Fill(Vars);
    ToolOptions Options;
    // The sanitizer reserves more address space than the limit.
    if (!UnderAddressSanitizer) Options.AddressSpaceLimit = size_t(256) << 20;
    const ToolRun Text = T.Tool({"--efivars", Vars.string()}, Options);
    EXPECT_EQ(Text.Status, 1) << Text.Err.substr(0, 300);
    for (const std::string& M : C.Messages) EXPECT_NE(Text.Err.find(M), std::string::npos) << M;
    for (const std::string& L : C.Listed) EXPECT_NE(Text.Out.find(L), std::string::npos) << L;
    for (const std::string& L : C.Absent) EXPECT_EQ(Text.Out.find(L), std::string::npos) << L;
    if (!C.Json) continue;
    const ToolRun Json = T.Tool({"--json", "--efivars", Vars.string()}, Options);
    EXPECT_EQ(Json.Status, 1) << Json.Err.substr(0, 300);
    EXPECT_TRUE(nlohmann::json::accept(Json.Out)) << Json.Out.substr(0, 300);
    // The output format must not change what is reported: both runs name the same faults in the
    // same words and order.
    EXPECT_EQ(Json.Err, Text.Err);
  }
}

TEST_F(DevpathTextTool, LargeOrderVariablesAreReadForTheirFirstEntries) {
  Bytes Order;
  // Four bytes are left for the efivarfs prefix, so the file is as large as an input may be and is
  // refused for its entry count, not its size. Entries are little-endian and count up from 0,
  // starting over after 0xFFFF, so an entry's value tells its place in the first 65,536.
  for (size_t i = 0; i < (devpathtext::MaxInputBytes - 4) / 2; ++i)
    Order.push_back(uint8_t(i)), Order.push_back(uint8_t(i >> 8));
  const std::string Entries = std::to_string(Order.size() / 2);
  const std::string Cap = std::to_string(devpathtext::MaxOrderEntries);
  // The offset points at the first entry left out: 4 bytes of prefix and 2 for each entry read.
  // With 4,096 entries read that is 8196, and the last one listed is 0FFF, so ",1000" must not
  // appear.
  auto OrderProblem = [&](const std::string& Variable) {
    return Variable + GlobalGuid + ": byte " + std::to_string(4 + 2 * devpathtext::MaxOrderEntries) + ": " + Variable +
           " holds " + Entries + " entries; the first " + Cap + " are read, the most read from an order variable";
  };
  ExpectReadWithinLimits(*this,
                         {{"a BootOrder of 1 MiB",
                           [&](const fs::path& Vars) { PutVariable(Vars, "BootOrder", Order); },
                           {OrderProblem("BootOrder")},
                           {"BootOrder: 0000,0001,", ",0FFF [malformed: byte 8196: "},
                           {",1000"}},
                          {"three order variables of 1 MiB",
                           [&](const fs::path& Vars) {
                             // Three such variables in one folder show that the memory bound holds
                             // for the whole run and not just for a single variable.
                             for (const char* V : {"BootOrder", "DriverOrder", "SysPrepOrder"})
                               PutVariable(Vars, V, Order);
                           },
                           {OrderProblem("BootOrder"), OrderProblem("DriverOrder"), OrderProblem("SysPrepOrder")},
                           {"DriverOrder: 0000,", "SysPrepOrder: 0000,"},
                           {}}});
}

TEST_F(DevpathTextTool, LoadOptionsPastTheMostVariablesReadAreLeftOut) {
  ExpectReadWithinLimits(*this, {{"one load option past the most variables read",
                                  [&](const fs::path& Vars) {
                                    const Bytes One = LoadOption(1, u"o", Path({Pci(1, 0)}));
                                    // The <= writes one file more than the limit. Numbers start at
                                    // 0, so 4,096 options end at Boot0FFF, and the extra one is
                                    // Boot1000, the name the message must give.
                                    for (size_t i = 0; i <= devpathtext::MaxEfivarsOptions; ++i)
                                      PutVariable(Vars, BootName(i), One);
                                  },
                                  {"Boot1000" + GlobalGuid +
                                   ": not read, nor any load option after it: at most 4096 load option variables are "
                                   "read from one folder"},
                                  {"Boot0FFF* o\tPci(0x1,0x0)\n"},
                                  {"Boot1000*"},
                                  false}});
}

TEST_F(DevpathTextTool, LoadOptionsPastTheMostBytesReadAreLeftOut) {
  const Bytes Big(65000, 0x55);  // optional data: a load option variable of 65,024 bytes
  ExpectReadWithinLimits(*this, {{"load options past the most bytes read",
                                  [&](const fs::path& Vars) {
                                    // Each file takes 65,024 bytes. Sixteen of them hold
                                    // 1,040,384, still under the limit, so a seventeenth,
                                    // Boot0010, is read and brings the total to 1,105,408.
                                    // Boot0011 is then the first left out. The total may therefore
                                    // pass the limit by part of one file, and no option is cut in
                                    // the middle.
                                    for (size_t i = 0; i < 20; ++i)
                                      PutVariable(Vars, BootName(i), LoadOption(1, u"o", Path({Pci(1, 0)}), Big));
                                    // Timeout is no load option, so it must still be read after
                                    // the options have used up their limit.
                                    PutVariable(Vars, "Timeout", Body().U16(5).Get());
                                  },
                                  {"Boot0011" + GlobalGuid +
                                   ": not read, nor any load option after it: the load options before it hold 1105408 "
                                   "bytes, and at most 1048576 bytes of load options are read from one folder"},
                                  {"Timeout: 5 seconds", "Boot0010* o"},
                                  {"Boot0011*"}}});
}

TEST_F(DevpathTextTool, ShortNodesPastTheFirstAreCountedInOneProblem) {
  const Bytes Short = Path({Node(0x05, 0x01, Body())});  // a BIOS boot node of 4 bytes, not 8
  Bytes ShortNodes;
  // Path closes each path with a 4-byte end node. It is cut off here, as the first one would end
  // the list before the other 999 nodes.
  for (int i = 0; i < 1000; ++i) ShortNodes.insert(ShortNodes.end(), Short.begin(), Short.end() - 4);
  ShortNodes.insert(ShortNodes.end(), {0x7F, 0xFF, 0x04, 0x00});
  // The first node lies at byte 14, after the prefix (4), attributes (4), list length (2) and "s"
  // with its terminator (4). Sixteen nodes of 4 bytes get a problem each, which leads to byte 78,
  // and the other 984 share one. Without that a single variable could fill standard error with a
  // thousand lines.
  ExpectReadWithinLimits(
      *this, {{"a load option of 1,000 short nodes",
               [&](const fs::path& Vars) { PutVariable(Vars, "Boot0000", LoadOption(1, u"s", ShortNodes)); },
               {"Boot0000" + GlobalGuid +
                    ": byte 14: node type 0x05 subtype 0x01 is 4 bytes, shorter than the 8 bytes of its "
                    "kind; shown in the generic form",
                "Boot0000" + GlobalGuid +
                    ": byte 78: 984 more nodes from here on are shorter than the bytes of their kind; "
                    "shown in the generic form"},
               {"Boot0000* s\t"},
               {}}});
}

// Inputs that are no device path at all: each is refused with a message
// that names it and a documented status, never by a signal.
TEST_F(DevpathTextTool, UnreadableAndEndlessInputsAreRefused) {
  const std::string Empty = Write("empty.bin", {});
  const std::string Folder = (Dir / "folder").string();
  fs::create_directories(Folder);
  const std::string Fifo = (Dir / "fifo").string();
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // The endless devices show that the size limit is applied while reading, since /dev/zero has no
  // size to check beforehand. /proc/self/mem opens but fails at its first read, so open and read
  // errors are told apart. The file name that is not UTF-8 must reach standard error escaped,
  // without its raw escape byte.
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string Message;  // expected in standard error
  } Cases[] = {
      {"directory as a path file", {"--file", Folder}, 1, Folder + ": is a directory, not a file"},
      {"directory as a load option", {"--load-option", Folder}, 1, Folder + ": is a directory, not a file"},
      {"directory as JSON", {"--json", "--file", Folder}, 1, Folder + ": is a directory, not a file"},
      {"endless device", {"--file", "/dev/zero"}, 1, "/dev/zero: is larger than 1048576 bytes"},
      {"endless device as a load option", {"--load-option", "/dev/zero"}, 1, "/dev/zero: is larger than 1048576"},
      {"read error", {"--file", "/proc/self/mem"}, 1, "/proc/self/mem: cannot read: Input/output error"},
      {"missing file", {"--file", (Dir / "missing").string()}, 1, "missing: cannot open: No such file or directory"},
      {"file name not UTF-8", {"--file", (Dir / "bad\xff\x1b").string()}, 1, "bad\\xff\\x1b: cannot open"},
      {"empty file", {"--file", Empty}, 1, "empty.bin: byte 0: no End Entire Device Path node"},
      {"file as a folder", {"--efivars", Empty}, 1, "empty.bin: cannot read the folder"},
      {"argument not UTF-8", {"\xff"}, 1, "argument 1: character 1: byte 0xFF where a hex digit was expected"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const ToolRun R = Tool(C.Args);
    EXPECT_EQ(R.Status, C.Status) << C.Name << ": " << R.Err;
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << C.Name << ": " << R.Err;
  }
  // A FIFO given as the file is read like any stream.
  ToolOptions FromFifo;
  // This variable hides the builder of the same name, even within its own initializer, hence the
  // qualified call.
  const std::string Path = Write("path.bin", pathbuild::Path({Pci(1, 0)}));
  FromFifo.StdinFile = Path;
  const ToolRun Stream = Tool({"--file", "/dev/stdin"}, FromFifo);
  EXPECT_EQ(Stream.Status, 0) << Stream.Err;
  EXPECT_EQ(Stream.Out, "Pci(0x1,0x0)\n");
}

TEST_F(DevpathTextTool, JsonStaysValidWhateverTheArguments) {
  // Each byte that is not valid UTF-8 becomes one U+FFFD, so "\xc0\xaf" gives two. The escape byte
  // in the last argument is valid UTF-8 and stays as it is. The second argument is a lone end
  // node, a good path without nodes: its text is empty, not null.
  const ToolRun R = Tool({"--json", "\xff", "7fff0400", "\xc0\xaf", "01\x1b"});
  EXPECT_EQ(R.Status, 1);
  const nlohmann::json J = nlohmann::json::parse(R.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << R.Out;
  // The bad arguments keep their places in the array, so an index still tells which argument a
  // result belongs to.
  ASSERT_EQ(J["paths"].size(), 4u);
  EXPECT_EQ(J["paths"][0]["input"], "\xef\xbf\xbd");
  EXPECT_EQ(J["paths"][1]["text"], "");
  EXPECT_EQ(J["paths"][2]["input"], "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(J["paths"][3]["input"], "01\x1b");
}

TEST_F(DevpathTextTool, OutputThatCannotBeWrittenIsReported) {
  ToolOptions Full;
  // /dev/full accepts the open and fails each write for lack of space. The conversion itself
  // succeeds, so status 4 shows that a failed write overrides a good result.
  Full.StdoutFile = "/dev/full";
  const ToolRun R = Tool({"7fff0400"}, Full);
  EXPECT_EQ(R.Status, 4);
  EXPECT_NE(R.Err.find("cannot write the output"), std::string::npos) << R.Err;
}

// A folder with entries that cannot be read, a lower-case name, and two
// files of one variable: the good entries are all listed, the rest named.
TEST_F(DevpathTextTool, BadEfivarsEntriesAreReportedAndTheRestListed) {
  const fs::path Vars = Dir / "efivars";
  Write("efivars/BootOrder" + GlobalGuid, Efivarfs(Body().U16(3).U16(0xA).Get()));
  fs::create_directories(Vars / ("Boot0001" + GlobalGuid));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the tool
  // has to look at the file type first or the test would hang.
  ASSERT_EQ(::mkfifo((Vars / ("Boot0002" + GlobalGuid)).c_str(), 0600), 0);
  Write("efivars/Boot0003" + GlobalGuid, Efivarfs(LoadOption(1, u"three", Path({Pci(3, 0)}))));
  // Same variable, other spelling: GUIDs compare without regard to case, file names on a
  // case-sensitive file system do not. This file is listed first because 'B' sorts before 'b',
  // which makes the lower-case one the "second file" of the warning.
  Write("efivars/Boot0003-8BE4DF61-93CA-11D2-AA0D-00E098032B8C",
        Efivarfs(LoadOption(1, u"three again", Path({Pci(3, 1)}))));
  Write("efivars/Boot000A" + GlobalGuid, Efivarfs(LoadOption(1, u"upper", Path({Pci(0xA, 0)}))));
  Write("efivars/Boot000a" + GlobalGuid, Efivarfs(LoadOption(1, u"lower", Path({Pci(0xA, 1)}))));
  Write("efivars/Boot00FF" + GlobalGuid, Efivarfs(LoadOption(1, u"last", Path({Pci(0x1F, 0)}))));

  ToolRun R = Tool({"--efivars", Vars.string()});
  EXPECT_EQ(R.Status, 1);
  // Unreadable entries keep their place in the listing but have a blank where the others have a
  // star, and no attributes line, as nothing of them is known. Both files of Boot0003 show
  // position 1, since the order names the variable and not a file.
  EXPECT_EQ(R.Out,
            "BootOrder: 0003,000A\n"
            "Boot0001  [unreadable: is a directory, not a file]\n"
            "Boot0002  [unreadable: is not a regular file]\n"
            "Boot0003* three again\tPci(0x3,0x1)\n"
            "    attributes: active, category boot; BootOrder position 1\n"
            "Boot0003* three\tPci(0x3,0x0)\n"
            "    attributes: active, category boot; BootOrder position 1\n"
            "Boot000A* upper\tPci(0xA,0x0)\n"
            "    attributes: active, category boot; BootOrder position 2\n"
            "Boot00FF* last\tPci(0x1F,0x0)\n"
            "    attributes: active, category boot; in no BootOrder\n"
            "warning: Boot000a" +
                GlobalGuid +
                " is not a load option (UEFI names them Boot#### with upper-case hex digits); ignored\n"
                "warning: Boot0003" +
                GlobalGuid +
                " is a second file of the same variable as "
                "Boot0003-8BE4DF61-93CA-11D2-AA0D-00E098032B8C (the GUIDs differ in case only); both are listed\n"
                "warning: Boot0001 is in no BootOrder\n"
                "warning: Boot0002 is in no BootOrder\n"
                "warning: Boot00FF is in no BootOrder\n");
  for (const std::string& Message :
       {"Boot0001" + GlobalGuid + ": is a directory, not a file", "Boot0002" + GlobalGuid + ": is not a regular file"})
    EXPECT_NE(R.Err.find(Message), std::string::npos) << Message << "\n" << R.Err;

  R = Tool({"--json", "--efivars", Vars.string()});
  EXPECT_EQ(R.Status, 1);
  const nlohmann::json J = nlohmann::json::parse(R.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << R.Out;
  std::vector<std::string> Names;
  for (const auto& E : J["efivars"]["sections"]["boot"]["entries"]) Names.push_back(E["name"]);
  // Boot0003 appears twice and the lower-case Boot000a not at all, the same choice as in the text
  // listing.
  EXPECT_EQ(Names, (std::vector<std::string>{"Boot0001", "Boot0002", "Boot0003", "Boot0003", "Boot000A", "Boot00FF"}));
  const nlohmann::json& Unreadable = J["efivars"]["sections"]["boot"]["entries"][0];
  EXPECT_EQ(Unreadable["readable"], false);
  EXPECT_EQ(Unreadable["file"], "Boot0001" + GlobalGuid);
  // The fault concerns the whole file, so there is no byte to point at.
  EXPECT_TRUE(Unreadable["problems"][0]["offset"].is_null());
  // The five of the text listing: the lower-case name, the second file and three entries in no
  // BootOrder.
  EXPECT_EQ(J["warnings"].size(), 5u);
}

// Entries of an efivars folder that are symbolic links are not followed,
// whatever they point at (a load option elsewhere, an order, the process's
// environment, nothing): each is named in a warning of its section and
// nothing of its target is listed.
TEST_F(DevpathTextTool, SymbolicLinksInEfivarsAreNotFollowed) {
  const fs::path Vars = Dir / "efivars";
  Write("efivars/Boot0001" + GlobalGuid, Efivarfs(LoadOption(1, u"real", Path({Pci(1, 0)}))));
  // A well-formed option and order, so if a link were followed they would be listed without
  // complaint and only the leak checks below would notice.
  const std::string Secret = Write("elsewhere/option", Efivarfs(LoadOption(1, u"secret", Path({Pci(2, 0)}))));
  const std::string Order = Write("elsewhere/order", Efivarfs(Body().U16(1).U16(2).Get()));
  const struct {
    const char* Name;
    std::string Link;
    std::string Target;
    const char* Section;
  } Links[] = {
      {"load option elsewhere", "Boot0002", Secret, "boot"},
      {"the environment", "Boot000C", "/proc/self/environ", "boot"},
      {"an order", "BootOrder", Order, "boot"},
      {"another section's order", "DriverOrder", Order, "driver"},
      {"a driver entry", "Driver0000", Secret, "driver"},
      {"dangling", "SysPrep0001", (Dir / "missing").string(), "sysprep"},
  };
  // Made after Boot0001 is written, because that write also creates the folder the links go into.
  for (const auto& L : Links) fs::create_symlink(L.Target, Vars / (L.Link + GlobalGuid));

  const ToolRun R = Tool({"--efivars", Vars.string()});
  // A link is skipped with a warning and is not counted as an unreadable entry, so the status
  // stays 0, even for the dangling one.
  EXPECT_EQ(R.Status, 0) << R.Err;
  // One mark for each way a target could show: the option's description and path, the order's
  // entries, the environment's text, and an entry made from that environment.
  for (const char* Leak : {"secret", "Pci(0x2,0x0)", "BootOrder: 0001,0002", "PATH=", "Boot000C*"})
    EXPECT_EQ(R.Out.find(Leak), std::string::npos) << Leak << "\n" << R.Out;
  EXPECT_NE(R.Out.find("Boot0001* real\tPci(0x1,0x0)\n"), std::string::npos) << R.Out;
  const ToolRun J = Tool({"--json", "--efivars", Vars.string()});
  const nlohmann::json Doc = nlohmann::json::parse(J.Out, nullptr, false);
  ASSERT_FALSE(Doc.is_discarded()) << J.Out;
  EXPECT_EQ(J.Out.find("secret"), std::string::npos);
  for (const auto& L : Links) {
    const std::string File = L.Link + GlobalGuid;
    const std::string Warning = File + " is a symbolic link; not followed (only regular files are read)";
    EXPECT_NE(R.Out.find("warning: " + Warning + "\n"), std::string::npos) << L.Name << "\n" << R.Out;
    bool Found = false;
    // All three members must match in one warning, so a right message filed under another section
    // does not count.
    for (const nlohmann::json& W : Doc["warnings"])
      Found |= W["source"] == File && W["section"] == L.Section && W["message"] == Warning;
    EXPECT_TRUE(Found) << L.Name << "\n" << Doc["warnings"].dump(1);
  }
}

// Descriptions and file names hold whatever the firmware stored: a line
// feed and tab that would forge a listing line, an escape sequence, a C1
// control, an unpaired surrogate. Text output shows them escaped on the
// entry's own line; JSON carries them exactly.
TEST_F(DevpathTextTool, ControlCharactersAreEscapedInTextAndExactInJson) {
  std::u16string Description = u"evil\n\tBoot0009* forged\x1b[31m";
  Description += char16_t(0x009B);
  Description += char16_t(0xD800);
  Description += u"!";
  // Line feed and tab get their short escapes, the escape byte two hex digits, and characters past
  // ASCII the braced form. The tab matters most: a real one separates description and path in the
  // efivars listing.
  const std::string DescriptionText = "evil\\n\\tBoot0009* forged\\x1b[31m\\u{009b}\\u{d800}!";
  const Bytes Paths = Path({Pci(1, 0), FilePath(u"\\EFI\\a\rb\x7f.efi")});
  const std::string PathText = "Pci(0x1,0x0)/\\EFI\\a\\rb\\x7f.efi";
  const Bytes Option = LoadOption(1, Description, Paths);
  const std::string OptionFile = Write("option.bin", Option);
  const fs::path Vars = Dir / "efivars";
  Write("efivars/Boot0001" + GlobalGuid, Efivarfs(Option));
  Write("efivars/BootOrder" + GlobalGuid, Efivarfs(Body().U16(1).Get()));

  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Out;
  } Cases[] = {
      {"hex", {Hex(Paths)}, PathText + "\n"},
      {"file", {"--file", Write("path.bin", Paths)}, PathText + "\n"},
      {"load option",
       {"--load-option", OptionFile},
       "Attributes: 0x00000001 (active, category boot)\nDescription: " + DescriptionText + "\nPath 0: " + PathText +
           "\nOptional data: none\n"},
      {"efivars",
       {"--efivars", Vars.string(), "--only", "boot"},
       "BootOrder: 0001\nBoot0001* " + DescriptionText + "\t" + PathText +
           "\n    attributes: active, category boot; BootOrder position 1\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const ToolRun R = Tool(C.Args);
    EXPECT_EQ(R.Status, 0) << C.Name << ": " << R.Err;
    EXPECT_EQ(R.Out, C.Out) << C.Name;
  }

  const ToolRun R = Tool({"--json", "--load-option", OptionFile});
  EXPECT_EQ(R.Status, 0) << R.Err;
  const nlohmann::json Doc = nlohmann::json::parse(R.Out, nullptr, false);
  ASSERT_FALSE(Doc.is_discarded()) << R.Out;
  const nlohmann::json& J = Doc["load_option"];
  // JSON keeps the control characters, but UTF-8 cannot carry the lone surrogate, so U+FFFD stands
  // in its place. The hex of the UTF-16 units checked next is where the original value survives.
  EXPECT_EQ(J["description"], "evil\n\tBoot0009* forged\x1b[31m\xc2\x9b\xef\xbf\xbd!");
  EXPECT_EQ(J["description_utf16"], Hex(Body().Utf16(Description, false).Get()));
  EXPECT_EQ(J["paths"][0]["text"], "Pci(0x1,0x0)/\\EFI\\a\rb\x7f.efi");
  // This path's text has control characters but no unpaired surrogate, so its UTF-8 form loses
  // nothing and no exact copy is added.
  EXPECT_FALSE(J["paths"][0].contains("text_utf16"));
}

// Every mode's JSON is one valid document of the same shape whatever the
// input holds: random bytes, texts no UTF-8 can carry, broken lengths, and
// inputs that cannot be read at all.
TEST_F(DevpathTextTool, JsonIsValidForHostileInputsInEveryMode) {
  Bytes Random;
  // A fixed start value gives the same 600 bytes on each run, so a failure can be repeated. The
  // arithmetic is unsigned, so its overflow is defined.
  uint32_t State = 12345;
  for (int i = 0; i < 600; ++i) {
    State = State * 1103515245u + 12345u;
    Random.push_back(uint8_t(State >> 16));
  }
  // A terminal title sequence and a line feed, then a lone low surrogate, a noncharacter and a
  // lone high surrogate. The noncharacter stands between the surrogates, and the high one comes
  // last, so no two units form a pair.
  std::u16string Nasty = u"\x1b]0;title\x07\n";
  Nasty += char16_t(0xDFFF);
  Nasty += char16_t(0xFFFF);
  Nasty += char16_t(0xD800);
  // The same string serves as description, file path and optional data, so each place that turns
  // stored text into JSON meets it.
  const Bytes NastyOption =
      LoadOption(0xFFFFFFFF, Nasty, Path({FilePath(Nasty), Pci(1, 0)}), Body().Utf16(Nasty).Get());
  const struct {
    const char* Name;
    Bytes Data;
  } Blobs[] = {
      {"random", Random},
      {"unpaired surrogates and controls", NastyOption},
      {"list past the end", LoadOption(1, u"x", Path({Pci(1, 0)}), {}, 0xFFFF)},
      {"all 0xff", Bytes(64, 0xFF)},
      {"empty", {}},
      {"efivarfs prefix only", Bytes{7, 0, 0, 0}},
  };
  const std::string Folder = (Dir / "folder").string();
  fs::create_directories(Folder);
  std::vector<std::pair<std::string, std::vector<std::string>>> Runs;  // mode, arguments
  // Each blob passes through the modes that read paths, options and folders. As a folder it is
  // stored under seven variable names, so orders, single values and load options are all parsed
  // from the same bytes, with and without --raw.
  for (const auto& B : Blobs) {
    const std::string Name = std::string(B.Name);
    const std::string File = Write("blob-" + Name, B.Data);
    std::string Raw(B.Data.begin(), B.Data.end());
    // A process argument ends at its first NUL, so the NULs are taken out to let the bytes after
    // them through. Whatever is then empty is skipped.
    Raw.erase(std::remove(Raw.begin(), Raw.end(), '\0'), Raw.end());
    Runs.push_back({"hex", {Hex(B.Data)}});
    if (!Raw.empty()) Runs.push_back({"hex", {Raw, "7fff0400"}});
    Runs.push_back({"file", {"--file", File}});
    Runs.push_back({"load-option", {"--load-option", File}});
    Runs.push_back(
        {"load-option", {"--raw", "--load-option", Write("efivars-" + Name + "/Boot0001" + GlobalGuid, B.Data)}});
    const std::string Vars = (Dir / ("vars-" + Name)).string();
    for (const char* Variable :
         {"Boot0001", "BootOrder", "BootNext", "Timeout", "DriverOrder", "PlatformRecovery0000", "SysPrep0002"})
      Write("vars-" + Name + "/" + Variable + GlobalGuid, B.Data);
    Runs.push_back({"efivars", {"--efivars", Vars}});
    Runs.push_back({"efivars", {"--raw", "--only", "boot,recovery", "--efivars", Vars}});
  }
  // Mode + 2 steps over the two dashes, which leaves "file" and "load-option", the names the JSON
  // gives these modes.
  for (const char* Mode : {"--file", "--load-option"})
    for (const std::string& Input : {Folder, std::string("/dev/zero"), (Dir / "missing").string()})
      Runs.push_back({Mode + 2, {Mode, Input}});
  Runs.push_back({"efivars", {"--efivars", (Dir / "missing").string()}});
  Runs.push_back({"efivars", {"--root", Folder, "--efivars"}});
  // Args is taken by reference because --json is put in front of it. The name is built first,
  // escaped, so a failure message does not print the raw bytes.
  for (auto& [Mode, Args] : Runs) {
    std::string Name = Mode + ":";
    for (const std::string& A : Args) Name += " " + devpathtext::EscapeBytes(A);
    Args.insert(Args.begin(), "--json");
    const ToolRun R = Tool(Args);
    // Good, faulty and absent input are all acceptable here. Status 2 would mean the arguments
    // were refused as misuse, and 4 that the output was not written.
    EXPECT_TRUE(R.Status == 0 || R.Status == 1 || R.Status == 3) << Name << ": status " << R.Status;
    const nlohmann::json Doc = nlohmann::json::parse(R.Out, nullptr, false);
    ASSERT_FALSE(Doc.is_discarded()) << Name << "\n" << R.Out.substr(0, 500);
    EXPECT_EQ(Doc["schema_version"], 1) << Name;
    EXPECT_EQ(Doc["mode"], Mode) << Name;
    // Members that do not apply to a mode must still be present, so a reader of the JSON can look
    // them up without testing for them first.
    for (const char* Member : {"paths", "load_option", "efivars", "problems", "warnings"})
      EXPECT_TRUE(Doc.contains(Member)) << Name << ": no " << Member;
  }
}

// A typing mistake in a device path text once became other nodes, status 0
// (an empty node for "//" or a trailing "/", a file path for a node with a
// blank). Both writers of bytes refuse it with its place and write nothing.
TEST_F(DevpathTextTool, DevicePathTyposAreErrorsInEncodeAndLoadOptions) {
  // Positions count from 0 and point at the character that breaks the rule. "PciRoot(0x0)/" fills
  // 0 to 12, so a second slash is at 13 and a blank after "Pci" at 16. In the last case the only
  // ")" belongs to the inner "Pci(", so the URI is still open at 25, the end of the text.
  const struct {
    const char* Name;
    std::string Text;
    std::string Error;  // after "`TEXT` "
  } Cases[] = {
      {"trailing slash", "PciRoot(0x0)/Pci(0x1C,0x4)/", "at 27: expected a node after \"/\", not the end of the text"},
      {"double slash", "PciRoot(0x0)//Pci(0x1C,0x4)", "at 13: expected a node after \"/\", not \"/\""},
      {"blank before the parenthesis", "PciRoot(0x0)/Pci (0x1C,0x4)",
       "at 16: expected \"(\" right after the node name \"Pci\", not a blank"},
      {"leading blank", " PciRoot(0x0)", "at 0: expected a node, not a blank"},
      {"missing parenthesis", "PciRoot(0x0)/Pci0x1C,0x4)",
       "at 24: expected a node name and \"(\", or a file path, which starts with \"\\\" or holds no \"(\" or \")\""},
      {"free text that swallows the next node", "Uri(http://a/Pci(0x0,0x0)", "at 25: expected \")\" to end the URI"},
  };
  // Shared by the cases and never created, so its absence after each one shows that nothing was
  // written.
  const std::string File = (Dir / "option.bin").string();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Error = "`" + C.Text + "` " + C.Error + "\n";
    // The faulty text still gets its line, which is empty, and both modes give the same
    // explanation behind different prefixes.
    const ToolRun Encoded = Tool({"--encode", C.Text});
    EXPECT_EQ(Encoded.Status, 1) << C.Name;
    EXPECT_EQ(Encoded.Out, "\n") << C.Name;
    EXPECT_EQ(Encoded.Err, "devpath-text: argument 1: " + Error) << C.Name;
    const ToolRun Made = Tool({"--make-load-option", "--description", "d", "--path", C.Text, "--output", File});
    EXPECT_EQ(Made.Status, 1) << C.Name;
    EXPECT_EQ(Made.Err, "devpath-text: --path 1: " + Error) << C.Name;
    EXPECT_FALSE(fs::exists(File)) << C.Name;
  }
}

// The converter's text of a path is exact, but some texts read back as other
// nodes than the path's own: JSON marks such a path, in every mode that
// shows one, and leaves the others unmarked.
TEST_F(DevpathTextTool, JsonMarksPathsWhoseTextReadsAsOtherNodes) {
  // A single file path node whose name looks like two PCI nodes. Its text equals that of Plain
  // below, so the text alone cannot tell the two paths apart.
  const Bytes Forged = Path({PciRoot(0), FilePath(u"Pci(0x1C,0x4)/Pci(0x0,0x0)")});
  // Nodes count from 0, so 1 is the file path after PciRoot, and its text starts at character 13.
  // This one object is expected from three modes.
  const nlohmann::json Mark = {
      {"node", 1}, {"position", 13}, {"message", "its text reads as 2 nodes, \"Pci(0x1C,0x4)\", \"Pci(0x0,0x0)\""}};
  const Bytes Plain = Path({PciRoot(0), Pci(0x1C, 4), Pci(0, 0)});
  const EFI_GUID FlowControl = GuidFromText("37499A9D-542F-4C89-A026-35DA142094E4");
  // This node turns into no text at all with the value 3, so the path reads "PciRoot(0x0)/". Read
  // back, that text would lack a node, hence the mark.
  const Bytes Silent = Path({PciRoot(0), Node(0x03, 0x0A, Body().Guid(FlowControl).U32(3))});
  const std::string Option = Write("option.bin", LoadOption(1, u"Linux", Concat({Plain, Forged})));
  Write("vars/Boot0001" + GlobalGuid, Efivarfs(LoadOption(1, u"Linux", Forged)));

  // The result's name hides the Hex function in this test, so the calls are qualified.
  const ToolRun Hex =
      Tool({"--json", ::devpathtest::Hex(Forged), ::devpathtest::Hex(Plain), ::devpathtest::Hex(Silent)});
  EXPECT_EQ(Hex.Status, 0) << "the text is exact: nothing is malformed";
  const nlohmann::json H = nlohmann::json::parse(Hex.Out);
  EXPECT_EQ(H["paths"][0]["text"], "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)");
  EXPECT_EQ(H["paths"][0]["ambiguous"], Mark);
  EXPECT_EQ(H["paths"][1]["ambiguous"], nullptr);
  EXPECT_EQ(H["paths"][2]["text"], "PciRoot(0x0)/");
  EXPECT_EQ(H["paths"][2]["ambiguous"]["node"], 1);

  const nlohmann::json L = nlohmann::json::parse(Tool({"--json", "--load-option", Option}).Out);
  // The mark belongs to a single path: the first path of the same option has the same nodes as its
  // text and stays unmarked.
  EXPECT_EQ(L["load_option"]["paths"][0]["ambiguous"], nullptr);
  EXPECT_EQ(L["load_option"]["paths"][1]["ambiguous"], Mark);

  const nlohmann::json E = nlohmann::json::parse(Tool({"--json", "--efivars", (Dir / "vars").string()}).Out);
  EXPECT_EQ(E["efivars"]["sections"]["boot"]["entries"][0]["paths"][0]["ambiguous"], Mark);

  // A text that fails to parse has no nodes to compare, so it is left unmarked as well.
  const nlohmann::json X = nlohmann::json::parse(Tool({"--json", "--encode", "PciRoot(0x0)", "Pci(0x1C,"}).Out);
  EXPECT_EQ(X["paths"][0]["ambiguous"], nullptr) << "a text that reads is what it reads as";
  EXPECT_EQ(X["paths"][1]["ambiguous"], nullptr);

  // The text output is the converter's, unchanged.
  EXPECT_EQ(Tool({::devpathtest::Hex(Forged)}).Out, "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)\n");
}

// Three functions get the same bytes. EscapeBytes makes them fit to show in a terminal, ValidUtf8
// changes only what is not UTF-8, and XmlText escapes only what XML 1.0 cannot hold. The override
// character shows the difference: escaped in the first, unchanged in the other two.
TEST(DevpathTextEscape, ByteStrings) {
  // The bidirectional characters are what these cases are about: the
  // check that flags them in any string literal is off for these two lines.
  // U+202E; U+2066, U+2069, U+200F, U+061C.
  const std::string Rlo = "\xe2\x80\xae";                                       // NOLINT(misc-misleading-bidirectional)
  const std::string Isolates = "\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c";  // NOLINT(misc-misleading-bidirectional)
  const std::string LineSeparator = "\xe2\x80\xa8";
  // U+202F comes right after U+202E, and U+2065 right before U+2066, so a range drawn one too wide
  // would escape them and fail.
  const std::string Neighbours = "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x80\x8d";  // U+2029 U+202F U+2065 U+200D
  // Invalid input is handled byte by byte: the cut sequence E2 82 gives two escapes or two U+FFFD,
  // not one. A backslash is left alone, so the escaped form is for reading and cannot be turned
  // back with certainty. Strings with a NUL are built with a length, as the literal would
  // otherwise end there.
  const struct {
    const char* Name;
    std::string In;
    std::string Text;  // EscapeBytes
    std::string Json;  // ValidUtf8
    std::string Xml;   // XmlText
  } Cases[] = {
      {"plain", "abc", "abc", "abc", "abc"},
      {"two-byte UTF-8", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      {"largest code point, a noncharacter", "\xf4\x8f\xbf\xbf", "\\u{10ffff}", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"controls", "a\nb\tc\rd\x01\x7f", "a\\nb\\tc\\rd\\x01\\x7f", "a\nb\tc\rd\x01\x7f", "a\nb\tc\rd\\x01\x7f"},
      {"NUL", std::string("a\0b", 3), "a\\x00b", std::string("a\0b", 3), "a\\x00b"},
      {"C1 control", "\xc2\x9b", "\\u{009b}", "\xc2\x9b", "\xc2\x9b"},
      // A right-to-left override would show "fdp.exe" as "exe.pdf"; a line
      // separator starts a line in some terminals.
      {"bidi override", "a" + Rlo + "b", "a\\u{202e}b", "a" + Rlo + "b", "a" + Rlo + "b"},
      {"bidi isolates and marks", Isolates, "\\u{2066}\\u{2069}\\u{200f}\\u{061c}", Isolates, Isolates},
      {"line separator", "a" + LineSeparator + "b", "a\\u{2028}b", "a" + LineSeparator + "b",
       "a" + LineSeparator + "b"},
      {"paragraph separator; its neighbours pass", Neighbours, "\\u{2029}\xe2\x80\xaf\xe2\x81\xa5\xe2\x80\x8d",
       Neighbours, Neighbours},
      {"stray byte", "a\xff", "a\\xff", "a\xef\xbf\xbd", "a\\xff"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "\\xc0\\xaf"},
      {"surrogate in UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\\xf4\\x90\\x80\\x80"},
      {"cut sequence", "\xe2\x82", "\\xe2\\x82", "\xef\xbf\xbd\xef\xbf\xbd", "\\xe2\\x82"},
      {"backslash stays", "\\x41", "\\x41", "\\x41", "\\x41"},
      // XML 1.0 has no place for U+FFFE and U+FFFF; U+FFFD is a character.
      {"noncharacters", "\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\\u{fffe}\\u{ffff}\xef\xbf\xbd",
       "\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\\u{fffe}\\u{ffff}\xef\xbf\xbd"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(devpathtext::EscapeBytes(C.In), C.Text) << C.Name;
    EXPECT_EQ(devpathtext::ValidUtf8(C.In), C.Json) << C.Name;
    EXPECT_EQ(devpathtext::XmlText(C.In), C.Xml) << C.Name;
  }
}

// Works on UTF-16 units: a proper pair becomes one 4-byte UTF-8 character, while a surrogate
// without its partner is escaped by its own value. Order matters, so a low unit before a high one
// counts as two unpaired units. Escapes alone do not set the flag, as the NUL and override cases
// show.
TEST(DevpathTextEscape, Utf16Text) {
  const struct {
    const char* Name;
    std::u16string In;
    std::string Text;
    bool Unpaired;
  } Cases[] = {
      {"plain", u"Windows Boot Manager", "Windows Boot Manager", false},
      {"pair", u"\U0001F600", "\xf0\x9f\x98\x80", false},
      {"NUL and ESC", std::u16string(u"a\0b\x1b", 4), "a\\x00b\\x1b", false},
      {"lone high", std::u16string(1, char16_t(0xDBFF)) + u"x", "\\u{dbff}x", true},
      {"lone low", std::u16string(1, char16_t(0xDC00)), "\\u{dc00}", true},
      {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\\u{dc00}\\u{d800}", true},
      {"C1 and DEL", u"\u0085\u007f", "\\u{0085}\\x7f", false},
      {"right-to-left override", u"Boot\u202Efdp.exe", "Boot\\u{202e}fdp.exe", false},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(devpathtext::EscapeText(C.In), C.Text) << C.Name;
    EXPECT_EQ(devpathtext::HasUnpairedSurrogate(C.In), C.Unpaired) << C.Name;
  }
}

// The tools' pool frees what it is given back and restores the table it
// replaced.
TEST(DevpathTextHostPool, ConversionsLeaveNothingAllocated) {
  // Read before the pool exists, because creating the pool replaces this global table. The inner
  // block ends the pool's life before the last check.
  EFI_BOOT_SERVICES* Before = SavedBootServices;
  {
    devpathparse::HostPool Pool;
    EXPECT_NE(SavedBootServices, Before);
    const Bytes P = Path({PciRoot(0), Pci(0x1C, 0), FilePath(u"\\EFI\\x.efi")});
    const devpathtext::PathResult R = devpathtext::ConvertSinglePath(P);
    EXPECT_EQ(devpathtext::Utf16ToUtf8(R.Text), "PciRoot(0x0)/Pci(0x1C,0x0)/\\EFI\\x.efi");
    // R is still alive here, so the result's text is held outside the pool and outlives the memory
    // the conversion took from it.
    EXPECT_EQ(Pool.Outstanding(), 0u);
    // A request for 0 bytes still returns a pointer and counts as an allocation, so it has to be
    // freed like any other.
    VOID* Buffer = PoolAllocate(0);
    EXPECT_NE(Buffer, nullptr);
    EXPECT_EQ(Pool.Outstanding(), 1u);
    PoolFree(Buffer);
    EXPECT_EQ(Pool.Outstanding(), 0u);
  }
  // Holds only because the pool was destroyed at the end of the block. A table left behind would
  // point into an object that is gone.
  EXPECT_EQ(SavedBootServices, Before);
}

}  // namespace
