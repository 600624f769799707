// SPDX-License-Identifier: Apache-2.0
// The scenario reader on text: its errors name line and key, device paths
// as text or hex, every part of a scenario read.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/scenario/ScenarioToml.h"

namespace {

// Errors of the loader: each names the place and the key.
TEST(ScenarioFile, ErrorsNameLineAndKey) {
  // A row pairs a scenario text with the beginning of the error it must give. Error is a prefix,
  // so a row may stop where the rest of the message does not matter: the syntax row holds just the
  // place, and the TOML parser's own words after it are left open. A row must not leave Error
  // empty, because an empty prefix matches whatever comes back.
  struct Case {
    const char* Name;
    // In the hex device path rows a node starts with its type, its subtype and a two-byte
    // little-endian length that counts the four header bytes too. `01010600 0000` is therefore one
    // whole node of 6 bytes and the reader goes on at offset 6, while `01010200` claims 2 bytes,
    // less than its own header.
    std::string Text;
    // In the pad rows the packed identifier is spelt out as chipset, group and pad: 0x091F000B is
    // 9:31:11, and 0x08000019 is 8:0:25, one past pad 24, the last of its group.
    std::string Error;
  };
  // Places are line:column counted from 1, and a wrong value is reported where the value starts,
  // not at its key: in `size = "big"` the key and the equals sign take seven characters, hence
  // 2:8. A missing key has no value to point at, so the pad without id is placed at its table
  // header. Some rows rest on defaults: without a size the variable has 2642 bytes, which makes
  // offset 2642 the first one past it.
  const Case Cases[] = {
      {"TOML syntax", "[pch]\ndevice_id = = 3\n", "s.toml:2:13: "},
      {"wrong type", "[setup]\nsize = \"big\"\n", "s.toml:2:8: setup.size: expected an integer"},
      {"out of range", "[tokens]\nroot_port_1 = 256\n",
       "s.toml:2:15: tokens.root_port_1: value 256 out of range 0..255"},
      {"unknown table", "[tokenz]\n", "s.toml:1:1: tokenz: unknown key"},
      {"unknown key in a drive", "[[controller]]\n[controller.drive]\ntimeouts = true\n",
       "s.toml:3:12: controller[0].drive.timeouts: unknown key"},
      {"unknown status", "[[controller]]\n[controller.drive]\npassthru_status = \"EFI_BROKEN\"\n",
       "s.toml:3:19: controller[0].drive.passthru_status: unknown status 'EFI_BROKEN'"},
      {"bad install order", "[[controller]]\ninstall = \"later\"\n",
       "s.toml:2:11: controller[0].install: expected \"before-start\", \"after-start\" or \"batched\""},
      {"bad port pair", "[[controller]]\nports = [[0x1C]]\n",
       "s.toml:2:10: controller[0].ports[0]: expected [device, function]"},
      {"odd hex device path", "[[controller]]\ndevice_path = \"7F FF 0\"\n",
       "s.toml:2:15: controller[0].device_path: odd number of hexadecimal digits"},
      {"device path text cut short", "[[controller]]\ndevice_path = \"PciRoot(0x0)/Pci(0x1C,\"\n",
       "s.toml:2:15: controller[0].device_path: `PciRoot(0x0)/Pci(0x1C,` at 22: expected a function number"},
      {"device path text misspelt", "[[controller]]\ndevice_path = \"PciRoot(0x0)/PCI(0x1C,0x0)\"\n",
       "s.toml:2:15: controller[0].device_path: `PciRoot(0x0)/PCI(0x1C,0x0)` at 13: expected a node name, not \"PCI\""},
      {"pad without id", "[[pad]]\ndw0 = 1\n", "s.toml:1:1: pad[0].id: missing: every [[pad]] needs its GpioPadId"},
      {"expectation for an unknown controller", "[[expect.drive]]\ncontroller = \"nvme9\"\n",
       "s.toml:2:14: expect.drive[0].controller: no controller named 'nvme9'"},
      {"bad command name", "[[controller]]\n[[expect.drive]]\ncontroller = \"nvme0\"\ncommands = [\"Identify\"]\n",
       "s.toml:4:13: expect.drive[0].commands[0]: expected \"GetFeatures\" or \"SetFeatures\""},
      {"Setup byte offset", "[setup]\nbytes = { x = 1 }\n",
       "s.toml:2:15: setup.bytes.x: the key must be a byte offset"},
      {"negative Setup byte offset", "[setup]\nbytes = { \"-1\" = 1 }\n",
       "s.toml:2:18: setup.bytes.-1: the key must be a byte offset"},
      {"Setup byte offset with a space", "[setup]\nbytes = { \" 10\" = 1 }\n",
       "s.toml:2:19: setup.bytes. 10: the key must be a byte offset"},
      {"Setup byte offset with a sign", "[setup]\nbytes = { \"+10\" = 1 }\n",
       "s.toml:2:19: setup.bytes.+10: the key must be a byte offset"},
      {"Setup byte past the variable", "[setup]\nbytes = { \"2642\" = 1 }\n",
       "s.toml:2:20: setup.bytes.2642: byte 2642 lies past the end of the variable (size 2642)"},
      {"Setup byte past a short variable", "[setup]\nsize = 16\nbytes = { \"0x10\" = 1 }\n",
       "s.toml:3:20: setup.bytes.0x10: byte 16 lies past the end of the variable (size 16)"},
      {"feature setting past a short variable", "[setup]\nsize = 100\nfeature_setting = 1\n",
       "s.toml:3:19: setup.feature_setting: byte 2439 lies past the end of the variable (size 100)"},
      {"pad of a group the series lacks", "[pch]\ndevice_id = 0xA080\n[[pad]]\nid = 0x091F000B\n",
       "s.toml:4:6: pad[0].id: 9:31:11 names group 31; a series-2 PCH (device id 0xA080) has groups 0..17"},
      {"pad beyond its group", "[[pad]]\nid = 0x08000019\n",
       "s.toml:2:6: pad[0].id: 8:0:25 names pad 25 of group 0, which has pads 0..24 on a series-1 PCH"},
      {"the same pad twice", "[[pad]]\nid = 0x08000005\n[[pad]]\nid = 0x09000005\n",
       "s.toml:4:6: pad[1].id: 9:0:5 is the same pad (group 0, pad 5) as pad[0] on line 2"},
      {"device path without an end node", "[[controller]]\ndevice_path = \"010106000000\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 6: the path ends without an end node"},
      {"device path node past its bytes", "[[controller]]\ndevice_path = \"0101ffff00\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 0: node type 0x01 subtype 0x01 has length 65535 but "
       "only 5 bytes are left"},
      {"device path node shorter than its header", "[[controller]]\ndevice_path = \"01010200 7fff0400\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 0: node type 0x01 subtype 0x01 has length 2"},
      {"device path cut inside a header", "[[controller]]\ndevice_path = \"01010600 0000 7fff\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 6: 2 bytes left, too few for a node header"},
      {"bytes after the end node", "[[controller]]\ndevice_path = \"7fff0400 00\"\n",
       "s.toml:2:15: controller[0].device_path: byte offset 4: 1 bytes after the end node"},
      {"misspelt service", "[[fail_call]]\nservice = \"GetVariabel\"\n",
       "s.toml:2:11: fail_call[0].service: the simulated firmware has no service 'GetVariabel'; did you mean "
       "'GetVariable'?"},
      {"service without a status", "[[fail_call]]\nservice = \"ReadToken8\"\n",
       "s.toml:2:11: fail_call[0].service: ReadToken8 returns no status, so it cannot be made to fail"},
      {"call number 0", "[[fail_call]]\nservice = \"GetVariable\"\ncall = 0\n",
       "s.toml:3:8: fail_call[0].call: value 0 out of range 1.."},
      {"the same call failed twice",
       "[[fail_call]]\nservice = \"PassThru\"\ncall = 2\n[[fail_call]]\nservice = \"PassThru\"\ncall = 2\n",
       "s.toml:6:8: fail_call[1].call: call 2 of PassThru is already failed by fail_call[0]"},
      {"empty text", "", "s.toml: holds no scenario"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh error for each row, so that text left by the row before cannot satisfy this one.
    sim::ScenarioError Error;
    EXPECT_FALSE(sim::ParseScenario(C.Text, "s.toml", &Error));
    // Cuts the message to the length of the expected prefix. A message shorter than that is
    // compared whole and so fails, and the full text is printed with the failure.
    EXPECT_EQ(Error.Text().substr(0, C.Error.size()), C.Error) << Error.Text();
  }
}

// The hex form holds the complete path, end node included, while the text form leaves the end node
// to the reader. Both must come out as the same bytes.
TEST(ScenarioFile, DevicePathsInTextAndInHexGiveTheSameBytes) {
  // Spaces between hex digits carry no meaning: the second group stops in the middle of the PCI
  // node, and `1D` completes it. That node stores the function before the device, so Pci(0x1D,0x1)
  // ends in 01 1D.
  const std::string Hex = "[[controller]]\ndevice_path = \"02010C00D041030A00000000 0101060001 1D 7FFF0400\"\n";
  const std::string Text = "[[controller]]\ndevice_path = \"PciRoot(0x0)/Pci(0x1D,0x1)\"\n";
  sim::ScenarioError Error;
  const auto FromHex = sim::ParseScenario(Hex, "hex.toml", &Error);
  // Stops here on a failed parse, since the lines below dereference the result.
  ASSERT_TRUE(FromHex) << Error.Text();
  const auto FromText = sim::ParseScenario(Text, "text.toml", &Error);
  ASSERT_TRUE(FromText) << Error.Text();
  EXPECT_EQ(FromText->Controllers[0].DevicePathBytes(), FromHex->Controllers[0].DevicePathBytes());
  // Pins the length as well, because two equally wrong paths would still compare equal: 12 bytes
  // for PciRoot, 6 for the PCI node and 4 for the end node.
  EXPECT_EQ(FromText->Controllers[0].DevicePathBytes().size(), 12u + 6 + 4);
}

// One text sets keys in each table, and the checks then follow them into the fields of the parsed
// scenario. A new key of the format needs a line in the text and a check below it.
TEST(ScenarioFile, ReadsEveryPart) {
  const std::string Text = R"(
name = "all"
[pch]
device_id = 0xA080
port_config = [1, 2]
[pch.sideband]
busy_after_start = 3
fail_messages = [2, 4]
fail_status = 2
[tokens]
database = false
root_port_2 = 7
[setup]
size = 2500
feature_setting = 2
bytes = { "0x10" = 9 }
[[pad]]
id = 0x09000005
host_owned = false
ownership = 2
config_lock = true
[[controller]]
name = "a"
device = 3
function = 1
ports = [[6, 0], [0, 0]]
install = "batched"
pci_io = false
[controller.drive]
current = 5
timeout = true
fault_on = "set"
passthru_status = 5
[[fail_call]]
service = "GetVariable"
call = 2
status = "EFI_NOT_FOUND"
)";
  sim::ScenarioError Error;
  auto S = sim::ParseScenario(Text, "all.toml", &Error);
  ASSERT_TRUE(S) << Error.Text();
  EXPECT_EQ(S->Name, "all");
  EXPECT_EQ(S->PchDeviceId, 0xA080);
  // The list is keyed by position, so [1, 2] becomes port 0 with 1 and port 1 with 2.
  EXPECT_EQ(S->PortConfig, (std::map<unsigned, uint32_t>{{0, 1}, {1, 2}}));
  EXPECT_EQ(S->Sideband.BusyAfterStart, 3u);
  // The single fail_status is stored with each listed message number: messages 2 and 4 both get
  // status 2.
  EXPECT_EQ(S->Sideband.FailMessages, (std::map<uint64_t, uint8_t>{{2, 2}, {4, 2}}));
  EXPECT_FALSE(S->ConfigDatabase);
  EXPECT_EQ(S->Tokens, (std::map<UINTN, UINT64>{{sim::contract::TokenRootPort2, 7}}));
  EXPECT_EQ(S->Setup.Size, 2500u);
  // feature_setting is a named way to set one byte, so it lands in the same map as the bytes
  // table, at its fixed offset. The quoted key "0x10" is read as hexadecimal, and size 2500 leaves
  // room for offset 2439.
  EXPECT_EQ(S->Setup.Bytes, (std::map<size_t, uint8_t>{{0x10, 9}, {sim::contract::SetupFeatureOffset, 2}}));
  ASSERT_EQ(S->Pads.size(), 1u);
  EXPECT_FALSE(S->Pads[0].State.HostOwned);
  EXPECT_EQ(S->Pads[0].State.Ownership, 2);
  EXPECT_TRUE(S->Pads[0].State.ConfigLock);
  ASSERT_EQ(S->Controllers.size(), 1u);
  const sim::ScenarioController& C = S->Controllers[0];
  EXPECT_EQ(C.Location.Device, 3u);
  EXPECT_EQ(C.Location.Function, 1u);
  EXPECT_EQ(C.Installed, sim::Arrival::Batched);
  EXPECT_FALSE(C.WithPciIo);
  EXPECT_EQ(C.Drive.Current, 5u);
  // The text gives no saved value; it follows current.
  EXPECT_EQ(C.Drive.Saved, 5u);
  EXPECT_TRUE(C.Drive.TimesOut);
  EXPECT_EQ(C.Drive.FaultOn, sim::NvmeFaultTarget::SetFeatures);
  // A status may be written as a number, as here, or by name, as in the fail_call table, where
  // EFI_NOT_FOUND is used.
  EXPECT_EQ(C.Drive.PassThruStatus, 5u);
  const std::vector<uint8_t> Path = C.DevicePathBytes();
  // PciRoot, Pci(6,0), Pci(0,0), then the controller's own Pci(3,1), End.
  ASSERT_EQ(Path.size(), 12u + 3 * 6 + 4);
  // Offset 28 is the 12 bytes of PciRoot, two port nodes of 6 bytes each and the 4-byte header of
  // the last node. Function and device differ (1 and 3), so a swap of the two would show.
  EXPECT_EQ(Path[12 + 12 + 4], 1u);  // function of the last PCI node
  EXPECT_EQ(Path[12 + 12 + 5], 3u);  // its device
  ASSERT_EQ(S->FailedCalls.size(), 1u);
  EXPECT_EQ(S->FailedCalls[0].Service, "GetVariable");
  EXPECT_EQ(S->FailedCalls[0].Call, 2u);
  EXPECT_EQ(S->FailedCalls[0].Status, EFI_NOT_FOUND);
}

}  // namespace
