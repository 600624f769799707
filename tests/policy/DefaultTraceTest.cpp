// SPDX-License-Identifier: Apache-2.0
// Pins the default scenario's entry and arrival to exactly the calls and
// register accesses the driver must make, in order and no more: the firmware
// calls of the entry, the arrival and the policy, the PCH identification and root-port lookup,
// the NVMe commands, and the GPIO pad drive through its sideband unlock and
// relock. Any extra, missing or reordered access fails this test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/Entry.h"
#include "sim/scenario/Scenario.h"
#include "tests/image/TwoWay.h"

namespace {

TEST(DefaultScenarioTrace, ArrivalMakesExactlyTheseAccesses) {
  const sim::ScenarioResult R = image_test::RunScenarioBothWays(sim::DefaultScenario(), &PortPolicyEntry);
  std::vector<std::string> Road;
  bool Arrived = false;
  for (const sim::TraceEntry& E : R.Trace.Entries()) {
    Arrived |= E.Kind == sim::TraceKind::Note && E.Name == "start-image";
    if (Arrived) Road.push_back(sim::Trace::Render(E));
  }
  // clang-format off
  const std::vector<std::string> Expected = {
      // The entry: registration, then the controllers already present (none
      // here: the pass-thru comes later), then its own signal.
      "--    start-image TPL_APPLICATION",
      "call  CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, null -> event#1) = Success",
      "call  RegisterProtocolNotify(NvmePassThru, event#1 -> registration#1) = Success",
      "call  LocateHandle(ByProtocol, NvmePassThru, null, 128) = Not Found",
      "call  SignalEvent(event#1) = Success",
      "--    notify event#1 at TPL_CALLBACK",
      "call  LocateHandle(ByRegisterNotify, null, registration#1, 8) = Not Found",
      "--    image-returned Success",
      // The NVMe driver installs the pass-thru instance; the arrival runs.
      "--    install NvmePassThru for nvme0 (after-start)",
      "--    install handle#2, NvmePassThru",
      "--    notify event#1 at TPL_CALLBACK",
      "call  LocateHandle(ByRegisterNotify, null, registration#1, 8 -> handle#2) = Success",
      "call  HandleProtocol(handle#2, PciIo) = Success",
      "call  GetLocation(PciIo of handle#2 -> 0000:01:00.0) = Success",
      "call  HandleProtocol(handle#2, DevicePath) = Success",
      // Root-port token 440 names root port 1: the PCH series, then the port
      // configuration register of controller 0 (port 0x80) for its function.
      "call  LocateProtocol(ConfigDatabase, null -> handle#1) = Success",
      "call  ReadToken8(440 -> 0x01) = Success",
      "mmio  R16 0xC00F8002 0x4380        PCH 0:1F.0 device id",
      "mmio  R32 0xFD800000 0x00003210    PCIe controller 0x80 port config (root ports 1-4 at 0:1C)",
      // Token 441 is 0: no lookup. Upstream 0:1C.0 matches; the pass-thru
      // interface, Setup, the feature read and the Set Features with save.
      "call  ReadToken8(441 -> 0x00) = Success",
      "call  HandleProtocol(handle#2, NvmePassThru) = Success",
      "call  GetVariable(\"Setup\", SetupVariable, null, 2642 -> 2642 bytes) = Success",
      "nvme  GetFeatures nvme0 opcode 0x0A cdw10 0x000000D8 cdw11 0x00000000 -> dw0 0x00000000 dw3 0x00000000 (sct 0 sc 0x00) = Success",
      "call  PassThru(NvmePassThru of handle#2, namespace 0, opcode 0x0A) = Success",
      "nvme  SetFeatures nvme0 opcode 0x09 cdw10 0x800000D8 cdw11 0x00000001 -> dw0 0x00000001 dw3 0x00000000 (sct 0 sc 0x00) = Success",
      "call  PassThru(NvmePassThru of handle#2, namespace 0, opcode 0x09) = Success",
      // Both pad tokens, then DrivePadOutput of token 443's pad to 1:
      // validation and ownership (group 0, port 0x6E, register 0x020).
      "call  ReadToken32(442 -> 0x08000005) = Success",
      "call  ReadToken32(443 -> 0x08000006) = Success",
      "mmio  R16 0xC00F8002 0x4380 x2     PCH 0:1F.0 device id",
      "mmio  R32 0xFD6E0020 0x00000000    GPIO community 0x6E group 0 pad ownership (pads 0-7)",
      "mmio  R16 0xC00F8002 0x4380 x2     PCH 0:1F.0 device id",
      // TX lock register of DW 0 read (bit 6 set: locked), read again for the
      // unlock, which goes out as a sideband lock write (opcode 0x13) with
      // bit 6 cleared through the P2SB interface at 0:1F.1.
      "mmio  R32 0xFD6E0094 0x00000040    GPIO community 0x6E group 0 TX lock DW 0",
      "mmio  R16 0xC00F8002 0x4380 x4     PCH 0:1F.0 device id",
      "mmio  R32 0xFD6E0094 0x00000040    GPIO community 0x6E group 0 TX lock DW 0",
      "mmio  R16 0xC00F9000 0x8086        P2SB vendor id",
      "mmio  R16 0xC00F90D8 0x0000        P2SB sideband status",
      "mmio  W32 0xC00F90D0 0x6E000094    P2SB sideband address",
      "mmio  W32 0xC00F90DC 0x00000000    P2SB sideband extended address",
      "mmio  R16 0xC00F90D8 0x0000        P2SB sideband status",
      "mmio  W16 0xC00F90D8 0x1300        P2SB sideband status",
      "mmio  W16 0xC00F90DA 0xF000        P2SB sideband routing",
      "mmio  W32 0xC00F90D4 0x00000000    P2SB sideband data",
      "mmio  R16 0xC00F90D8 0x1300        P2SB sideband status",
      "mmio  W16 0xC00F90D8 0x1301        P2SB sideband status",
      "sbi   gpio-lock-write port 0x6E offset 0x0094 opcode 0x13 data 0x00000000 response 0 to GPIO community 0x6E group 0 TX lock DW 0",
      "mmio  R16 0xC00F90D8 0x1300        P2SB sideband status",
      // The pad's DW0 written with bit 0 set while the TX lock is lifted.
      "mmio  R32 0xFD6E0660 0x44000200    pad 8:0:6 DW0",
      "mmio  W32 0xFD6E0660 0x44000201    pad 8:0:6 DW0",
      "mmio  R16 0xC00F8002 0x4380 x4     PCH 0:1F.0 device id",
      // The lock set again: read, then a sideband lock write with bit 6.
      "mmio  R32 0xFD6E0094 0x00000000    GPIO community 0x6E group 0 TX lock DW 0",
      "mmio  R16 0xC00F9000 0x8086        P2SB vendor id",
      "mmio  R16 0xC00F90D8 0x1300        P2SB sideband status",
      "mmio  W32 0xC00F90D0 0x6E000094    P2SB sideband address",
      "mmio  W32 0xC00F90DC 0x00000000    P2SB sideband extended address",
      "mmio  R16 0xC00F90D8 0x1300        P2SB sideband status",
      "mmio  W16 0xC00F90D8 0x1300        P2SB sideband status",
      "mmio  W16 0xC00F90DA 0xF000        P2SB sideband routing",
      "mmio  W32 0xC00F90D4 0x00000040    P2SB sideband data",
      "mmio  R16 0xC00F90D8 0x1300        P2SB sideband status",
      "mmio  W16 0xC00F90D8 0x1301        P2SB sideband status",
      "sbi   gpio-lock-write port 0x6E offset 0x0094 opcode 0x13 data 0x00000040 response 0 to GPIO community 0x6E group 0 TX lock DW 0",
      "mmio  R16 0xC00F90D8 0x1300        P2SB sideband status",
      // No further handle is pending.
      "call  LocateHandle(ByRegisterNotify, null, registration#1, 8) = Not Found",
  };
  // clang-format on
  ASSERT_EQ(Road.size(), Expected.size());
  for (size_t i = 0; i < Expected.size(); ++i) EXPECT_EQ(Road[i], Expected[i]) << "entry " << i;
}

// Before the arrival the entry touches no hardware at all.
TEST(DefaultScenarioTrace, EntryTouchesNoRegister) {
  const sim::ScenarioResult R = image_test::RunScenarioBothWays(sim::DefaultScenario(), &PortPolicyEntry);
  for (const sim::TraceEntry& E : R.Trace.Entries()) {
    if (E.Kind == sim::TraceKind::Note && E.Name == "image-returned") break;
    EXPECT_NE(E.Kind, sim::TraceKind::Register) << sim::Trace::Render(E);
  }
}

}  // namespace
