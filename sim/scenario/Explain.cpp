// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/Explain.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "sim/firmware/PlatformContract.h"
#include "sim/hardware/PchLayout.h"
#include "sim/hardware/RegisterNames.h"
#include "sim/scenario/BoardFacts.h"

namespace sim {

namespace L = pch_layout;

namespace {

constexpr unsigned TokenRootPort1 = unsigned(contract::TokenRootPort1);
constexpr unsigned TokenRootPort2 = unsigned(contract::TokenRootPort2);
constexpr unsigned TokenClearPad = unsigned(contract::TokenClearPad);
constexpr unsigned TokenSetPad = unsigned(contract::TokenSetPad);
constexpr size_t FeatureSettingByte = contract::SetupFeatureOffset;
constexpr size_t PadLevelByte = contract::SetupPadLevelOffset;

std::string Arrow() { return " \u2192 "; }

// Base 0 lets the prefix choose the radix, so "0x10" and "16" both read as 16. Trailing
// characters, text that is no number and values beyond 64 bits give nullopt instead of an
// exception.
std::optional<uint64_t> ParseNumber(const std::string& Text) {
  if (Text.empty()) return std::nullopt;
  try {
    size_t Used = 0;
    const uint64_t V = std::stoull(Text, &Used, 0);
    if (Used != Text.size()) return std::nullopt;
    return V;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Ok(uint64_t Status) { return Status == 0; }

// ---- one treatment of a controller in the trace -------------------------------

struct Segment {
  size_t Controller;
  size_t Begin, End;  // entries [Begin, End)
};

bool IsService(const TraceEntry& E, const char* Name) { return E.Kind == TraceKind::Service && E.Name == Name; }

// The treatment of one handle starts with HandleProtocol(handle, PciIo) and
// runs until the next one, the next LocateHandle, or the next thing the
// simulator itself did.
std::vector<Segment> FindSegments(const std::vector<TraceEntry>& T, const std::vector<DriveResult>& Drives) {
  // The outer loop steps one entry at a time and does not jump to End, so a PciIo request that
  // closed one segment is looked at again and can open the next.
  std::vector<Segment> Out;
  for (size_t i = 0; i < T.size(); ++i) {
    const TraceEntry& E = T[i];
    if (!IsService(E, "HandleProtocol") || E.Arguments.size() < 2 || E.Arguments[1] != "PciIo") continue;
    // Drives.size() stands for no match. PciIo requests on handles that belong to no drive open no
    // segment, though they still close the one before.
    size_t Controller = Drives.size();
    for (size_t d = 0; d < Drives.size(); ++d)
      if (Drives[d].Handle == E.Arguments[0]) Controller = d;
    if (Controller == Drives.size()) continue;
    size_t End = i + 1;
    for (; End < T.size(); ++End) {
      const TraceEntry& N = T[End];
      if (N.Kind == TraceKind::Note || IsService(N, "LocateHandle") || IsService(N, "SignalEvent") ||
          (IsService(N, "HandleProtocol") && N.Arguments.size() >= 2 && N.Arguments[1] == "PciIo"))
        break;
    }
    Out.push_back(Segment{Controller, i, End});
  }
  return Out;
}

// Retells one segment step by step. The steps work out from the scenario and the recorded values
// what the policy calls for, look in the trace for what the driver did, and set Disagrees where
// they find the two at odds. Positions and settings found by one step are kept in the members for
// later ones.
class Explainer {
 public:
  Explainer(const Scenario& S, const ScenarioResult& R, const Segment& Seg, std::vector<Decision>* Out)
      : S_(S), R_(R), T_(R.Trace.Entries()), Seg_(Seg), C_(S.Controllers[Seg.Controller]), Out_(Out) {}

  // The order is fixed: later steps start their searches at entry indexes that earlier ones
  // stored, and a false return means there is nothing further to explain in this segment.
  void Explain() {
    if (!Arrival()) return;
    if (!Port()) return;
    if (!Setup()) return;
    if (!Feature()) return;
    if (!PadTokens()) return;
    PadDrive();
  }

 private:
  void Add(DecisionTopic Topic, std::string Outcome, std::string Text, bool Disagrees = false) {
    Decision D;
    D.Controller = C_.Name;
    D.Handle = R_.Drives[Seg_.Controller].Handle;
    D.Entry = Seg_.Begin;
    D.Topic = Topic;
    D.Outcome = std::move(Outcome);
    D.Disagrees = Disagrees;
    D.Text = C_.Name + " " + std::move(Text);
    Out_->push_back(std::move(D));
  }

  // The first entry at or after From within the segment that Match accepts.
  template <typename Pred>
  std::optional<size_t> Find(size_t From, Pred Match) const {
    for (size_t i = std::max(From, Seg_.Begin); i < Seg_.End; ++i)
      if (Match(T_[i])) return i;
    return std::nullopt;
  }
  // FirstArgument is compared with the argument at ArgumentIndex: HandleProtocol is searched with
  // index 1, the protocol, while token reads use index 0, the token number. An entry with too few
  // arguments does not match.
  std::optional<size_t> FindService(size_t From, const char* Name, const char* FirstArgument = nullptr,
                                    size_t ArgumentIndex = 0) const {
    return Find(From, [&](const TraceEntry& E) {
      return IsService(E, Name) && (FirstArgument == nullptr || (E.Arguments.size() > ArgumentIndex &&
                                                                 E.Arguments[ArgumentIndex] == FirstArgument));
    });
  }
  // Whether the driver got as far as From (anything of the run after it).
  bool WentOn(size_t From) const { return From + 1 < Seg_.End; }

  std::string Location() const { return PciText(C_.Location.Bus, C_.Location.Device, C_.Location.Function); }

  // Checks in turn the PCI I/O protocol, the location and the device path. A call that failed and
  // a call never made both end as left alone, but only a failed call with more entries after it
  // counts as a disagreement.
  bool Arrival() {
    const TraceEntry& PciIo = T_[Seg_.Begin];
    if (!Ok(PciIo.Status)) {
      Add(DecisionTopic::Arrival, "left alone",
          "(" + R_.Drives[Seg_.Controller].Handle +
              "): no PCI I/O protocol (HandleProtocol = " + StatusName(PciIo.Status) + ")" + Arrow() + "left alone",
          WentOn(Seg_.Begin));
      return false;
    }
    const auto Where = FindService(Seg_.Begin, "GetLocation");
    if (!Where || !Ok(T_[*Where].Status)) {
      Add(DecisionTopic::Arrival, "left alone",
          "(" + R_.Drives[Seg_.Controller].Handle + "): its PCI location cannot be read (GetLocation = " +
              (Where ? StatusName(T_[*Where].Status) : std::string("not called")) + ")" + Arrow() + "left alone",
          Where && WentOn(*Where));
      return false;
    }
    const auto Path = FindService(*Where, "HandleProtocol", "DevicePath", 1);
    if (!Path || !Ok(T_[*Path].Status)) {
      Add(DecisionTopic::Arrival, "left alone",
          "at " + Location() + ": no device path (HandleProtocol = " +
              (Path ? StatusName(T_[*Path].Status) : std::string("not called")) + ")" + Arrow() + "left alone",
          Path && WentOn(*Path));
      return false;
    }
    PathEntry_ = *Path;
    return true;
  }

  // Token Number as the run read it with Service; nullopt when not read.
  struct TokenRead {
    bool Read = false;
    uint64_t Status = 0;
    // Stays 0 when the token was not read or its result is no number, and the callers take 0 as no
    // port or no pad.
    uint64_t Value = 0;
    size_t At = 0;
  };
  TokenRead Token(const char* Service, unsigned Number, size_t From) const {
    TokenRead T;
    const std::string Name = std::to_string(Number);
    const auto At = FindService(From, Service, Name.c_str());
    if (!At) return T;
    T.Read = true;
    T.At = *At;
    T.Status = T_[*At].Status;
    T.Value = ParseNumber(T_[*At].Result).value_or(0);
    return T;
  }

  // Decides from the device path, the tokens and the fixed port whether the controller sits below
  // one of the driver's ports, then compares that with the trace, where a request for NvmePassThru
  // is the sign that the driver took the controller on.
  bool Port() {
    const UpstreamPort U = FindUpstreamPort(C_.DevicePathBytes(), C_.Location.Device, C_.Location.Function);
    const auto PassThru = FindService(PathEntry_, "HandleProtocol", "NvmePassThru", 1);
    if (!U.Found) {
      Add(DecisionTopic::Port, "left alone", "at " + Location() + ": " + U.Why + Arrow() + "left alone",
          PassThru.has_value());
      return false;
    }
    std::string Text = "at " + U.Where + " (upstream of " + Location() + "):";
    bool Designated = false;
    size_t From = PathEntry_;
    for (unsigned Number : {TokenRootPort1, TokenRootPort2}) {
      const TokenRead T = Token("ReadToken8", Number, From);
      Text += (Number == TokenRootPort1 ? " " : "; ") + std::string("token ") + std::to_string(Number);
      if (!T.Read) {
        Text += " not read";
        continue;
      }
      From = T.At;
      // A failed status is only reported; the value recorded with it is still judged below.
      if (!Ok(T.Status)) Text += " (ReadToken8 = " + StatusName(T.Status) + ")";
      Text += " = " + std::to_string(T.Value);
      if (T.Value == 0) {
        Text += ": none";
        continue;
      }
      Text += RootPort(unsigned(T.Value), T.At, U, &Designated);
    }
    // This port qualifies whatever the tokens say, so it is tested after the loop and can only
    // turn Designated on.
    if (U.Device == 6 && U.Function == 0) {
      Text += "; the fixed port at device 6, function 0";
      Designated = true;
    }
    const bool Treated = PassThru.has_value();
    Text += Arrow() + (Designated ? std::string("one of the driver's ports") : std::string("left alone"));
    if (Designated != Treated) Text += Treated ? " (but the driver went on)" : " (but the driver stopped here)";
    Add(DecisionTopic::Port, Treated ? "treated" : "left alone", Text, Designated != Treated);
    if (!Treated) return false;
    PassThruEntry_ = *PassThru;
    if (!Ok(T_[*PassThru].Status)) {
      Add(DecisionTopic::Port, "run ends",
          "has no NVMe pass-thru interface (HandleProtocol = " + StatusName(T_[*PassThru].Status) + ")" + Arrow() +
              "run ends",
          WentOn(*PassThru));
      return false;
    }
    return true;
  }

  // " → root port 5 at 0:1C.0 (port config 0x3210): another port"
  std::string RootPort(unsigned Number, size_t TokenAt, const UpstreamPort& U, bool* Designated) const {
    // Both checks come before the row lookup, as PcieControllerRows is indexed with a number taken
    // from a token. With a count of 12, token value 13 is turned away here.
    const unsigned Count = RootPortCount(S_.PchDeviceId);
    if (Count == 0) return Arrow() + "no root port (PCH " + Hex(S_.PchDeviceId, 4) + " is of neither series)";
    if (Number > Count)
      return Arrow() + "no root port " + std::to_string(Number) + " (the PCH has " + std::to_string(Count) + ")";
    const L::PcieControllerLayout& Row = L::PcieControllerRows[(Number - 1) / L::RootPortsPerController];
    const uint32_t Address = L::PrivateAddress(Row.PortId, L::PortConfigOffset);
    // The register as the run read it, else as the board sets it.
    const auto Read = Find(TokenAt, [&](const TraceEntry& E) {
      // Only reads from the token's entry on are considered, and the first one counts; writes to
      // the register are passed over.
      return E.Kind == TraceKind::Register && !E.Write && E.Address == Address;
    });
    const RootPortPlace P = Read ? RootPortAt(Number, T_[*Read].Value) : RootPortAt(Number, S_.PortConfig);
    // A match sets *Designated and a miss leaves it alone, so a hit by the first token survives a
    // miss by the second.
    const bool Match = P.Device == U.Device && P.Function == U.Function;
    *Designated |= Match;
    return Arrow() + "root port " + std::to_string(Number) + " at " + PciText(0, P.Device, P.Function) +
           " (port config " + Hex(P.Config) + "): " + (Match ? "this controller's port" : "another port");
  }

  // The byte at Offset of the variable the firmware holds.
  std::optional<uint8_t> SetupByte(size_t Offset) const {
    // An offset past the variable's size gives nullopt, while a byte inside it that the scenario
    // does not list is 0. Callers show the first as none but reckon with 0 in both cases.
    if (Offset >= S_.Setup.Size) return std::nullopt;
    auto It = S_.Setup.Bytes.find(Offset);
    return It == S_.Setup.Bytes.end() ? 0 : It->second;
  }
  static std::string ByteText(const char* Name, size_t Offset, std::optional<uint8_t> Value) {
    return std::string(Name) + " (byte " + std::to_string(Offset) +
           ") = " + (Value ? std::to_string(*Value) : std::string("none, past the variable's end"));
  }

  // The status comes from the trace, but the size and the two setting bytes come from the
  // scenario's variable, since the trace entry is read here only for its status.
  bool Setup() {
    const auto Get = FindService(PassThruEntry_, "GetVariable");
    if (!Get) {
      Add(DecisionTopic::Setup, "run ends", "Setup: not read" + Arrow() + "run ends");
      return false;
    }
    const TraceEntry& E = T_[*Get];
    std::string Text = "Setup: GetVariable = " + StatusName(E.Status);
    if (!Ok(E.Status)) {
      if (!S_.Setup.Present)
        Text += " (no such variable)";
      else if (S_.Setup.Size > contract::SetupSize)
        Text += " (the variable has " + std::to_string(S_.Setup.Size) + " bytes, more than " +
                std::to_string(contract::SetupSize) + ")";
      Text += Arrow() + "no feature command, no pad";
      Add(DecisionTopic::Setup, "run ends", Text, WentOn(*Get));
      return false;
    }
    Feature_ = SetupByte(FeatureSettingByte);
    Level_ = SetupByte(PadLevelByte);
    Text += ", " + std::to_string(S_.Setup.Size) + " bytes" + (S_.Setup.Dump.empty() ? "" : " from " + S_.Setup.Dump) +
            ": " + ByteText("FeatureSetting", FeatureSettingByte, Feature_) + ", " +
            ByteText("PadLevelSetting", PadLevelByte, Level_);
    Add(DecisionTopic::Setup, "read", Text);
    SetupEntry_ = *Get;
    return true;
  }

  // The NVMe command Name of the run and the PassThru call that carried it.
  const TraceEntry* Command(const char* Name, size_t From, size_t* At) const {
    const auto Found = Find(From, [&](const TraceEntry& E) { return E.Kind == TraceKind::Nvme && E.Name == Name; });
    if (!Found) return nullptr;
    *At = *Found;
    return &T_[*Found];
  }
  // UEFI sets the top bit of a 64-bit status for errors and leaves it clear for warnings:
  // 0x8000000000000003 is an error, 3 is not.
  static bool IsError(uint64_t Status) { return (Status >> 63) != 0; }
  static std::string CommandStatus(const TraceEntry& E) {
    std::string Out = StatusName(E.Status);
    if (IsError(E.Status)) return Out;
    if (!E.Nvme.Completed) return Out + ", no completion";
    if (E.Nvme.StatusCodeType() != 0 || E.Nvme.StatusCode() != 0)
      Out += ", status code type " + std::to_string(E.Nvme.StatusCodeType()) + " code " + Hex(E.Nvme.StatusCode(), 2);
    return Out;
  }

  // The feature line; Continues says whether the policy goes on to the pad
  // step, which the trace then confirms or contradicts.
  void FeatureLine(std::string Text, bool Continues, const char* Outcome, bool PadStep) {
    // PadStep is what the driver did. Continues false with PadStep true reads "but the driver went
    // on", the reverse "but the driver stopped here".
    const bool Disagrees = Continues != PadStep;
    if (!Continues) Text += Arrow() + "run ends";
    if (Disagrees) Text += PadStep ? " (but the driver went on)" : " (but the driver stopped here)";
    // Outcome is used only when the policy continues, so it has no effect in calls that end the
    // run.
    Add(DecisionTopic::Feature, Continues ? Outcome : "run ends", std::move(Text), Disagrees);
  }

  // Follows Get Features, then Set Features if the value differs from the setting. It returns true
  // only if the trace also shows the pad step, so PadTokens never runs on a segment without one.
  bool Feature() {
    // A setting byte past the variable's end counts as 0. The byte is compared whole with a single
    // bit: a FeatureSetting of 2 equals neither 0 nor 1, so it takes the Set Features branch and
    // cannot pass the completion check further down.
    const unsigned Wanted = Feature_.value_or(0);
    size_t GetAt = 0;
    const TraceEntry* Get = Command("GetFeatures", SetupEntry_, &GetAt);
    // Any ReadToken32 from the variable read on marks the pad step as reached, as the pad tokens
    // are read with that service.
    const bool PadStep = FindService(SetupEntry_, "ReadToken32").has_value();
    std::string Text = "feature 0xD8: ";
    if (Get == nullptr) {
      const auto Call = FindService(SetupEntry_, "PassThru");
      Text += "Get Features " + (Call ? "not executed by the drive (PassThru = " + StatusName(T_[*Call].Status) + ")"
                                      : std::string("not sent"));
      FeatureLine(Text, false, "", PadStep);
      return false;
    }
    // The value is DW0 of the completion whatever its status fields say;
    // only an error from PassThru ends the run.
    Text += "Get Features = " + CommandStatus(*Get);
    if (IsError(Get->Status)) {
      FeatureLine(Text, false, "", PadStep);
      return false;
    }
    const unsigned Bit = Get->Nvme.Dw0 & 1;
    Text += ", value " + Hex(Get->Nvme.Dw0, 8) + " (bit 0 = " + std::to_string(Bit) + ")";
    size_t SetAt = 0;
    const TraceEntry* Set = Command("SetFeatures", GetAt + 1, &SetAt);
    // No command is needed when bit 0 already has the setting. Two things can contradict that: a
    // Set Features sent all the same, or no pad step afterwards. Only the second stops the
    // explanation.
    if (Bit == Wanted) {
      Text += " = FeatureSetting " + std::to_string(Wanted) + Arrow() + "no Set Features";
      if (Set != nullptr) Text += " (but the driver sent one)";
      const bool Disagrees = Set != nullptr || !PadStep;
      if (!PadStep) Text += "; the run ends (but the driver should have gone on to the pad)";
      Add(DecisionTopic::Feature, PadStep ? "in line" : "run ends", Text, Disagrees);
      return PadStep;
    }
    Text += " \u2260 FeatureSetting " + std::to_string(Wanted) + Arrow();
    if (Set == nullptr) {
      Add(DecisionTopic::Feature, "run ends", Text + "no Set Features (but the driver should have sent one)", true);
      return false;
    }
    Text += "Set Features " + Hex(Set->Nvme.Cdw11, 8) + ((Set->Nvme.Cdw10 & 0x80000000u) ? " with save" : "") + " = " +
            CommandStatus(*Set);
    // Stricter than for Get Features, where only a PassThru error ends the run: here a missing
    // completion does too, as the resulting bit is read from it.
    if (IsError(Set->Status) || !Set->Nvme.Completed) {
      FeatureLine(Text, false, "", PadStep);
      return false;
    }
    if (Set->Nvme.StatusCodeType() != 0 || Set->Nvme.StatusCode() != 0) {
      FeatureLine(Text + ": refused", false, "", PadStep);
      return false;
    }
    // A zero status is not enough: the completion must also report the wanted bit. With
    // FeatureSetting 1 and a DW0 of 0 the run ends here.
    if ((Set->Nvme.Dw0 & 1) != Wanted) {
      FeatureLine(Text + ", but the completion reports bit 0 = " + std::to_string(Set->Nvme.Dw0 & 1) +
                      ", not FeatureSetting " + std::to_string(Wanted),
                  false, "", PadStep);
      return false;
    }
    FeatureLine(Text, true, "set", PadStep);
    return PadStep;
  }

  // Picks the pad and the level for PadDrive. Both tokens must be nonzero although only one pad is
  // driven, and a token not read counts as 0.
  bool PadTokens() {
    const TokenRead Clear = Token("ReadToken32", TokenClearPad, SetupEntry_);
    const TokenRead Set = Token("ReadToken32", TokenSetPad, Clear.Read ? Clear.At : SetupEntry_);
    auto Show = [](unsigned Number, const TokenRead& T) {
      std::string Out = std::to_string(Number);
      if (!T.Read) return Out + " not read";
      if (!Ok(T.Status)) Out += " (ReadToken32 = " + StatusName(T.Status) + ")";
      return Out + " = " + (T.Value == 0 ? std::string("0 (none)") : PadText(uint32_t(T.Value)));
    };
    std::string Text = "pad tokens: " + Show(TokenClearPad, Clear) + ", " + Show(TokenSetPad, Set);
    const size_t After = Set.Read ? Set.At : (Clear.Read ? Clear.At : SetupEntry_);
    const bool Wrote =
        Find(After, [](const TraceEntry& E) { return E.Kind == TraceKind::Register && E.Write; }).has_value();
    if (Clear.Value == 0 || Set.Value == 0) {
      Add(DecisionTopic::PadTokens, "not driven",
          Text + Arrow() + "no pad driven (both tokens must name a pad)" +
              (Wrote ? " (but the driver wrote a register)" : ""),
          Wrote);
      return false;
    }
    const unsigned Wanted = Feature_.value_or(0);
    // A setting of 0 drives the clear token's pad to 1. Any other setting drives the set token's
    // pad to PadLevelSetting reduced to one bit: 0 or a missing byte gives 0, 5 gives 1.
    if (Wanted == 0) {
      Pad_ = uint32_t(Clear.Value);
      Value_ = 1;
      Text += "; FeatureSetting 0" + Arrow() + "token 442's pad " + PadText(Pad_) + " to 1";
    } else {
      Pad_ = uint32_t(Set.Value);
      Value_ = Level_.value_or(0) != 0 ? 1 : 0;
      Text += "; FeatureSetting " + std::to_string(Wanted) + Arrow() + "token 443's pad " + PadText(Pad_) + " to " +
              std::to_string(Value_) + " (PadLevelSetting " + std::to_string(Level_.value_or(0)) + ")";
    }
    Add(DecisionTopic::PadTokens, "read", Text);
    TokensEntry_ = After;
    return true;
  }

  // Register reads and writes of the pad step, named.
  struct Access {
    size_t At;
    RegisterName Name;
  };

  // Gathers the accesses after the token reads first and judges them afterwards, so that a DW0
  // write can be reported even when the pad does not exist or belongs to another agent.
  void PadDrive() {
    const std::string Head = "pad " + PadText(Pad_) + " to " + std::to_string(Value_) + ": ";
    std::vector<Access> Accesses;
    std::vector<const SidebandMessage*> Messages;
    // Register entries and sideband messages go into separate lists, each in trace order; the
    // messages are later matched to steps by position alone.
    for (size_t i = TokensEntry_ + 1; i < Seg_.End; ++i) {
      if (T_[i].Kind == TraceKind::Register)
        Accesses.push_back(Access{i, NameRegister(S_.PchDeviceId, T_[i].Address)});
      else if (T_[i].Kind == TraceKind::Sideband)
        Messages.push_back(&T_[i].Sideband);
    }
    const RegisterName* Dw0Write = nullptr;
    const TraceEntry* Dw0WriteEntry = nullptr;
    uint32_t Dw0Old = 0;
    std::optional<uint32_t> Ownership, ConfigLock, TxLock;
    const unsigned Number = L::PadNumber(Pad_);
    const unsigned Group = L::PadGroupIndex(Pad_);
    for (const Access& A : Accesses) {
      const TraceEntry& E = T_[A.At];
      if (A.Name.Unit != RegisterUnit::GpioCommunity || A.Name.Group != Group) continue;
      // One ownership register covers eight pads: pad 13 is in dword 1, field 5. The first read
      // counts and later ones are ignored.
      if (!E.Write && A.Name.Gpio == GpioRegister::Ownership && A.Name.Dword == Number / 8 && !Ownership)
        Ownership = E.Value;
      if (!E.Write && A.Name.Gpio == GpioRegister::ConfigLock && A.Name.Dword == Number / 32 && !ConfigLock)
        ConfigLock = E.Value;
      // A TX lock register covers 32 pads, so pad 37 is bit 5 of dword 1. Keeping the first read
      // preserves the state before an unlock, which a later read might no longer show.
      if (!E.Write && A.Name.Gpio == GpioRegister::TxLock && A.Name.Dword == Number / 32 && !TxLock) TxLock = E.Value;
      // The mask keeps bits 0 to 8 and 16 to 20 of the pad value, so the chipset id in bits 24 to
      // 27 plays no part in the match. Dword 0 is the DW0 that carries the level.
      if (A.Name.Gpio == GpioRegister::PadConfig && A.Name.Pad && (*A.Name.Pad & 0x1F01FF) == (Pad_ & 0x1F01FF) &&
          A.Name.Dword == 0) {
        if (!E.Write)
          Dw0Old = E.Value;
        else if (Dw0Write == nullptr) {
          Dw0Write = &A.Name;
          Dw0WriteEntry = &E;
        }
      }
    }

    if (const std::string Problem = PadProblem(S_.PchDeviceId, Pad_); !Problem.empty()) {
      Add(DecisionTopic::PadDrive, "not driven",
          Head + "no such pad on this PCH (" + Problem + ")" + Arrow() + "not driven" +
              (Dw0Write ? " (but the driver wrote its DW0)" : ""),
          Dw0Write != nullptr);
      return;
    }
    // A register the run never read counts as host-owned. Otherwise pad 13 takes field 5 of the
    // value, and any nonzero two-bit owner rules out driving.
    const unsigned Owner = Ownership ? (*Ownership >> (L::OwnershipBitsPerPad * (Number % 8))) & 3 : 0;
    if (Owner != 0) {
      Add(DecisionTopic::PadDrive, "not driven",
          Head + "owned by another agent (ownership " + std::to_string(Owner) + ")" + Arrow() + "not driven" +
              (Dw0Write ? " (but the driver wrote its DW0)" : ""),
          Dw0Write != nullptr);
      return;
    }
    std::string Text = Head + "host-owned";
    const uint32_t Mask = 1u << (Number % 32);
    size_t NextMessage = 0;
    // The message in its turn: unlocks and relocks come in the order
    // configuration lock, TX lock.
    auto Message = [&](const char* What, bool* Took) {
      // With fewer messages in the trace than steps that need one, the step is reported as
      // unanswered and as not taken.
      if (NextMessage >= Messages.size()) {
        *Took = false;
        return std::string(What) + " sent, no completion";
      }
      // Each call uses up one message, so the calls must follow the order in which the messages
      // were sent.
      const SidebandMessage& M = *Messages[NextMessage++];
      *Took = M.Executed;
      return std::string(What) + (M.Executed ? "" : " failed") + " (sideband response " + std::to_string(M.Response) +
             ")";
    };
    const bool CfgLocked = Value_ > 1 && ConfigLock && (*ConfigLock & Mask);
    const bool TxLocked = TxLock && (*TxLock & Mask);
    bool CfgOpen = true, TxOpen = true, Took = false;
    if (Value_ > 1)
      Text += CfgLocked ? "; config lock set" + Arrow() + Message("unlocked", &CfgOpen) : "; config lock clear";
    Text += TxLocked ? "; TX lock set" + Arrow() + Message("unlocked", &TxOpen) : "; TX lock clear";
    if (Dw0WriteEntry == nullptr) {
      Add(DecisionTopic::PadDrive, "not driven",
          Text + "; DW0 not written" + Arrow() + "not driven (but it should have been)", true);
      return;
    }
    Text +=
        "; DW0 " + Hex(Dw0Old, 8) + Arrow() + Hex(Dw0WriteEntry->Value, 8) + " (" + Dw0Text(Dw0WriteEntry->Value) + ")";
    // A DW0 write changes the level only if the TX lock was clear or its unlock succeeded.
    const bool LevelTook = !TxLocked || TxOpen;
    if (!LevelTook) Text += " (TX state still locked: the level stays " + std::to_string(Dw0Old & 1) + ")";
    std::string Outcome = LevelTook ? "driven" : "not driven";
    if (CfgLocked) {
      Text += "; " + Message("config lock set again", &Took);
      if (!Took) Outcome += ", config lock left open";
    }
    if (TxLocked) {
      Text += "; " + Message("TX lock set again", &Took);
      if (!Took) Outcome += ", TX lock left open";
    }
    Text += Arrow() + Outcome;
    Add(DecisionTopic::PadDrive, Outcome, Text);
  }

  const Scenario& S_;
  const ScenarioResult& R_;
  const std::vector<TraceEntry>& T_;
  // Seg_ is a copy; the scenario, the result and the output vector are borrowed and must outlive
  // the Explainer.
  const Segment Seg_;
  const ScenarioController& C_;
  std::vector<Decision>* Out_;
  // Trace indexes where later searches begin, each meaningful only after the step that finds it
  // has returned true.
  size_t PathEntry_ = 0, PassThruEntry_ = 0, SetupEntry_ = 0, TokensEntry_ = 0;
  std::optional<uint8_t> Feature_, Level_;
  uint32_t Pad_ = 0;
  unsigned Value_ = 0;
};

}  // namespace

const char* DecisionTopicName(DecisionTopic Topic) {
  switch (Topic) {
    case DecisionTopic::Arrival: return "arrival";
    case DecisionTopic::Port: return "port";
    case DecisionTopic::Setup: return "setup";
    case DecisionTopic::Feature: return "feature";
    case DecisionTopic::PadTokens: return "pad-tokens";
    case DecisionTopic::PadDrive: return "pad-drive";
  }
  return "?";
}

// Explains the segments in trace order, then adds the controllers the driver never took, in
// scenario order. A controller treated twice gets decisions for both segments.
std::vector<Decision> ExplainRun(const Scenario& S, const ScenarioResult& R) {
  std::vector<Decision> Out;
  // Drives and Controllers are paired by index, so with unequal lengths nothing can be told and
  // the list is empty.
  if (R.Drives.size() != S.Controllers.size()) return Out;
  const std::vector<Segment> Segments = FindSegments(R.Trace.Entries(), R.Drives);
  std::vector<bool> Taken(S.Controllers.size(), false);
  for (const Segment& Seg : Segments) {
    Taken[Seg.Controller] = true;
    Explainer(S, R, Seg, &Out).Explain();
  }
  for (size_t i = 0; i < S.Controllers.size(); ++i) {
    if (Taken[i]) continue;
    Decision D;
    D.Controller = S.Controllers[i].Name;
    D.Handle = R.Drives[i].Handle;
    D.Topic = DecisionTopic::Arrival;
    D.Outcome = "never taken";
    const PciLocation& P = S.Controllers[i].Location;
    D.Text = D.Controller + " (" + D.Handle + ", " + PciText(P.Bus, P.Device, P.Function) + ", " +
             ArrivalName(S.Controllers[i].Installed) + "): the driver never took its handle" + Arrow() + "left alone";
    Out.push_back(std::move(D));
  }
  return Out;
}

nlohmann::json DecisionJson(const Decision& D) {
  return {{"controller", D.Controller}, {"handle", D.Handle},       {"topic", DecisionTopicName(D.Topic)},
          {"outcome", D.Outcome},       {"disagrees", D.Disagrees}, {"text", D.Text}};
}

}  // namespace sim
