// SPDX-License-Identifier: Apache-2.0
// The whole policy run on a scenario decoded from the input: the PCH and its
// sideband behaviour, PCIe port configuration, tokens 440 to 443 (or no
// configuration database), the "Setup" variable (absent, its size, its
// bytes), GPIO pads, up to three NVMe controllers (location, the ports
// above, or a raw device path; the drive's behaviour; when they arrive) and
// up to two failing firmware calls.
//
// The input is read front to back by the decoder below; past its end every
// byte reads 0, which decodes to the plainest choice (series 1, sideband
// idle and present, database present, ...).
//
// Checked after every run, besides no crash and no register access that the
// PCH model refuses (which stops the run): the invariants of
// tests/hardening/PolicyInvariants.h: nothing leaked, no lock left open
// unreported, no saved feature value changed but by a meant Set Features.
// With PORTPOLICY_FUZZ_TRACE set in the environment every run prints its
// trace and end state, which shows what an input decodes to.
//
// The sideband waits spin up to 0xFFFFFFF reads of the status register; an
// interface that stays busy for ever would make every such input take
// seconds. The decoder therefore keeps the interface busy for at most 63
// reads before and after the start of a message, so every wait ends well
// within its bound; the giving up at the bound is covered by the pch tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "sim/hardware/PchModel.h"
#include "sim/scenario/Scenario.h"
#include "tests/hardening/PolicyInvariants.h"

using fuzzsupport::Reader;

