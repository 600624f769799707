// SPDX-License-Identifier: Apache-2.0
#include "sim/firmware/FirmwareRules.h"

#include "sim/firmware/Firmware.h"

namespace sim {

namespace {

// "Below TPL_HIGH_LEVEL": the highest level under it. UEFI defines no
// level between TPL_NOTIFY and TPL_HIGH_LEVEL for use, but RaiseTPL takes
// any, so the bound is the numeric one.
constexpr EFI_TPL BelowHighLevel = TPL_HIGH_LEVEL - 1;

// The rows of the UEFI table of TPL restrictions (UEFI 2.x, section 7.1,
// "TPL Restrictions"), and the bounds chosen here where it gives none or
// where the row's exact bound is not certain.
constexpr std::string_view MemoryRule = "memory allocation services, at most TPL_NOTIFY (UEFI)";
constexpr std::string_view ProtocolRule = "protocol handler services, at most TPL_NOTIFY (UEFI)";
// ConnectController and DisconnectController are protocol handler
// services, but they run drivers' Supported, Start and Stop functions,
// which in turn use the Block I/O and Disk I/O kind of protocols that UEFI
// bounds at TPL_CALLBACK; they are held to that.
constexpr std::string_view ConnectRule = "ConnectController and DisconnectController, at most TPL_CALLBACK (chosen)";
// LoadImage, StartImage and UnloadImage start or end an image, whose entry
// point starts at the caller's level and must return at it: an entry point
// is run at TPL_APPLICATION (as this firmware runs the driver's), so the
// services that run one are too.
constexpr std::string_view ImageRule = "image services, TPL_APPLICATION only (chosen)";
constexpr std::string_view ExitRule = "Exit, at most TPL_CALLBACK (UEFI)";
constexpr std::string_view ExitBootRule = "ExitBootServices, TPL_APPLICATION only (UEFI)";
constexpr std::string_view WaitRule = "WaitForEvent, TPL_APPLICATION only (UEFI)";
constexpr std::string_view SignalRule = "SignalEvent, at most TPL_HIGH_LEVEL (UEFI)";
constexpr std::string_view CheckRule = "CheckEvent, below TPL_HIGH_LEVEL (UEFI)";
constexpr std::string_view TplServiceRule = "RaiseTPL and RestoreTPL, at most TPL_HIGH_LEVEL (UEFI)";
constexpr std::string_view TimerRule = "timer services, below TPL_HIGH_LEVEL (UEFI)";
constexpr std::string_view StallRule = "Stall, at most TPL_HIGH_LEVEL (UEFI)";
constexpr std::string_view VariableRule = "variable services, at most TPL_CALLBACK (UEFI)";
constexpr std::string_view TimeRule = "time services, at most TPL_CALLBACK (UEFI)";
constexpr std::string_view ResetRule = "ResetSystem, at most TPL_HIGH_LEVEL (UEFI)";
constexpr std::string_view InterfaceRule = "protocol interface functions, at most TPL_NOTIFY (UEFI)";
// Creating and closing an event allocates and frees memory, so it shares
// the bound of the memory allocation services.
constexpr std::string_view EventRule = "event creation and closing, at most TPL_NOTIFY (chosen)";
// InstallConfigurationTable grows the system table's list of tables: the
// bound of the memory allocation services.
constexpr std::string_view TableRule = "InstallConfigurationTable, at most TPL_NOTIFY (chosen)";
// Pure computations and counters that touch no shared state.
constexpr std::string_view PureRule = "computations and counters, at most TPL_HIGH_LEVEL (chosen)";
// The watchdog and the capsule services start work that timers and the
// variable store carry out; they share the variable services' bound.
constexpr std::string_view SlowRule = "watchdog and capsule services, at most TPL_CALLBACK (chosen)";
// Address map changes happen while boot services end, never from a
// notification of a raised level.
constexpr std::string_view AddressMapRule = "virtual address map services, at most TPL_NOTIFY (chosen)";
// A blocking NVMe command (no event) waits for its completion, which a
// controller driver learns of from timer notifications: like Block I/O,
// which UEFI bounds at TPL_CALLBACK, it may not be called above that.
constexpr std::string_view PassThruRule = "NVM Express Pass Thru functions, at most TPL_CALLBACK (chosen)";
// The PI specification gives the configuration database no bound: its
// functions read or write a table in memory, so they take the bound of
// protocol interface functions.
constexpr std::string_view ConfigRule = "configuration database functions, at most TPL_NOTIFY (chosen)";

// clang-format off
constexpr TplRule Rules[] = {
    // Boot services, in table order.
    {"RaiseTPL", TPL_HIGH_LEVEL, TplServiceRule}, {"RestoreTPL", TPL_HIGH_LEVEL, TplServiceRule},
    {"AllocatePages", TPL_NOTIFY, MemoryRule}, {"FreePages", TPL_NOTIFY, MemoryRule},
    {"GetMemoryMap", TPL_NOTIFY, MemoryRule}, {"AllocatePool", TPL_NOTIFY, MemoryRule},
    {"FreePool", TPL_NOTIFY, MemoryRule}, {"CreateEvent", TPL_NOTIFY, EventRule},
    {"SetTimer", BelowHighLevel, TimerRule}, {"WaitForEvent", TPL_APPLICATION, WaitRule},
    {"SignalEvent", TPL_HIGH_LEVEL, SignalRule}, {"CloseEvent", TPL_NOTIFY, EventRule},
    {"CheckEvent", BelowHighLevel, CheckRule}, {"InstallProtocolInterface", TPL_NOTIFY, ProtocolRule},
    {"ReinstallProtocolInterface", TPL_NOTIFY, ProtocolRule}, {"UninstallProtocolInterface", TPL_NOTIFY, ProtocolRule},
    {"HandleProtocol", TPL_NOTIFY, ProtocolRule}, {"RegisterProtocolNotify", TPL_NOTIFY, ProtocolRule},
    {"LocateHandle", TPL_NOTIFY, ProtocolRule}, {"LocateDevicePath", TPL_NOTIFY, ProtocolRule},
    {"InstallConfigurationTable", TPL_NOTIFY, TableRule}, {"LoadImage", TPL_APPLICATION, ImageRule},
    {"StartImage", TPL_APPLICATION, ImageRule}, {"Exit", TPL_CALLBACK, ExitRule},
    {"UnloadImage", TPL_APPLICATION, ImageRule}, {"ExitBootServices", TPL_APPLICATION, ExitBootRule},
    {"GetNextMonotonicCount", TPL_HIGH_LEVEL, PureRule}, {"Stall", TPL_HIGH_LEVEL, StallRule},
    {"SetWatchdogTimer", TPL_CALLBACK, SlowRule}, {"ConnectController", TPL_CALLBACK, ConnectRule},
    {"DisconnectController", TPL_CALLBACK, ConnectRule}, {"OpenProtocol", TPL_NOTIFY, ProtocolRule},
    {"CloseProtocol", TPL_NOTIFY, ProtocolRule}, {"OpenProtocolInformation", TPL_NOTIFY, ProtocolRule},
    {"ProtocolsPerHandle", TPL_NOTIFY, ProtocolRule}, {"LocateHandleBuffer", TPL_NOTIFY, ProtocolRule},
    {"LocateProtocol", TPL_NOTIFY, ProtocolRule}, {"InstallMultipleProtocolInterfaces", TPL_NOTIFY, ProtocolRule},
    {"UninstallMultipleProtocolInterfaces", TPL_NOTIFY, ProtocolRule}, {"CalculateCrc32", TPL_HIGH_LEVEL, PureRule},
    {"CopyMem", TPL_HIGH_LEVEL, PureRule}, {"SetMem", TPL_HIGH_LEVEL, PureRule},
    {"CreateEventEx", TPL_NOTIFY, EventRule},
    // Runtime services.
    {"GetTime", TPL_CALLBACK, TimeRule}, {"SetTime", TPL_CALLBACK, TimeRule},
    {"GetWakeupTime", TPL_CALLBACK, TimeRule}, {"SetWakeupTime", TPL_CALLBACK, TimeRule},
    {"SetVirtualAddressMap", TPL_NOTIFY, AddressMapRule}, {"ConvertPointer", TPL_NOTIFY, AddressMapRule},
    {"GetVariable", TPL_CALLBACK, VariableRule}, {"GetNextVariableName", TPL_CALLBACK, VariableRule},
    {"SetVariable", TPL_CALLBACK, VariableRule}, {"GetNextHighMonotonicCount", TPL_HIGH_LEVEL, PureRule},
    {"ResetSystem", TPL_HIGH_LEVEL, ResetRule}, {"UpdateCapsule", TPL_CALLBACK, SlowRule},
    {"QueryCapsuleCapabilities", TPL_CALLBACK, SlowRule}, {"QueryVariableInfo", TPL_CALLBACK, VariableRule},
    // PCI I/O: the UEFI row for protocol interface functions.
    {"PciIo.PollMem", TPL_NOTIFY, InterfaceRule}, {"PciIo.PollIo", TPL_NOTIFY, InterfaceRule},
    {"PciIo.Mem.Read", TPL_NOTIFY, InterfaceRule}, {"PciIo.Mem.Write", TPL_NOTIFY, InterfaceRule},
    {"PciIo.Io.Read", TPL_NOTIFY, InterfaceRule}, {"PciIo.Io.Write", TPL_NOTIFY, InterfaceRule},
    {"PciIo.Pci.Read", TPL_NOTIFY, InterfaceRule}, {"PciIo.Pci.Write", TPL_NOTIFY, InterfaceRule},
    {"PciIo.CopyMem", TPL_NOTIFY, InterfaceRule}, {"PciIo.Map", TPL_NOTIFY, InterfaceRule},
    {"PciIo.Unmap", TPL_NOTIFY, InterfaceRule}, {"PciIo.AllocateBuffer", TPL_NOTIFY, InterfaceRule},
    {"PciIo.FreeBuffer", TPL_NOTIFY, InterfaceRule}, {"PciIo.Flush", TPL_NOTIFY, InterfaceRule},
    {"GetLocation", TPL_NOTIFY, InterfaceRule}, {"PciIo.Attributes", TPL_NOTIFY, InterfaceRule},
    {"PciIo.GetBarAttributes", TPL_NOTIFY, InterfaceRule}, {"PciIo.SetBarAttributes", TPL_NOTIFY, InterfaceRule},
    // NVM Express Pass Thru.
    {"PassThru", TPL_CALLBACK, PassThruRule}, {"NvmePassThru.GetNextNamespace", TPL_CALLBACK, PassThruRule},
    {"NvmePassThru.BuildDevicePath", TPL_CALLBACK, PassThruRule}, {"NvmePassThru.GetNamespace", TPL_CALLBACK, PassThruRule},
    // Platform configuration database.
    {"ConfigDatabase.SetSku", TPL_NOTIFY, ConfigRule}, {"ReadToken8", TPL_NOTIFY, ConfigRule},
    {"ConfigDatabase.ReadToken16", TPL_NOTIFY, ConfigRule}, {"ReadToken32", TPL_NOTIFY, ConfigRule},
    {"ConfigDatabase.ReadToken64", TPL_NOTIFY, ConfigRule},
};
// clang-format on

constexpr std::string_view OtherRules[] = {
    "RaiseTPL never lowers the TPL",
    "no level above TPL_HIGH_LEVEL",
    "RestoreTPL never raises the TPL",
    "a notification function returns at the TPL it was called at",
    "a function returns at the TPL it was called at",
    "pool buffers are 8-byte aligned",
    "FreePool only of what AllocatePool handed out",
    "no double free",
    "no write past the end of a buffer",
};

std::string LevelName(EFI_TPL Tpl) { return TplName(Tpl); }

// How a call above Highest breaks it: "above its bound TPL_NOTIFY", or
// "not below TPL_HIGH_LEVEL".
std::string BoundText(EFI_TPL Highest) {
  if (Highest == BelowHighLevel) return "not below " + LevelName(TPL_HIGH_LEVEL);
  return "above its bound " + LevelName(Highest);
}

}  // namespace

std::span<const TplRule> TplRules() { return Rules; }

const TplRule* TplRuleOf(std::string_view Service) {
  for (const TplRule& R : Rules)
    if (R.Service == Service) return &R;
  return nullptr;
}

std::string TplViolation(std::string_view Service, EFI_TPL Tpl) {
  const TplRule* R = TplRuleOf(Service);
  if (R == nullptr) return std::string(Service) + " has no TPL rule";
  if (Tpl <= R->Highest) return {};
  return std::string(Service) + " called at " + LevelName(Tpl) + ", " + BoundText(R->Highest) +
         " (TPL rule: " + std::string(R->Rule) + ")";
}

std::span<const std::string_view> LevelAndPoolRules() { return OtherRules; }

FirmwareRulesUse MeasureRulesUse(const Firmware& Fw) {
  FirmwareRulesUse Use;
  Use.RulesChecked = TplRules().size() + LevelAndPoolRules().size();
  Use.HighestTpl = Fw.HighestTpls();
  Use.PoolPeakBytes = Fw.Pool().PeakBytes();
  Use.PoolLeftBytes = Fw.Pool().OutstandingBytes();
  if (const std::optional<size_t> Peak = Fw.ImageStackPeak()) Use.StackPeakBytes = *Peak;
  return Use;
}

std::string FirmwareRulesLine(const FirmwareRulesUse& Use) {
  std::string Line = "firmware rules: " + std::to_string(Use.RulesChecked) + " checked, none broken; highest TPL: ";
  if (Use.HighestTpl.empty()) Line += "no call";
  const char* Separator = "";
  for (const auto& [Service, Tpl] : Use.HighestTpl) {
    Line += Separator + Service + " " + LevelName(Tpl);
    Separator = ", ";
  }
  Line +=
      "; pool: " + std::to_string(Use.PoolPeakBytes) + " bytes at peak, " + std::to_string(Use.PoolLeftBytes) + " left";
  if (Use.StackPeakBytes)
    Line += "; stack: " + std::to_string(*Use.StackPeakBytes) + " bytes at peak of " + std::to_string(StackBudgetBytes);
  return Line;
}

}  // namespace sim
