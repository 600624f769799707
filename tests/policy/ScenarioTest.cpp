// SPDX-License-Identifier: Apache-2.0
// Whole platforms: the driver started in the simulated firmware with the PCH
// model and NVMe drives, checked by the end state (feature values, pad DW0
// and locks) and by the ordered road of NVMe commands and sideband messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "policy/Entry.h"
#include "sim/scenario/Scenario.h"
#include "tests/image/TwoWay.h"

namespace {

using namespace sim::contract;

// A pad token carries the series in its top byte and the pad number in its low bits: the checker
// prints 0x08000006 as 8:0:6, and 0x09000006 is the pad with the same number on series 2.
constexpr uint32_t ClearPad1 = 0x08000005;  // series 1, group 0 (port 0x6E), pad 5
constexpr uint32_t SetPad1 = 0x08000006;
constexpr uint32_t ClearPad2 = 0x09000005;  // series 2, group 0 (port 0x6E), pad 5
constexpr uint32_t SetPad2 = 0x09000006;
// Bit 0 of DW0 is the output level, so OutputLow | 1 gives 0x44000201, the same pad driven high.
constexpr uint32_t OutputLow = 0x44000200;

// Series 1 or 2; token 440 names root port 1 (0:1C.0), token 441 root port 10
// (0:1D.1); Setup asks for feature 1 and pad level 1; both pads host-owned and
// low, the set pad TX-locked; one drive (feature 0) below 0:1C.0, its
// pass-thru installed after the start. The drive fills the completion fields
// beside the status (command identifiers, phase tag) and the sideband
// interface sets status bits above its response field, as hardware does.
sim::Scenario Platform(int Series = 1) {
  sim::Scenario S;
  S.Name = "platform";
  S.Sideband.StatusBitsAboveResponse = 0xF;
  S.PchDeviceId = Series == 1 ? sim::PchModel::Series1DeviceId : sim::PchModel::Series2DeviceId;
  // The two values alternate, so each pair of entries runs through the digits 0 to 7 once. The
  // cases rely on root port 10 being 0:1D.1 under this assignment.
  for (unsigned C = 0; C < 6; ++C) S.PortConfig[C] = C % 2 == 0 ? 0x3210 : 0x7654;
  const uint32_t Clear = Series == 1 ? ClearPad1 : ClearPad2;
  const uint32_t Set = Series == 1 ? SetPad1 : SetPad2;
  // Cases override single tokens by key. A token set to 0 counts as not configured.
  S.Tokens = {{TokenRootPort1, 1}, {TokenRootPort2, 10}, {TokenClearPad, Clear}, {TokenSetPad, Set}};
  S.Setup.Bytes = {{SetupFeatureOffset, 1}, {SetupPadLevelOffset, 1}};
  // One P serves for both pads: push_back copies it, so the second pad inherits DW0 and host
  // ownership and differs only in number and TX lock. The order matters, since cases reach the set
  // pad as Pads[1].
  sim::ScenarioPad P;
  P.Pad = Clear;
  P.State.Dw0 = OutputLow;
  P.State.HostOwned = true;
  S.Pads.push_back(P);
  P.Pad = Set;
  P.State.TxLock = true;
  S.Pads.push_back(P);
  sim::ScenarioController C;
  C.Name = "nvme0";
  C.Location = sim::PciLocation{0, 1, 0, 0};
  // The ports above the drive, from the root bus down, as device and function. Cases replace this
  // list to move the drive below another port.
  C.Ports = {{0x1C, 0}};
  C.Drive.VariedCompletions = true;
  S.Controllers.push_back(C);
  return S;
}

// Returns a reference into S, so that a case changes the scenario itself. At least one controller
// must be in the list, and the reference must not be kept across an assignment to S or a change to
// the list's length.
sim::ScenarioController& Drive0(sim::Scenario& S) { return S.Controllers[0]; }

// The road: NVMe commands and sideband messages in order, compactly, from
// the entries' fields.
std::string Message(const sim::SidebandMessage& M) {
  // The success flag of a message is left out of the text; a failed message is told apart by its
  // nonzero response alone.
  return "port " + sim::Hex(M.Port, 2) + " offset " + sim::Hex(M.Offset, 4) + " opcode " + sim::Hex(M.Opcode, 2) +
         " data " + sim::Hex(M.Data, 8) + " response " + std::to_string(M.Response);
}

// Keeps the trace order but drops every other kind of entry, so a pad write between unlock and
// relock does not show here; the end state has to prove it.
std::vector<std::string> Road(const sim::ScenarioResult& R) {
  std::vector<std::string> Out;
  for (const sim::TraceEntry& E : R.Trace.Entries()) {
    if (E.Kind == sim::TraceKind::Nvme) {
      std::string Text = E.Name + " " + E.Nvme.Drive;
      // The value sent is part of the step, so setting 1 and setting 0 compare as different roads.
      if (E.Name == "SetFeatures") Text += " " + std::to_string(E.Nvme.Cdw11);
      // This is the status of the pass-thru call. When the drive itself refuses a command that was
      // delivered, the text carries no status, and only the drive's values reveal the refusal.
      if (E.Status != EFI_SUCCESS) Text += " " + sim::StatusName(E.Status);
      Out.push_back(Text);
    } else if (E.Kind == sim::TraceKind::Sideband) {
      Out.push_back(Message(E.Sideband));
    }
  }
  return Out;
}

// Data 0x00 opens the TX locks and 0x40 closes the set pad's again: 0x40 is bit 6, and the set pad
// is number 6. Any nonzero response also marks the message as failed.
std::string LockWrite(uint16_t Offset, uint32_t Data, uint8_t Response = 0) {
  return Message(sim::SidebandMessage{0x6E, Offset, 0x13, Data, Response, Response == 0});
}

// Change receives a fresh Platform() and must fill in S.Expect as well as the altered settings.
// Road is compared in full, so an empty list means that neither a drive command nor a sideband
// message may occur.
struct Case {
  const char* Name;
  std::function<void(sim::Scenario&)> Change;  // the platform and its expectations
  std::vector<std::string> Road;
};

// The end state every case checks: the pads' DW0 and locks, the drive.
sim::PadExpectation PadIs(uint32_t Pad, uint32_t Dw0, bool TxLock) {
  // The level is left open because bit 0 of DW0 already fixes it. Each pad is also expected to
  // have its config lock off.
  return sim::PadExpectation{Pad, std::nullopt, Dw0, TxLock, false};
}
// Current is given twice, for the drive's current and saved value, so a feature that was set
// without being saved fails the check. Cases that start from another value must therefore preset
// both.
sim::DriveExpectation DriveIs(const std::string& Name, std::vector<std::string> Commands, uint32_t Current) {
  return sim::DriveExpectation{Name, std::move(Commands), Current, Current};
}
// These lists have namespace scope so that the captureless lambdas in the case table can use them.
const std::vector<std::string> GetSet = {"GetFeatures", "SetFeatures"};
const std::vector<std::string> GetOnly = {"GetFeatures"};
const std::vector<std::string> None = {};

// Untouched pads of series 1.
void PadsUntouched(sim::Scenario& S) {
  S.Expect.Pads = {PadIs(ClearPad1, OutputLow, false), PadIs(SetPad1, OutputLow, true)};
}
// The set pad driven high through its TX lock, the clear pad untouched.
void SetPadHigh(sim::Scenario& S) {
  S.Expect.Pads = {PadIs(ClearPad1, OutputLow, false), PadIs(SetPad1, OutputLow | 1, true)};
}
// The messages around one write to the locked set pad of series 1: unlock, then relock. The driver
// sends the pair even when the pad already has the wanted level, as the batched test below shows.
const std::vector<std::string> TxLockedDrive = {LockWrite(0x94, 0x00), LockWrite(0x94, 0x40)};

TEST(ScenarioTest, Platforms) {
  const std::string Get = "GetFeatures nvme0";
  const std::string Set1 = "SetFeatures nvme0 1";
  const std::string Set0 = "SetFeatures nvme0 0";
  const Case Cases[] = {
      {"below the port the first root-port token names: feature set, locked pad driven",
       [](sim::Scenario& S) {
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         SetPadHigh(S);
       },
       {Get, Set1, TxLockedDrive[0], TxLockedDrive[1]}},
      {"feature already in line: no Set Features, pad still driven",
       [](sim::Scenario& S) {
         // In 0x81 bit 0 is already 1, so nothing needs to be sent, and the other set bit has to
         // survive. The pad does not depend on a Set Features having been issued.
         Drive0(S).Drive.Current = Drive0(S).Drive.Saved = 0x81;
         S.Expect.Drives = {DriveIs("nvme0", GetOnly, 0x81)};
         SetPadHigh(S);
       },
       {Get, TxLockedDrive[0], TxLockedDrive[1]}},
      {"FeatureSetting 0 clears the bit and drives the clear pad high",
       [](sim::Scenario& S) {
         S.Setup.Bytes[SetupFeatureOffset] = 0;
         S.Setup.Bytes[SetupPadLevelOffset] = 0;  // ignored with FeatureSetting 0
         // Starting from 1 makes the clearing visible as a command; from 0 the feature would
         // already be in line. The clear pad has no TX lock, hence no sideband messages in the
         // road.
         Drive0(S).Drive.Current = Drive0(S).Drive.Saved = 1;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 0)};
         S.Expect.Pads = {PadIs(ClearPad1, OutputLow | 1, false), PadIs(SetPad1, OutputLow, true)};
       },
       {Get, Set0}},
      {"PadLevelSetting 0 drives the set pad low",
       [](sim::Scenario& S) {
         S.Setup.Bytes[SetupPadLevelOffset] = 0;
         // The pad starts high, because a pad that began low would look the same whether it was
         // driven or not.
         S.Pads[1].State.Dw0 = OutputLow | 1;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         S.Expect.Pads = {PadIs(ClearPad1, OutputLow, false), PadIs(SetPad1, OutputLow, true)};
       },
       {Get, Set1, TxLockedDrive[0], TxLockedDrive[1]}},
      {"FeatureSetting 2 clears the bit, fails the echo and drives no pad",
       [](sim::Scenario& S) {
         S.Setup.Bytes[SetupFeatureOffset] = 2;
         // The drive is sent 0 and ends at 0, which does not match a setting of 2, so the step to
         // the pads is never reached.
         Drive0(S).Drive.Current = Drive0(S).Drive.Saved = 1;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 0)};
         PadsUntouched(S);
       },
       {Get, Set0}},
      {"below the port the second root-port token names (0:1D.1)",
       [](sim::Scenario& S) {
         Drive0(S).Ports = {{0x1D, 1}};
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         SetPadHigh(S);
       },
       {Get, Set1, TxLockedDrive[0], TxLockedDrive[1]}},
      {"below device 6 function 0 with both root-port tokens 0",
       [](sim::Scenario& S) {
         // Device 6 function 0 is accepted without any token, so clearing both shows that the
         // match does not come from them.
         S.Tokens[TokenRootPort1] = S.Tokens[TokenRootPort2] = 0;
         Drive0(S).Ports = {{6, 0}};
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         SetPadHigh(S);
       },
       {Get, Set1, TxLockedDrive[0], TxLockedDrive[1]}},
      {"below device 6 function 1: not one of the driver's",
       [](sim::Scenario& S) {
         Drive0(S).Ports = {{6, 1}};
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"below a root port no token names (0:1C.1)",
       [](sim::Scenario& S) {
         // Same device as root port 1 but another function: both numbers have to match.
         Drive0(S).Ports = {{0x1C, 1}};
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"root-port number beyond the PCH: that token names no port",
       [](sim::Scenario& S) {
         // The other token still names 0:1D.1, so with this one void nothing covers the drive
         // below 0:1C.0.
         S.Tokens[TokenRootPort1] = 25;
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"root-port number beyond the PCH does not hide the other token",
       [](sim::Scenario& S) {
         S.Tokens[TokenRootPort1] = 25;
         // The second token now names the drive's port, so giving up after the first bad token
         // would leave the drive untouched.
         S.Tokens[TokenRootPort2] = 1;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         SetPadHigh(S);
       },
       {Get, Set1, TxLockedDrive[0], TxLockedDrive[1]}},
      {"behind a switch below a port a root-port token names",
       [](sim::Scenario& S) {
         Drive0(S).Location = sim::PciLocation{0, 3, 0, 0};
         // Root port 1C.0, upstream port 0.0, downstream port 1.0, then the controller, itself
         // 0.0. The first node numbered 0.0 is the upstream port, and the node before it, 1C.0, is
         // the one compared with the tokens.
         Drive0(S).Ports = {{0x1C, 0}, {0, 0}, {1, 0}};
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         SetPadHigh(S);
       },
       {Get, Set1, TxLockedDrive[0], TxLockedDrive[1]}},
      {"behind a switch: the first node with the controller's numbers decides",
       [](sim::Scenario& S) {
         // The switch's downstream port is 6.0, but its upstream port (0.0)
         // carries the controller's numbers first: 0:1B.0 is taken.
         Drive0(S).Ports = {{0x1B, 0}, {0, 0}, {6, 0}};
         // Port 6.0 would have been accepted, so taking the node directly above the controller
         // would show up here as drive commands.
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"directly on the root bus",
       [](sim::Scenario& S) {
         Drive0(S).Ports = {};
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"only one pad token configured: feature set, no pad driven",
       [](sim::Scenario& S) {
         // The missing token belongs to the pad this setting would not drive anyway; still the set
         // pad stays low, so both tokens are required.
         S.Tokens[TokenClearPad] = 0;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         PadsUntouched(S);
       },
       {Get, Set1}},
      {"no Setup variable",
       [](sim::Scenario& S) {
         S.Setup.Present = false;
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"Setup larger than 2642 bytes",
       [](sim::Scenario& S) {
         // One byte above the limit is enough to leave the drive without even a Get Features.
         S.Setup.Size = sim::contract::SetupSize + 1;
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"Setup of 2439 bytes holds no FeatureSetting: treated as missing",
       [](sim::Scenario& S) {
         // The size equals the offset of the byte: offsets 0 to 2438 are present and 2439, where
         // FeatureSetting lies, is just missing. One byte more, as in the next case, includes it.
         S.Setup.Size = SetupFeatureOffset;
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"Setup of 2440 bytes is enough",
       [](sim::Scenario& S) {
         S.Setup.Size = SetupFeatureOffset + 1;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         SetPadHigh(S);
       },
       {Get, Set1, TxLockedDrive[0], TxLockedDrive[1]}},
      {"GetVariable fails",
       [](sim::Scenario& S) {
         S.FailedCalls = {sim::FailedCall{"GetVariable", 1, EFI_DEVICE_ERROR}};
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"no configuration database: only device 6 function 0 counts, no pad",
       [](sim::Scenario& S) {
         S.ConfigDatabase = false;
         // Without the database no token can be read, so the drive is moved to the one port that
         // needs none. The pad tokens are gone too, which leaves the pads alone.
         Drive0(S).Ports = {{6, 0}};
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         PadsUntouched(S);
       },
       {Get, Set1}},
      {"drive times out on Get Features",
       [](sim::Scenario& S) {
         Drive0(S).Drive.TimesOut = true;
         S.Expect.Drives = {DriveIs("nvme0", GetOnly, 0)};
         PadsUntouched(S);
       },
       {"GetFeatures nvme0 Time out"}},
      {"drive times out on Set Features",
       [](sim::Scenario& S) {
         Drive0(S).Drive.TimesOut = true;
         // Without FaultOn the timeout hits Get Features, as in the case before. Here the read
         // succeeds and the write fails, so the drive keeps 0 and no pad follows.
         Drive0(S).Drive.FaultOn = sim::NvmeFaultTarget::SetFeatures;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 0)};
         PadsUntouched(S);
       },
       {Get, "SetFeatures nvme0 1 Time out"}},
      {"PassThru fails with a device error",
       [](sim::Scenario& S) {
         Drive0(S).Drive.PassThruStatus = EFI_DEVICE_ERROR;
         S.Expect.Drives = {DriveIs("nvme0", GetOnly, 0)};
         PadsUntouched(S);
       },
       {"GetFeatures nvme0 Device Error"}},
      {"drive does not echo the new value: set, but no pad",
       [](sim::Scenario& S) {
         // The drive does store 1, but its completion does not report it. The driver goes by the
         // echo, so the pads stay as they are.
         Drive0(S).Drive.OmitsValue = true;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         PadsUntouched(S);
       },
       {Get, Set1}},
      {"drive cannot save the feature",
       [](sim::Scenario& S) {
         // The pass-thru call succeeds while the drive keeps its old value, so the road looks like
         // a normal set and only the expected 0 tells the difference.
         Drive0(S).Drive.Saveable = false;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 0)};
         PadsUntouched(S);
       },
       {Get, Set1}},
      {"drive without the feature: Get's DW0 0 is taken, Set is refused",
       [](sim::Scenario& S) {
         Drive0(S).Drive.Supported = false;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 0)};
         PadsUntouched(S);
       },
       {Get, Set1}},
      {"sideband failure on the relock: pad driven, TX lock left open",
       [](sim::Scenario& S) {
         // Message 2 is answered with response 1. The pad was written between the two messages and
         // is high, but the lock opened by message 1 stays open.
         S.Sideband.FailMessages = {{2, 1}};
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         S.Expect.Pads = {PadIs(ClearPad1, OutputLow, false), PadIs(SetPad1, OutputLow | 1, false)};
       },
       {Get, Set1, TxLockedDrive[0], LockWrite(0x94, 0x40, 1)}},
      {"sideband failure on the unlock: the locked pad keeps its level, relock still sent",
       [](sim::Scenario& S) {
         // With the unlock refused, the lock holds and the pad write has no effect. The relock is
         // sent regardless, so a failed unlock must not end the sequence early.
         S.Sideband.FailMessages = {{1, 1}};
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         S.Expect.Pads = {PadIs(ClearPad1, OutputLow, false), PadIs(SetPad1, OutputLow, true)};
       },
       {Get, Set1, LockWrite(0x94, 0x00, 1), LockWrite(0x94, 0x40)}},
      {"pad owned by another agent is not driven",
       [](sim::Scenario& S) {
         S.Pads[1].State.Ownership = 1;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         PadsUntouched(S);
       },
       {Get, Set1}},
      {"unlocked pad: no sideband message",
       [](sim::Scenario& S) {
         S.Pads[1].State.TxLock = false;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         S.Expect.Pads = {PadIs(ClearPad1, OutputLow, false), PadIs(SetPad1, OutputLow | 1, false)};
       },
       {Get, Set1}},
      {"handle without PCI I/O is never looked at",
       [](sim::Scenario& S) {
         Drive0(S).WithPciIo = false;
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         PadsUntouched(S);
       },
       {}},
      {"installed before the driver started: the entry treats it as an arrival",
       [](sim::Scenario& S) {
         Drive0(S).Installed = sim::Arrival::BeforeStart;
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         SetPadHigh(S);
       },
       {Get, Set1, TxLockedDrive[0], TxLockedDrive[1]}},
      {"series 2: the same road on its own pads",
       [](sim::Scenario& S) {
         // This replaces the whole scenario, so it has to come before the expectations are set;
         // any set earlier would be lost.
         S = Platform(2);
         S.Expect.Drives = {DriveIs("nvme0", GetSet, 1)};
         S.Expect.Pads = {PadIs(ClearPad2, OutputLow, false), PadIs(SetPad2, OutputLow | 1, true)};
       },
       {Get, Set1, LockWrite(0x84, 0x00), LockWrite(0x84, 0x40)}},
      {"series 2: root port 13 does not exist",
       [](sim::Scenario& S) {
         S = Platform(2);
         // The limit depends on the series: 13 is already beyond the last port here. The second
         // token still names port 10, which is not above this drive.
         S.Tokens[TokenRootPort1] = 13;
         S.Expect.Drives = {DriveIs("nvme0", None, 0)};
         S.Expect.Pads = {PadIs(ClearPad2, OutputLow, false), PadIs(SetPad2, OutputLow, true)};
       },
       {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Built anew for each case, so no change carries over to the next one.
    sim::Scenario S = Platform();
    C.Change(S);
    const sim::ScenarioResult R = image_test::RunScenarioBothWays(S, &PortPolicyEntry);
    EXPECT_EQ(R.EntryStatus, EFI_SUCCESS);
    EXPECT_EQ(Road(R), C.Road);
    // Each difference becomes a failure of its own, so one run shows all that is wrong with a
    // case.
    for (const std::string& D : sim::CheckExpectations(S, R)) ADD_FAILURE() << D;
    EXPECT_TRUE(R.PoolProblems.empty());
  }
}

// Several controllers whose pass-thru instances arrive before the
// notification gets to run: each is treated once, in installation order.
TEST(ScenarioTest, SeveralControllersArrivingTogether) {
  sim::Scenario S = Platform();
  S.Controllers[0].Installed = sim::Arrival::Batched;
  // Copied after Installed was set, so all three controllers arrive in the same batch and share
  // the drive settings.
  sim::ScenarioController Second = S.Controllers[0];
  Second.Name = "nvme1";
  Second.Location = sim::PciLocation{0, 2, 0, 0};
  Second.Ports = {{0x1D, 1}};
  // The feature is already in line on this drive, so it gets no Set Features, yet it still leads
  // to another unlock and relock of the set pad.
  Second.Drive.Current = Second.Drive.Saved = 1;
  sim::ScenarioController Elsewhere = S.Controllers[0];
  Elsewhere.Name = "nvme2";
  Elsewhere.Location = sim::PciLocation{0, 4, 0, 0};
  Elsewhere.Ports = {{0x1B, 0}};
  S.Controllers.push_back(Second);
  S.Controllers.push_back(Elsewhere);
  S.Expect.Drives = {DriveIs("nvme0", GetSet, 1), DriveIs("nvme1", GetOnly, 1), DriveIs("nvme2", None, 0)};
  S.Expect.Pads = {PadIs(ClearPad1, OutputLow, false), PadIs(SetPad1, OutputLow | 1, true)};

  const sim::ScenarioResult R = image_test::RunScenarioBothWays(S, &PortPolicyEntry);
  for (const std::string& D : sim::CheckExpectations(S, R)) ADD_FAILURE() << D;
  const std::vector<std::string> Expected = {"GetFeatures nvme0", "SetFeatures nvme0 1", TxLockedDrive[0],
                                             TxLockedDrive[1],    "GetFeatures nvme1",   TxLockedDrive[0],
                                             TxLockedDrive[1]};
  EXPECT_EQ(Road(R), Expected);
}

// Controllers present before the start and controllers arriving later, one
// by one and together: every one is treated exactly once, the present ones
// by the entry in the firmware's order, the later ones as they arrive.
TEST(ScenarioTest, ControllersPresentAtTheStartAndArrivingLater) {
  sim::Scenario S = Platform();
  S.Controllers.clear();
  const struct {
    const char* Name;
    UINTN Bus;
    uint8_t Port;
    uint8_t PortFunction;
    sim::Arrival Installed;
  } Layout[] = {
      {"early0", 1, 0x1C, 0, sim::Arrival::BeforeStart}, {"late0", 2, 0x1D, 1, sim::Arrival::AfterStart},
      {"early1", 3, 0x1D, 1, sim::Arrival::BeforeStart}, {"batched0", 4, 0x06, 0, sim::Arrival::Batched},
      {"early2", 5, 0x1B, 0, sim::Arrival::BeforeStart}, {"batched1", 6, 0x1C, 0, sim::Arrival::Batched},
  };
  for (const auto& L : Layout) {
    sim::ScenarioController C;
    C.Name = L.Name;
    C.Location = sim::PciLocation{0, L.Bus, 0, 0};
    C.Ports = {{L.Port, L.PortFunction}};
    C.Installed = L.Installed;
    C.Drive.VariedCompletions = true;
    S.Controllers.push_back(C);
    // early2 sits below a port no token names and is only looked at.
    S.Expect.Drives.push_back(
        DriveIs(L.Name, std::string(L.Name) == "early2" ? None : GetSet, std::string(L.Name) == "early2" ? 0 : 1));
  }
  // Five drives lead to writes of the same pad. The end state is that of a single write, because
  // each one drives it high and locks it again.
  SetPadHigh(S);
  const sim::ScenarioResult R = image_test::RunScenarioBothWays(S, &PortPolicyEntry);
  EXPECT_EQ(R.EntryStatus, EFI_SUCCESS);
  for (const std::string& D : sim::CheckExpectations(S, R)) ADD_FAILURE() << D;
  std::vector<std::string> Features;
  // rfind with position 0 can match only at the start, which makes it a prefix test. One Get
  // Features per treated drive gives both the order and the proof that none was treated twice.
  for (const std::string& Step : Road(R))
    if (Step.rfind("GetFeatures", 0) == 0) Features.push_back(Step);
  EXPECT_EQ(Features, (std::vector<std::string>{"GetFeatures early0", "GetFeatures early1", "GetFeatures late0",
                                                "GetFeatures batched0", "GetFeatures batched1"}));
  EXPECT_TRUE(R.PoolProblems.empty());
}

// The checker reports every difference; a scenario with wrong expectations
// must not pass.
TEST(ScenarioTest, ExpectationsReportWhatDiffers) {
  sim::Scenario S = sim::DefaultScenario();
  S.Expect.Drives = {DriveIs("nvme0", GetOnly, 0)};
  // The fields after the pad are level, DW0, TX lock and config lock, each deliberately wrong for
  // the set pad. The second entry names pad 7, which the scenario does not contain, and must be
  // reported instead of passed over.
  S.Expect.Pads = {sim::PadExpectation{SetPad1, false, OutputLow, false, true},
                   sim::PadExpectation{0x08000007, true, std::nullopt, std::nullopt, std::nullopt}};
  S.Expect.SidebandMessages = 5;
  const sim::ScenarioResult R = image_test::RunScenarioBothWays(S, &PortPolicyEntry);
  // The order is part of the check: drives, then pads in the order expected, then the message
  // count. A set pad driven high yields two lines, one for its level and one for DW0, since both
  // were given.
  const std::vector<std::string> Expected = {
      "drive nvme0: commands [GetFeatures, SetFeatures], expected [GetFeatures]",
      "drive nvme0: current value 0x1, expected 0x0",
      "drive nvme0: saved value 0x1, expected 0x0",
      "pad 8:0:6: level 1, expected 0",
      "pad 8:0:6: DW0 0x44000201, expected 0x44000200",
      "pad 8:0:6: tx_lock true, expected false",
      "pad 8:0:6: config_lock false, expected true",
      "expect.pad 8:0:7: the scenario has no such pad",
      "sideband messages: 2, expected 5",
  };
  EXPECT_EQ(sim::CheckExpectations(S, R), Expected);
}

}  // namespace