namespace {

const EFI_STATUS PassThruStatuses[] = {EFI_SUCCESS,         EFI_DEVICE_ERROR,         EFI_TIMEOUT,
                                       EFI_NOT_READY,       EFI_INVALID_PARAMETER,    EFI_UNSUPPORTED,
                                       EFI_WARN_STALE_DATA, EFI_WARN_BUFFER_TOO_SMALL};
const char* const Services[] = {
    "LocateHandle", "HandleProtocol",         "GetLocation", "GetVariable", "LocateProtocol",
    "CreateEvent",  "RegisterProtocolNotify", "SignalEvent", "PassThru",    "AllocatePool"};
const EFI_STATUS CallStatuses[] = {EFI_DEVICE_ERROR,     EFI_NOT_FOUND,   EFI_BUFFER_TOO_SMALL,
                                   EFI_OUT_OF_RESOURCES, EFI_UNSUPPORTED, EFI_INVALID_PARAMETER};

template <typename T, size_t N>
const T& Pick(const T (&Items)[N], uint8_t Choice) {
  return Items[Choice % N];
}

// A pad the PCH model has (group and number within its table), with a chip
// id byte that may or may not match the series.
uint32_t ModelledPad(const sim::PchModel& Layout, Reader& In) {
  const unsigned Group = In.Byte() % Layout.GroupCount();
  const unsigned Number = In.Byte() % Layout.PadCount(Group);
  const uint8_t Chip = In.Byte() & 1 ? 0x09 : 0x08;
  return (uint32_t(Chip) << 24) | (Group << 16) | Number;
}

// A token's pad: usually one the model has, sometimes any 32-bit value.
uint32_t TokenPad(const sim::PchModel& Layout, Reader& In) {
  const uint8_t Kind = In.Byte() % 8;
  if (Kind == 0) return 0;
  if (Kind == 1) return In.U32();
  return ModelledPad(Layout, In);
}

sim::Scenario Decode(Reader& In) {
  sim::Scenario S;
  S.Name = "fuzz";
  const uint8_t Pch = In.Byte();
  S.PchDeviceId = Pch % 4 == 0   ? sim::PchModel::Series1DeviceId
                  : Pch % 4 == 1 ? sim::PchModel::Series2DeviceId
                  : Pch % 4 == 2 ? uint16_t(sim::PchModel::Series2DeviceId + (In.Byte() & 0x1F))
                                 : In.U16();
  const sim::PchModel Layout(S.PchDeviceId);

  const uint8_t Sideband = In.Byte();
  S.Sideband.Present = (Sideband & 0x80) == 0;
  S.Sideband.CompletionStatus = (Sideband & 0x60) == 0x60 ? uint8_t(In.Byte() % 4) : 0;
  S.Sideband.BusyBeforeStart = (Sideband & 1) ? In.Byte() % 64 : 0;
  S.Sideband.BusyAfterStart = (Sideband & 2) ? In.Byte() % 64 : 0;
  for (int i = 0, n = (Sideband >> 2) & 3; i < n; ++i) S.Sideband.FailMessages[1 + In.Byte() % 8] = 1 + In.Byte() % 3;

  const uint8_t Ports = In.Byte();
  for (unsigned C = 0; C < 6; ++C) S.PortConfig[C] = (Ports & 1) ? In.U32() : (C % 2 == 0 ? 0x3210 : 0x7654);

  const uint8_t Tokens = In.Byte();
  S.ConfigDatabase = (Tokens & 0x80) == 0;
  S.Tokens[sim::contract::TokenRootPort1] = In.Byte() % 26;
  S.Tokens[sim::contract::TokenRootPort2] = (Tokens & 1) ? In.Byte() : 0;
  S.Tokens[sim::contract::TokenClearPad] = TokenPad(Layout, In);
  S.Tokens[sim::contract::TokenSetPad] = TokenPad(Layout, In);

  const uint8_t Setup = In.Byte();
  S.Setup.Present = (Setup & 0x80) == 0;
  if (Setup & 0x40) S.Setup.Size = In.U16() % 4096;
  S.Setup.Bytes[sim::contract::SetupFeatureOffset] = (Setup & 0x20) ? In.Byte() : In.Byte() & 1;
  S.Setup.Bytes[sim::contract::SetupPadLevelOffset] = In.Byte();
  for (int i = 0, n = Setup & 3; i < n; ++i) S.Setup.Bytes[In.U16() % 4096] = In.Byte();

  // Pads with their state: the token pads first when the model has them.
  const uint8_t PadCount = In.Byte() % 5;
  for (unsigned i = 0; i < PadCount; ++i) {
    sim::ScenarioPad P;
    const uint32_t Token = uint32_t(S.Tokens[sim::contract::TokenClearPad + (i & 1)]);
    P.Pad = ModelledPad(Layout, In);
    if (i < 2 && Token != 0 && ((Token >> 16) & 0x1F) < Layout.GroupCount() &&
        (Token & 0x1FF) < Layout.PadCount((Token >> 16) & 0x1F))
      P.Pad = Token;
    const uint8_t State = In.Byte();
    P.State.Dw0 = (State & 1) ? In.U32() : 0x44000200;
    P.State.Ownership = (State & 2) ? uint8_t(In.Byte() & 0xF) : 0;
    P.State.HostOwned = (State & 4) == 0;
    P.State.TxLock = (State & 8) != 0;
    P.State.ConfigLock = (State & 16) != 0;
    // The model tells pads apart by group and number only.
    bool Listed = false;
    for (const sim::ScenarioPad& Q : S.Pads) Listed |= (Q.Pad & 0x1F01FF) == (P.Pad & 0x1F01FF);
    if (!Listed) S.Pads.push_back(P);
  }

  const uint8_t Controllers = 1 + In.Byte() % 3;
  for (unsigned i = 0; i < Controllers; ++i) {
    sim::ScenarioController C;
    C.Name = "nvme" + std::to_string(i);
    const uint8_t Place = In.Byte();
    C.Location = sim::PciLocation{0, In.Byte(), UINTN(Place & 0x1F), UINTN((Place >> 5) & 7)};
    const uint8_t Shape = In.Byte();
    if (Shape & 0x80) {
      const std::vector<uint8_t> Raw = In.Bytes(In.Byte() % 64);
      C.RawDevicePath = fuzzsupport::WalkablePath(Raw.data(), Raw.size());
    } else {
      for (int p = 0, n = Shape % 4; p < n; ++p) {
        const uint8_t Port = In.Byte();
        C.Ports.emplace_back(Port & 0x1F, (Port >> 5) & 7);
      }
    }
    C.WithPciIo = (Shape & 0x40) == 0;
    C.WithDevicePath = (Shape & 0x20) == 0;
    const uint8_t Arrive = (Shape >> 2) & 3;
    C.Installed = Arrive == 1   ? sim::Arrival::BeforeStart
                  : Arrive == 2 ? sim::Arrival::Batched
                                : sim::Arrival::AfterStart;
    const uint8_t Drive = In.Byte();
    C.Drive.Current = (Drive & 1) ? In.U32() : (Drive >> 1) & 1;
    C.Drive.Saved = C.Drive.Current;
    if (Drive & 0x04) {
      const uint8_t Fault = In.Byte();
      C.Drive.FaultOn = Fault % 3 == 0   ? sim::NvmeFaultTarget::Every
                        : Fault % 3 == 1 ? sim::NvmeFaultTarget::GetFeatures
                                         : sim::NvmeFaultTarget::SetFeatures;
      C.Drive.TimesOut = (Fault & 0x08) != 0;
      C.Drive.PassThruStatus = Pick(PassThruStatuses, In.Byte());
      if (Fault & 0x10) {
        C.Drive.StatusCodeType = In.Byte() & 7;
        C.Drive.StatusCode = In.Byte();
      }
      C.Drive.OmitsValue = (Fault & 0x20) != 0;
      C.Drive.Supported = (Fault & 0x40) == 0;
      C.Drive.Saveable = (Fault & 0x80) == 0;
    }
    S.Controllers.push_back(C);
  }

  for (int i = 0, n = In.Byte() % 3; i < n; ++i) {
    sim::FailedCall F;
    F.Service = Pick(Services, In.Byte());
    F.Call = 1 + In.Byte() % 4;
    F.Status = Pick(CallStatuses, In.Byte());
    S.FailedCalls.push_back(F);
  }
  return S;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Reader In(Data, Size);
  const sim::Scenario S = Decode(In);
  const hardening::Outcome Run = hardening::RunPolicy(S);
  const std::vector<std::string> Broken = hardening::Violations(S, Run);
  // PORTPOLICY_FUZZ_TRACE=1 prints every run, to see what an input decodes to.
  static const bool Verbose = std::getenv("PORTPOLICY_FUZZ_TRACE") != nullptr;
  if (!Broken.empty() || Verbose) {
    // What happened, for the one who reads the crash report.
    std::fprintf(stderr, "%s", Run.R.Trace.Render().c_str());
    for (const std::string& Line : sim::SummariseEndState(Run.R)) std::fprintf(stderr, "%s\n", Line.c_str());
    for (const sim::ScenarioPad& P : S.Pads)
      std::fprintf(stderr, "pad %s before: dw0 %08x ownership %u host %d tx-lock %d config-lock %d\n",
                   sim::PadName(P.Pad).c_str(), P.State.Dw0, P.State.Ownership, P.State.HostOwned, P.State.TxLock,
                   P.State.ConfigLock);
    for (const std::string& B : Broken) std::fprintf(stderr, "%s\n", B.c_str());
  }
  FUZZ_CHECK(Broken.empty());
  return 0;
}
