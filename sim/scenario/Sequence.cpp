// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/Sequence.h"

#include "sim/hardware/RegisterNames.h"

namespace sim {

// The switch has no default, so a compiler's switch warning can point at a lane added without a
// name. The same holds for LaneTitle and StepKindName.
const char* LaneName(Lane L) {
  switch (L) {
    case Lane::Firmware: return "firmware";
    case Lane::Driver: return "driver";
    case Lane::NvmeDrive: return "nvme";
    case Lane::P2sb: return "p2sb";
    case Lane::GpioCommunity: return "gpio";
  }
  // Reached only by a value outside the cases above, such as an integer cast to Lane.
  return "?";
}

const char* LaneTitle(Lane L) {
  switch (L) {
    case Lane::Firmware: return "Firmware";
    case Lane::Driver: return "Driver";
    case Lane::NvmeDrive: return "NVMe drive";
    case Lane::P2sb: return "P2SB";
    case Lane::GpioCommunity: return "GPIO community";
  }
  return "?";
}

const char* StepKindName(StepKind K) {
  switch (K) {
    case StepKind::Treatment: return "treatment";
    case StepKind::Note: return "note";
    case StepKind::Call: return "call";
    case StepKind::Nvme: return "nvme";
    case StepKind::Completion: return "completion";
    case StepKind::Sideband: return "sideband";
    case StepKind::LockWrite: return "lock-write";
    case StepKind::GpioRead: return "gpio-read";
    case StepKind::PadWrite: return "pad-write";
  }
  return "?";
}

namespace {

// Bit 63 marks an error in a 64-bit EFI_STATUS. A warning is non-zero with that bit clear, so it
// does not count as an error here, though the labels still print it.
bool IsError(uint64_t Status) { return (Status >> 63) != 0; }

// An argument the entry lacks reads as an empty string, so callers can compare or join without
// checking the count first.
std::string Arg(const TraceEntry& E, size_t I) { return I < E.Arguments.size() ? E.Arguments[I] : std::string(); }

// A LocateHandle that finds no new handle is the ordinary end of a
// notification, not a failure.
bool CallFailed(const TraceEntry& E) {
  // 0x800000000000000E is EFI_NOT_FOUND. Only the failure mark is withheld: CallLabel still prints
  // the status.
  return IsError(E.Status) && !(E.Name == "LocateHandle" && E.Status == 0x800000000000000EULL);
}

bool IsInstallation(const TraceEntry& E) {
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  return E.Kind == TraceKind::Note && E.Name == "install" && E.Detail.rfind("NvmePassThru for ", 0) == 0;
}

// A service call in a few words: the argument that says what it is about
// and what came back; the status when it is not success.
std::string CallLabel(const TraceEntry& E) {
  // Stays empty for a service not listed below, which then shows as its name with empty
  // parentheses.
  std::string About;
  if (E.Name == "HandleProtocol")
    About = Arg(E, 1);
  else if (E.Name == "ReadToken8" || E.Name == "ReadToken32")
    About = Arg(E, 0) + " \u2192 " + E.Result;
  else if (E.Name == "GetVariable" || E.Name == "LocateProtocol")
    About = Arg(E, 0);
  else if (E.Name == "GetLocation")
    About = E.Result;
  else if (E.Name == "LocateHandle")
    About = Arg(E, 0) + (E.Result.empty() ? "" : " \u2192 " + E.Result);
  std::string Out = E.Name + "(" + About + ")";
  if (E.Status != 0) Out += " = " + StatusName(E.Status);
  return Out;
}

std::string CommandLabel(const TraceEntry& E) {
  const std::string Name = E.Name == "GetFeatures" ? "Get Features" : E.Name == "SetFeatures" ? "Set Features" : E.Name;
  // The low byte of CDW10 is the feature identifier, and for Set Features bit 31 asks for the
  // value to be saved. A Cdw10 of 0x8000000C is thus feature 0x0C with ", save" after the CDW11
  // value.
  std::string Out = Name + " " + Hex(E.Nvme.Cdw10 & 0xFF, 2);
  if (E.Name == "SetFeatures") Out += " = " + Hex(E.Nvme.Cdw11, 8) + ((E.Nvme.Cdw10 & 0x80000000u) ? ", save" : "");
  return Out;
}

std::string CompletionLabel(const TraceEntry& E) {
  // Without a completion the Dw0 and status code fields are not looked at; the EFI status is the
  // whole outcome.
  if (!E.Nvme.Completed) return StatusName(E.Status) + ", no completion";
  std::string Out = "dw0 " + Hex(E.Nvme.Dw0, 8);
  if (E.Nvme.StatusCodeType() != 0 || E.Nvme.StatusCode() != 0)
    Out += " sct " + std::to_string(E.Nvme.StatusCodeType()) + " sc " + Hex(E.Nvme.StatusCode(), 2);
  if (E.Status != 0) Out += ", " + StatusName(E.Status);
  return Out;
}

// The register's name without "GPIO community ", which the lane says.
std::string Short(const std::string& Register) {
  const std::string Prefix = "GPIO community ";
  return Register.rfind(Prefix, 0) == 0 ? Register.substr(Prefix.size()) : Register;
}

}  // namespace

// Makes one pass over the trace. Until the first HandleProtocol for PciIo, entries are only
// gathered in Lead; from there on each entry gives zero, one or two steps, in trace order. A trace
// without such a call gives an empty sequence.
std::vector<SequenceStep> ArrivalSequence(const Scenario& S, const ScenarioResult& R) {
  const std::vector<TraceEntry>& T = R.Trace.Entries();
  std::vector<SequenceStep> Out;
  // Entry is the index into the trace, so steps made from the same entry share it.
  auto Add = [&](StepKind Kind, Lane From, Lane To, std::string Label, bool Failed, size_t Entry) {
    Out.push_back(SequenceStep{Kind, From, To, std::move(Label), Failed, Entry});
  };
  bool Started = false;
  // Before the first treatment: the last installation of a pass-thru
  // instance and the notifications and handle searches after it.
  std::vector<size_t> Lead;
  for (size_t i = 0; i < T.size(); ++i) {
    const TraceEntry& E = T[i];
    const bool Takes = E.Kind == TraceKind::Service && E.Name == "HandleProtocol" && Arg(E, 1) == "PciIo";
    if (!Started && !Takes) {
      // A new installation discards what was gathered before it. With an install at 2, a notify at
      // 3, an install at 7 and a LocateHandle at 8, Lead ends as 7, 8.
      if (IsInstallation(E))
        Lead = {i};
      else if ((E.Kind == TraceKind::Note && E.Name == "notify") ||
               (E.Kind == TraceKind::Service && E.Name == "LocateHandle"))
        Lead.push_back(i);
      continue;
    }
    if (!Started) {
      // Lead is written out once, ahead of the entry that ended the wait. That entry then goes on
      // to the switch below, so it gets its own steps too.
      Started = true;
      for (size_t P : Lead) {
        const TraceEntry& N = T[P];
        if (IsInstallation(N))
          Add(StepKind::Note, Lane::Firmware, Lane::Firmware, "installed: " + N.Detail, false, P);
        else if (N.Kind == TraceKind::Note)
          Add(StepKind::Note, Lane::Firmware, Lane::Driver, "notify " + N.Detail, false, P);
        else
          Add(StepKind::Call, Lane::Driver, Lane::Firmware, CallLabel(N), CallFailed(N), P);
      }
    }
    switch (E.Kind) {
      case TraceKind::Note:
        if (IsInstallation(E))
          Add(StepKind::Note, Lane::Firmware, Lane::Firmware, "installed: " + E.Detail, false, i);
        else if (E.Name == "notify")
          Add(StepKind::Note, Lane::Firmware, Lane::Driver, "notify " + E.Detail, false, i);
        break;
      case TraceKind::Service:
        // The command and its completion are drawn from Nvme entries, so a step here would show
        // the call in addition to them.
        if (E.Name == "PassThru") break;
        if (Takes) {
          std::string Who = Arg(E, 0);
          // Drives and controllers are paired by index, hence the bound on both sizes. A handle
          // that matches no drive is shown as it stands.
          for (size_t d = 0; d < R.Drives.size() && d < S.Controllers.size(); ++d)
            if (R.Drives[d].Handle == Arg(E, 0)) Who = S.Controllers[d].Name + " (" + Who + ")";
          Add(StepKind::Treatment, Lane::Firmware, Lane::Firmware, "the driver takes " + Who, false, i);
        }
        // A call that starts a treatment gets here as well, so it gives a Treatment step and then
        // a Call step.
        Add(StepKind::Call, Lane::Driver, Lane::Firmware, CallLabel(E), CallFailed(E), i);
        break;
      case TraceKind::Nvme:
        Add(StepKind::Nvme, Lane::Driver, Lane::NvmeDrive, CommandLabel(E), false, i);
        // The failure mark follows the EFI status alone; a non-zero NVMe status code shows in the
        // label.
        Add(StepKind::Completion, Lane::NvmeDrive, Lane::Driver, CompletionLabel(E), IsError(E.Status), i);
        break;
      case TraceKind::Sideband: {
        const SidebandMessage& M = E.Sideband;
        Add(StepKind::Sideband, Lane::Driver, Lane::P2sb,
            E.Name + " " + Hex(M.Port, 2) + ":" + Hex(M.Offset, 4) + " \u2190 " + Hex(M.Data, 8), !M.Executed, i);
        // An executed message goes on from the P2SB to the GPIO community with the same data. One
        // not executed ends with a failed response to the driver, and no lock write is drawn.
        if (M.Executed)
          Add(StepKind::LockWrite, Lane::P2sb, Lane::GpioCommunity,
              (E.Register.empty() ? Hex(M.Port, 2) + ":" + Hex(M.Offset, 4) : Short(E.Register)) + " \u2190 " +
                  Hex(M.Data, 8),
              false, i);
        else
          Add(StepKind::Completion, Lane::P2sb, Lane::Driver, "response " + std::to_string(M.Response), true, i);
        break;
      }
      case TraceKind::Register: {
        const RegisterName N = NameRegister(S.PchDeviceId, E.Address);
        // Accesses to other units are left out, even when the entry carries a register name of its
        // own.
        if (N.Unit != RegisterUnit::GpioCommunity) break;
        const std::string Name = Short(E.Register.empty() ? N.Text : E.Register);
        if (E.Write)
          Add(StepKind::PadWrite, Lane::Driver, Lane::GpioCommunity, Name + " \u2190 " + Hex(E.Value, 8), false, i);
        else
          Add(StepKind::GpioRead, Lane::Driver, Lane::GpioCommunity, "read " + Name + " = " + Hex(E.Value, 8), false,
              i);
        break;
      }
    }
  }
  return Out;
}

}  // namespace sim
