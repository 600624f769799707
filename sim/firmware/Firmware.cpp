// SPDX-License-Identifier: Apache-2.0
#include "sim/firmware/Firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/Services.h"
#include "sim/RunBounds.h"
#include "sim/RunStop.h"
#include "sim/firmware/FirmwareRules.h"
#include "sim/firmware/ImageCalls.h"

namespace sim {

namespace {

// The driver calls the services through plain function pointers that carry no object, so they find
// their firmware here. The constructor sets it, the destructor clears it, and a second firmware
// stops the run while one is alive. It owns nothing.
Firmware* ActiveFirmware = nullptr;

[[noreturn]] void Stop(const std::string& What) { StopRun("simulated firmware: " + What); }

// Records are found through indexes by address, so that a run with many
// handles (a scenario of thousands of controllers) costs a constant per call.
template <typename Record>
Record* Indexed(const std::unordered_map<const void*, Record*>& Index, const void* Key) {
  // The key is only compared, never followed, so a stray pointer from the driver gives nullptr
  // here instead of a read through it.
  auto It = Index.find(Key);
  return It == Index.end() ? nullptr : It->second;
}

// Shared by the driver's RestoreTPL service and the control side's RestoreTpl, so that both report
// the same broken rule in the same words.
std::string RestoreAboveCurrent(EFI_TPL OldTpl, EFI_TPL Current) {
  return "RestoreTPL to " + TplName(OldTpl) + ", above the current " + TplName(Current) +
         " (TPL rule: RestoreTPL never raises the TPL)";
}

// Stop never returns, so a caller can use the reference without a check of its own.
Firmware& Fw() {
  if (ActiveFirmware == nullptr) Stop("a firmware service was called with no firmware alive");
  return *ActiveFirmware;
}

// A service name usable as a template argument, so that each unsupported
// table slot gets a function of its own that knows its name.
template <size_t N>
struct ServiceName {
  char Text[N] = {};
  // Not explicit, so that a string literal converts by itself when given as a template argument. N
  // includes the terminating zero and the loop copies it: "Stall" gives N = 6, and Text can be
  // used as a C string.
  constexpr ServiceName(const char (&Source)[N]) {
    for (size_t i = 0; i < N; ++i) Text[i] = Source[i];
  }
};

// Every function this firmware answers, by the name its calls carry in the
// trace and in fault injection: boot and runtime services, and the functions
// of the protocol instances it makes. NoStatus marks those that return no
// status, so that an injected failure cannot reach them.
struct ServiceEntry {
  std::string_view Name;
  Firmware::ServiceKind Kind;
};
constexpr Firmware::ServiceKind Failable = Firmware::ServiceKind::Failable;
constexpr Firmware::ServiceKind NoStatus = Firmware::ServiceKind::NoStatus;
// clang-format off
constexpr ServiceEntry ServiceTable[] = {
    // Boot services, in table order.
    {"RaiseTPL", NoStatus}, {"RestoreTPL", NoStatus}, {"AllocatePages", Failable}, {"FreePages", Failable},
    {"GetMemoryMap", Failable}, {"AllocatePool", Failable}, {"FreePool", Failable}, {"CreateEvent", Failable},
    {"SetTimer", Failable}, {"WaitForEvent", Failable}, {"SignalEvent", Failable}, {"CloseEvent", Failable},
    {"CheckEvent", Failable}, {"InstallProtocolInterface", Failable}, {"ReinstallProtocolInterface", Failable},
    {"UninstallProtocolInterface", Failable}, {"HandleProtocol", Failable}, {"RegisterProtocolNotify", Failable},
    {"LocateHandle", Failable}, {"LocateDevicePath", Failable}, {"InstallConfigurationTable", Failable},
    {"LoadImage", Failable}, {"StartImage", Failable}, {"Exit", Failable}, {"UnloadImage", Failable},
    {"ExitBootServices", Failable}, {"GetNextMonotonicCount", Failable}, {"Stall", Failable},
    {"SetWatchdogTimer", Failable}, {"ConnectController", Failable}, {"DisconnectController", Failable},
    {"OpenProtocol", Failable}, {"CloseProtocol", Failable}, {"OpenProtocolInformation", Failable},
    {"ProtocolsPerHandle", Failable}, {"LocateHandleBuffer", Failable}, {"LocateProtocol", Failable},
    {"InstallMultipleProtocolInterfaces", Failable}, {"UninstallMultipleProtocolInterfaces", Failable},
    {"CalculateCrc32", Failable}, {"CopyMem", Failable}, {"SetMem", Failable}, {"CreateEventEx", Failable},
    // Runtime services.
    {"GetTime", Failable}, {"SetTime", Failable}, {"GetWakeupTime", Failable}, {"SetWakeupTime", Failable},
    {"SetVirtualAddressMap", Failable}, {"ConvertPointer", Failable}, {"GetVariable", Failable},
    {"GetNextVariableName", Failable}, {"SetVariable", Failable}, {"GetNextHighMonotonicCount", Failable},
    {"ResetSystem", Failable}, {"UpdateCapsule", Failable}, {"QueryCapsuleCapabilities", Failable},
    {"QueryVariableInfo", Failable},
    // PCI I/O.
    {"PciIo.PollMem", Failable}, {"PciIo.PollIo", Failable}, {"PciIo.Mem.Read", Failable},
    {"PciIo.Mem.Write", Failable}, {"PciIo.Io.Read", Failable}, {"PciIo.Io.Write", Failable},
    {"PciIo.Pci.Read", Failable}, {"PciIo.Pci.Write", Failable}, {"PciIo.CopyMem", Failable},
    {"PciIo.Map", Failable}, {"PciIo.Unmap", Failable}, {"PciIo.AllocateBuffer", Failable},
    {"PciIo.FreeBuffer", Failable}, {"PciIo.Flush", Failable}, {"GetLocation", Failable},
    {"PciIo.Attributes", Failable}, {"PciIo.GetBarAttributes", Failable}, {"PciIo.SetBarAttributes", Failable},
    // NVM Express Pass Thru.
    {"PassThru", Failable}, {"NvmePassThru.GetNextNamespace", Failable}, {"NvmePassThru.BuildDevicePath", Failable},
    {"NvmePassThru.GetNamespace", Failable},
    // Platform configuration database.
    {"ConfigDatabase.SetSku", Failable}, {"ReadToken8", NoStatus}, {"ConfigDatabase.ReadToken16", Failable},
    {"ReadToken32", NoStatus}, {"ConfigDatabase.ReadToken64", Failable},
};
// clang-format on

constexpr const ServiceEntry* EntryOf(std::string_view Name) {
  // Compares whole names, case included. It is constexpr so that UnsupportedSlot can ask the same
  // table at compile time that Intercept asks at run time.
  for (const ServiceEntry& E : ServiceTable)
    if (E.Name == Name) return &E;
  return nullptr;
}

// Unknown is kept apart from NoStatus, so that a name missing from the table is not taken for a
// service without a status. FailCall refuses both.
constexpr Firmware::ServiceKind KindOf(std::string_view Name) {
  const ServiceEntry* E = EntryOf(Name);
  return E != nullptr ? E->Kind : Firmware::ServiceKind::Unknown;
}

// The text is 32 digits and 4 hyphens, 36 characters, which fits with its terminating zero. It
// shows all bits of the GUID and also serves as half of the key of Variables_, so two different
// GUIDs must never give the same text.
std::string GuidText(const EFI_GUID& G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

std::string GuidArg(const EFI_GUID* G) { return G == nullptr ? "null" : GuidName(*G); }

std::string MemoryTypeName(EFI_MEMORY_TYPE Type) {
  switch (Type) {
    case EfiLoaderData: return "EfiLoaderData";
    case EfiBootServicesCode: return "EfiBootServicesCode";
    case EfiBootServicesData: return "EfiBootServicesData";
    case EfiRuntimeServicesData: return "EfiRuntimeServicesData";
    default: return "memory type " + std::to_string(Type);
  }
}

std::string EventTypeName(UINT32 Type) {
  // Handled first because the loop below would leave an empty text for it.
  if (Type == 0) return "0";
  static const std::pair<UINT32, const char*> Bits[] = {{EVT_TIMER, "EVT_TIMER"},
                                                        {EVT_RUNTIME, "EVT_RUNTIME"},
                                                        {EVT_NOTIFY_WAIT, "EVT_NOTIFY_WAIT"},
                                                        {EVT_NOTIFY_SIGNAL, "EVT_NOTIFY_SIGNAL"}};
  std::string Out;
  // Each bit with a name is cleared from the local copy once shown, so what is left at the end is
  // the unnamed part. Type 0x201 gives "EVT_NOTIFY_SIGNAL|0x1", which shows in the trace why
  // CreateEvent refused it.
  for (auto [Bit, Name] : Bits)
    if (Type & Bit) {
      Out += (Out.empty() ? "" : "|") + std::string(Name);
      Type &= ~Bit;
    }
  if (Type != 0) Out += (Out.empty() ? "" : "|") + Hex(Type);
  return Out;
}

std::string SearchTypeName(EFI_LOCATE_SEARCH_TYPE Type) {
  switch (Type) {
    case AllHandles: return "AllHandles";
    case ByRegisterNotify: return "ByRegisterNotify";
    case ByProtocol: return "ByProtocol";
  }
  // The value comes from the driver and may be no enumerator at all; such a call must still be
  // shown before Locate refuses it.
  return "search type " + std::to_string(unsigned(Type));
}

// A UTF-16 name as trace text: printable ASCII as it is, anything else as
// \uXXXX. Names longer than 256 units are cut.
std::string NameText(const CHAR16* Name) {
  if (Name == nullptr) return "null";
  std::string Out = "\"";
  // Stops at the terminating zero or after 256 units, whichever comes first, so a name without a
  // terminator does not keep the loop going.
  for (size_t i = 0; Name[i] != 0; ++i) {
    if (i == 256) {
      Out += "...";
      break;
    }
    char16_t C = Name[i];
    if (C >= 0x20 && C < 0x7F && C != '"' && C != '\\') {
      Out += char(C);
    } else {
      // Backslash, "u", four digits and the terminating zero take 7 bytes; a 16-bit unit never
      // needs more than four digits.
      char Esc[8];
      std::snprintf(Esc, sizeof Esc, "\\u%04X", unsigned(C));
      Out += Esc;
    }
  }
  return Out + "\"";
}

std::string Decimal(uint64_t Value) { return std::to_string(Value); }

// A control-side call as a note: its arguments and result as a service
// entry shows them, and the status when it failed.
std::string NoteText(const Firmware::CallText& Text, EFI_STATUS Status) {
  // Success and warnings add nothing to the note; only statuses with the error bit are named.
  return TraceDetail(TraceEntry::ServiceCall("", Text.Arguments, Text.Result, Status)) +
         (EFI_ERROR(Status) ? " = " + StatusName(Status) : "");
}

}  // namespace

std::string GuidName(const EFI_GUID& Guid) {
  static const std::pair<const EFI_GUID*, const char*> Known[] = {
      {&EfiNvmExpressPassThruProtocolGuid, "NvmePassThru"},
      {&EfiPciIoProtocolGuid, "PciIo"},
      {&EfiDevicePathProtocolGuid, "DevicePath"},
      {&ConfigDatabaseProtocolGuid, "ConfigDatabase"},
      {&SetupVariableGuid, "SetupVariable"},
  };
  // A GUID without a name here is shown by its digits, so it stays distinguishable in the trace.
  for (auto [G, Name] : Known)
    if (GuidEquals(*G, Guid)) return Name;
  return GuidText(Guid);
}

std::string TplName(EFI_TPL Tpl) {
  switch (Tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
  }
  // Levels between the four named ones are legal to raise to, so they are shown by number.
  return "TPL " + std::to_string(Tpl);
}

// The driver holds the address of Protocol, so the instance is allocated on its own and must stay
// where it is while the firmware lives. Handle lets a repeated InstallConfigDatabase return the
// first result.
struct Firmware::ConfigDatabaseInstance {
  ConfigDatabaseProtocol Protocol{};
  EFI_HANDLE Handle = nullptr;
};

// The functions behind the table slots. Each one is its trace arguments, the
// checks UEFI requires of its arguments and its own work, run through Serve
// (or Count, for the few without a status), which records the call once the
// work is done. What a call sets off (notifications) runs after Serve
// returns, so that the trace reads in call order.
struct Firmware::Services {
  // Any arguments are acceptable (or the work checks them itself).
  static bool Always() { return true; }

  // One call of a service with a status: counts it and answers an injected
  // failure without checking or doing anything; otherwise a call Valid
  // refuses answers EFI_INVALID_PARAMETER and any other runs Work, which
  // returns the status and may fill in Text (what the call handed back, or
  // arguments known only once the work is done). Text.Arguments comes in as
  // the trace shows the arguments of a failed or refused call.
  template <typename Valid, typename Work>
  static EFI_STATUS Serve(Firmware& F, const char* Name, CallText Text, Valid&& IsValid, Work&& DoWork) {
    // Intercept comes first, so that refused calls are counted and held to the TPL rules like any
    // other. When it answers, neither IsValid nor DoWork runs, and so the output parameters stay
    // as the caller left them. The entry is added after the work, since only then are the result
    // and status known.
    EFI_STATUS Status = EFI_SUCCESS;
    if (!F.Intercept(Name, &Status)) Status = IsValid() ? DoWork(Text) : EFI_STATUS(EFI_INVALID_PARAMETER);
    F.Trace_.AddService(Name, std::move(Text.Arguments), std::move(Text.Result), Status);
    return Status;
  }

  // One call of a service without a status (RaiseTPL, RestoreTPL, the token
  // reads): counted, never failed (an injected failure is used up and has
  // no effect), recorded as a success. Returns what Work returns.
  template <typename Work>
  static auto Count(Firmware& F, const char* Name, CallText Text, Work&& DoWork) {
    // Intercept is still needed for the count, the highest TPL and the TPL rules; its answer has
    // nowhere to go, because the caller gets no status.
    EFI_STATUS Ignored = EFI_SUCCESS;
    F.Intercept(Name, &Ignored);
    auto Done = [&] { F.Trace_.AddService(Name, std::move(Text.Arguments), std::move(Text.Result), EFI_SUCCESS); };
    // A void result cannot be held in a variable, hence two branches; both record after the work.
    // Work that ends in Stop never reaches Done, so a refused RaiseTPL or RestoreTPL leaves no
    // entry.
    if constexpr (std::is_void_v<decltype(DoWork(Text))>) {
      DoWork(Text);
      Done();
    } else {
      auto Value = DoWork(Text);
      Done();
      return Value;
    }
  }

  // A service the driver has no business calling: recorded, and answered
  // with EFI_UNSUPPORTED (or an injected status). Its arguments are not
  // known here, so none are recorded; under the Microsoft x64 convention the
  // caller removes the arguments, so a function with fewer parameters than
  // the caller passes is safe to call.
  template <ServiceName Name>
  static EFI_STATUS EFIAPI Unsupported() {
    return Serve(Fw(), Name.Text, {}, Always, [](CallText&) { return EFI_STATUS(EFI_UNSUPPORTED); });
  }

  // ---- Task priority services ----------------------------------------------

  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
    Firmware& F = Fw();
    // No Dispatch is needed after this: a higher TPL can only hold notifications back, never make
    // one due.
    return Count(F, "RaiseTPL", {{TplName(NewTpl)}}, [&](CallText& Text) {
      EFI_TPL Old = F.DoRaiseTpl(NewTpl);
      Text.Result = TplName(Old);
      return Old;
    });
  }

  static VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
    Firmware& F = Fw();
    Count(F, "RestoreTPL", {{TplName(OldTpl)}}, [&](CallText&) {
      // Checked before Tpl_ changes. Restoring to the current level is accepted.
      if (OldTpl > F.Tpl_) Stop(RestoreAboveCurrent(OldTpl, F.Tpl_));
      F.Tpl_ = OldTpl;
    });
    // A lower TPL may make waiting notifications due, and they run before the driver gets control
    // back. With a TPL_CALLBACK event pending, a restore from TPL_NOTIFY to TPL_APPLICATION runs
    // it here, and its note follows the RestoreTPL entry.
    F.Dispatch();
  }

  // ---- Memory services -----------------------------------------------------

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
    Firmware& F = Fw();
    return Serve(F, "AllocatePool", {{MemoryTypeName(PoolType), Decimal(Size)}}, Always, [&](CallText& Text) {
      // Stays 0 when the pool hands out no number, and then the entry shows no result. Buffers are
      // named by number, not address, because addresses differ from run to run.
      uint64_t Id = 0;
      EFI_STATUS Status = F.Pool_.Allocate(PoolType, Size, Buffer, &Id);
      if (Id != 0) Text.Result = "pool#" + Decimal(Id);
      return Status;
    });
  }

  static EFI_STATUS EFIAPI FreePool(VOID* Buffer) {
    Firmware& F = Fw();
    // The buffer by its number and size; a free tells them for buffers the
    // pool no longer counts as live, so they are taken again after it.
    auto Arguments = [Buffer](uint64_t Id, UINTN Size) {
      // Three cases: a null pointer, a buffer with a number, and one without, shown as "foreign".
      // The size is added only for a numbered buffer.
      std::vector<std::string> Out{Buffer == nullptr ? "null" : Id != 0 ? "pool#" + Decimal(Id) : "foreign"};
      if (Buffer != nullptr && Id != 0) Out.push_back(Decimal(Size) + " bytes");
      return Out;
    };
    // The arguments are worked out here once, so that an injected failure, which never reaches the
    // work, still shows which buffer was meant.
    return Serve(F, "FreePool", {Arguments(F.Pool_.IdOf(Buffer), F.Pool_.SizeOf(Buffer))}, Always, [&](CallText& Text) {
      uint64_t Id = 0;
      UINTN Size = 0;
      EFI_STATUS Status = F.Pool_.Free(Buffer, &Id, &Size, "FreePool called at " + TplName(F.Tpl_));
      Text.Arguments = Arguments(Id, Size);
      return Status;
    });
  }

  // ---- Event services ------------------------------------------------------

  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID* NotifyContext, EFI_EVENT* Event) {
    Firmware& F = Fw();
    // Just the two bits that ask for a notification, since the function and its TPL matter only
    // when one of them is set.
    const UINT32 Notifying = Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT);
    const UINT32 Known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT;
    return Serve(
        F, "CreateEvent",
        {{EventTypeName(Type), TplName(NotifyTpl), NotifyFunction ? "notify" : "null",
          NotifyContext ? "context" : "null"}},
        [&] {
          // An event may notify on signal or on wait, not both, and a type with any bit outside
          // Known is refused.
          if (Event == nullptr || (Type & ~Known) != 0 || Notifying == (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT))
            return false;
          // Without a notify bit the function and TPL are ignored. With one, the bounds are
          // exclusive: TPL_CALLBACK and TPL_NOTIFY pass, while TPL_APPLICATION and TPL_HIGH_LEVEL
          // are refused. Dispatch relies on the function being there, as it calls it unchecked.
          return Notifying == 0 ||
                 (NotifyFunction != nullptr && NotifyTpl > TPL_APPLICATION && NotifyTpl < TPL_HIGH_LEVEL);
        },
        [&](CallText& Text) {
          // The record's own address is the EFI_EVENT the driver gets. Each record is allocated
          // separately, so that address holds while Events_ grows. Closed events keep their
          // record, so the size plus one is a number not used before.
          auto Record = std::make_unique<EventRecord>();
          Record->Id = F.Events_.size() + 1;
          Record->Type = Type;
          Record->NotifyTpl = NotifyTpl;
          Record->Notify = NotifyFunction;
          Record->Context = NotifyContext;
          *Event = Record.get();
          // Must come before the push_back, which moves the pointer out of Record.
          F.EventIndex_[Record.get()] = Record.get();
          F.Events_.push_back(std::move(Record));
          Text.Result = F.EventName(*Event);
          return EFI_STATUS(EFI_SUCCESS);
        });
  }

  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    Firmware& F = Fw();
    // Set only inside the work, so after an injected failure it is still null and the event is not
    // signalled.
    EventRecord* Record = nullptr;
    EFI_STATUS Status = Serve(F, "SignalEvent", {{F.EventName(Event)}}, Always, [&](CallText&) {
      Record = F.FindEvent(Event);
      return Record == nullptr ? EFI_STATUS(EFI_INVALID_PARAMETER) : EFI_STATUS(EFI_SUCCESS);
    });
    if (Record != nullptr) {
      // Queued and dispatched after Serve, so that the SignalEvent entry stands before the notes
      // of what it set off. At a TPL at or above the event's own, the notification stays pending
      // until a later Dispatch finds it due.
      F.QueueSignal(Record);
      F.Dispatch();
    }
    return Status;
  }

  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
    Firmware& F = Fw();
    // Looked up before Serve because both the check and the work use it. An injected failure
    // leaves the event open.
    EventRecord* Record = F.FindEvent(Event);
    return Serve(
        F, "CloseEvent", {{F.EventName(Event)}}, [&] { return Record != nullptr; },
        [&](CallText&) {
          // A closed event leaves the notification queue and takes its
          // protocol-notify registrations with it.
          Record->Closed = true;
          // Pending must agree with membership of Pending_, so both are undone together; an event
          // left in the queue would still have its notification run after the close. The record
          // stays in Events_, so later calls with this event are refused but still show its
          // number.
          Record->Pending = false;
          F.Pending_.erase(std::remove(F.Pending_.begin(), F.Pending_.end(), Record), F.Pending_.end());
          for (auto& R : F.Registrations_)
            if (R->Event == Record) R->Live = false;
          return EFI_STATUS(EFI_SUCCESS);
        });
  }

  // ---- Protocol handler services -------------------------------------------

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, VOID* Interface) {
    Firmware& F = Fw();
    // These arguments are for a call that never reaches DoInstall, where a handle yet to be
    // created shows as "null". DoInstall puts its own in their place and shows "new".
    EFI_STATUS Status =
        Serve(F, "InstallProtocolInterface", {{Handle == nullptr ? "null" : F.HandleName(*Handle), GuidArg(Protocol)}},
              Always, [&](CallText& Text) {
                if (InterfaceType == EFI_NATIVE_INTERFACE) return F.DoInstall(Handle, Protocol, Interface, &Text);
                Text.Arguments.push_back("interface type " + Decimal(InterfaceType));
                return EFI_STATUS(EFI_INVALID_PARAMETER);
              });
    // DoInstall only queues the notifications. They run here, after the call is recorded and
    // before the driver sees its status, and find the protocol already installed.
    F.Dispatch();
    return Status;
  }

  static EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* OldInterface,
                                                      VOID* NewInterface) {
    Firmware& F = Fw();
    EFI_STATUS Status =
        Serve(F, "ReinstallProtocolInterface", {{F.HandleName(Handle), GuidArg(Protocol)}}, Always,
              [&](CallText& Text) { return F.DoReinstall(Handle, Protocol, OldInterface, NewInterface, &Text); });
    // A reinstall is reported to registrations just as an install is, so notifications may be due.
    F.Dispatch();
    return Status;
  }

  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface) {
    // No Dispatch follows: an uninstall takes handles off registration queues and signals no
    // event.
    Firmware& F = Fw();
    return Serve(F, "UninstallProtocolInterface", {{F.HandleName(Handle), GuidArg(Protocol)}}, Always,
                 [&](CallText& Text) { return F.DoUninstall(Handle, Protocol, Interface, &Text); });
  }

  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface) {
    Firmware& F = Fw();
    return Serve(
        F, "HandleProtocol", {{F.HandleName(Handle), GuidArg(Protocol)}},
        [&] { return Protocol != nullptr && Interface != nullptr; },
        [&](CallText&) {
          *Interface = nullptr;
          // The two failures differ: a handle that is unknown or no longer live answers
          // EFI_INVALID_PARAMETER, a live one without the protocol EFI_UNSUPPORTED. In both cases
          // the caller's pointer has already been set to null.
          HandleRecord* Record = F.FindHandle(Handle);
          if (Record == nullptr) return EFI_STATUS(EFI_INVALID_PARAMETER);
          EFI_STATUS Status = EFI_UNSUPPORTED;
          for (auto& [G, I] : Record->Protocols)
            if (GuidEquals(G, *Protocol)) {
              *Interface = I;
              Status = EFI_SUCCESS;
            }
          return Status;
        });
  }

  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration) {
    Firmware& F = Fw();
    EventRecord* Record = F.FindEvent(Event);
    return Serve(
        F, "RegisterProtocolNotify", {{GuidArg(Protocol), F.EventName(Event)}},
        [&] { return Protocol != nullptr && Registration != nullptr && Record != nullptr; },
        [&](CallText& Text) {
          // The record's address is the key the driver passes to LocateHandle and LocateProtocol.
          // Its queue starts empty: handles that already carry the protocol are not reported, only
          // installs and reinstalls from now on.
          auto R = std::make_unique<RegistrationRecord>();
          R->Id = F.Registrations_.size() + 1;
          R->Protocol = *Protocol;
          R->Event = Record;
          *Registration = R.get();
          F.RegistrationIndex_[R.get()] = R.get();
          F.Registrations_.push_back(std::move(R));
          Text.Result = F.RegistrationName(*Registration);
          return EFI_STATUS(EFI_SUCCESS);
        });
  }

  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey,
                                        UINTN* BufferSize, EFI_HANDLE* Buffer) {
    Firmware& F = Fw();
    return Serve(
        F, "LocateHandle",
        {{SearchTypeName(SearchType), GuidArg(Protocol),
          SearchType == ByRegisterNotify ? F.RegistrationName(SearchKey) : std::string(SearchKey ? "key" : "null"),
          BufferSize == nullptr ? "null" : Decimal(*BufferSize)}},
        [&] { return BufferSize != nullptr; },
        [&](CallText& Text) { return Locate(F, SearchType, Protocol, SearchKey, BufferSize, Buffer, &Text.Result); });
  }

  // LocateHandle's work, BufferSize known to be there.
  static EFI_STATUS Locate(Firmware& F, EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey,
                           UINTN* BufferSize, EFI_HANDLE* Buffer, std::string* Result) {
    // Collected first and copied out later, so that the size can be checked before anything is
    // written to Buffer.
    std::vector<HandleRecord*> Found;
    RegistrationRecord* Registration = nullptr;
    switch (SearchType) {
      case AllHandles:
        for (auto& H : F.HandleRecords_)
          if (H->Live) Found.push_back(H.get());
        break;
      case ByRegisterNotify:
        // Stays null for the other search types; at the end it tells whether a handle has to be
        // taken off a queue.
        Registration = F.FindRegistration(SearchKey);
        if (Registration == nullptr) return EFI_INVALID_PARAMETER;
        // One handle per call: the oldest one not yet taken.
        if (!Registration->Queue.empty()) Found.push_back(Registration->Queue.front());
        break;
      case ByProtocol:
        if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
        for (auto& H : F.HandleRecords_)
          if (H->Live)
            for (auto& [G, I] : H->Protocols)
              if (GuidEquals(G, *Protocol)) Found.push_back(H.get());
        break;
      default: return EFI_INVALID_PARAMETER;
    }
    // In bytes, not handles: three handles of 8 bytes need 24.
    const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
    // Comes before the size check, since nothing found needs 0 bytes and any buffer would pass as
    // large enough.
    if (Found.empty()) {
      *BufferSize = 0;
      return EFI_NOT_FOUND;
    }
    // Returns before TakeFront, so a registration keeps its handle and the retry with a larger
    // buffer gets the same one.
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      *Result = "needs " + Decimal(Needed);
      return EFI_BUFFER_TOO_SMALL;
    }
    // A null buffer is an error only once the size is enough; with size 0 it is the usual way to
    // ask for the size and was answered above.
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    for (size_t i = 0; i < Found.size(); ++i) {
      Buffer[i] = Found[i];
      *Result += (i ? " " : "") + F.HandleName(Found[i]);
    }
    *BufferSize = Needed;
    // The handle leaves the queue only now that the caller has it, so the next call with this key
    // returns the next one.
    if (Registration != nullptr) Registration->TakeFront();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
    Firmware& F = Fw();
    return Serve(
        F, "LocateProtocol", {{GuidArg(Protocol), Registration ? F.RegistrationName(Registration) : "null"}},
        [&] { return Protocol != nullptr && Interface != nullptr; },
        [&](CallText& Text) {
          *Interface = nullptr;
          HandleRecord* Found = nullptr;
          // With a key, the oldest queued handle is used up by the call. Without one, handles are
          // searched in order of creation, nothing is used up, and a handle whose interface is
          // null is passed over.
          if (Registration != nullptr) {
            RegistrationRecord* R = F.FindRegistration(Registration);
            if (R == nullptr) return EFI_STATUS(EFI_INVALID_PARAMETER);
            if (!R->Queue.empty()) Found = R->TakeFront();
          } else {
            for (auto& H : F.HandleRecords_)
              if (Found == nullptr && H->Live && F.Interface(H.get(), *Protocol) != nullptr) Found = H.get();
          }
          if (Found == nullptr) return EFI_STATUS(EFI_NOT_FOUND);
          *Interface = F.Interface(Found, *Protocol);
          Text.Result = F.HandleName(Found);
          return EFI_STATUS(EFI_SUCCESS);
        });
  }

  // ---- Variable services ---------------------------------------------------

  static EFI_STATUS EFIAPI GetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                       UINTN* DataSize, VOID* Data) {
    Firmware& F = Fw();
    return Serve(
        F, "GetVariable",
        {{NameText(VariableName), GuidArg(VendorGuid), Attributes ? "attributes" : "null",
          DataSize == nullptr ? "null" : Decimal(*DataSize)}},
        [&] { return VariableName != nullptr && VendorGuid != nullptr && DataSize != nullptr; },
        [&](CallText& Text) {
          // The GUID is part of the key as its text, in the same form SetVariable and
          // RemoveVariable use; a different form in one of them would make variables impossible to
          // find.
          auto It = F.Variables_.find({std::u16string(VariableName), GuidText(*VendorGuid)});
          if (It == F.Variables_.end()) return EFI_STATUS(EFI_NOT_FOUND);
          const std::vector<uint8_t>& Bytes = It->second.second;
          // Also answers the usual size query: for a 4-byte variable, a call with size 0 and no
          // buffer gets size 4 back. Attributes are written on success only.
          if (*DataSize < Bytes.size()) {
            *DataSize = Bytes.size();
            Text.Result = "needs " + Decimal(Bytes.size());
            return EFI_STATUS(EFI_BUFFER_TOO_SMALL);
          }
          // Reached only when the given size is enough, so a missing buffer here is a mistake of
          // the caller and not a size query.
          if (Data == nullptr) return EFI_STATUS(EFI_INVALID_PARAMETER);
          std::memcpy(Data, Bytes.data(), Bytes.size());
          *DataSize = Bytes.size();
          if (Attributes != nullptr) *Attributes = It->second.first;
          Text.Result = Decimal(Bytes.size()) + " bytes";
          return EFI_STATUS(EFI_SUCCESS);
        });
  }

  // ---- Protocol functions --------------------------------------------------

  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                                       UINTN* DeviceNumber, UINTN* FunctionNumber) {
    Firmware& F = Fw();
    // Found by address before Serve, so that a pointer no NewPciIo call made is refused without
    // being read.
    PciIoInstance* Instance = Indexed(F.PciIoIndex_, This);
    return Serve(
        F, "GetLocation", {{F.InterfaceName(EfiPciIoProtocolGuid, This)}},
        [&] {
          return Instance != nullptr && SegmentNumber != nullptr && BusNumber != nullptr && DeviceNumber != nullptr &&
                 FunctionNumber != nullptr;
        },
        [&](CallText& Text) {
          // A scenario can make one device fail through its LocationStatus, whereas FailCall
          // counts calls over all devices. The outputs stay untouched. The check is for the error
          // bit, so a success or warning status goes on to the location.
          if (EFI_ERROR(Instance->LocationStatus)) return Instance->LocationStatus;
          const PciLocation& L = Instance->Location;
          *SegmentNumber = L.Segment;
          *BusNumber = L.Bus;
          *DeviceNumber = L.Device;
          *FunctionNumber = L.Function;
          char Location[48];
          std::snprintf(Location, sizeof Location, "%04llX:%02llX:%02llX.%llX", (unsigned long long)L.Segment,
                        (unsigned long long)L.Bus, (unsigned long long)L.Device, (unsigned long long)L.Function);
          Text.Result = Location;
          return EFI_STATUS(EFI_SUCCESS);
        });
  }

  static EFI_STATUS EFIAPI PassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                                    EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event) {
    Firmware& F = Fw();
    // Built ahead of the checks, because refused calls are recorded too; hence the tests for null
    // before the opcode is read.
    CallText Text{{F.InterfaceName(EfiNvmExpressPassThruProtocolGuid, This), "namespace " + Decimal(NamespaceId)}};
    if (Packet != nullptr && Packet->NvmeCmd != nullptr)
      Text.Arguments.push_back("opcode " + Hex(Packet->NvmeCmd->Cdw0.Opcode, 2));
    if (Event != nullptr) Text.Arguments.push_back("event");
    PassThruInstance* Instance = Indexed(F.PassThruIndex_, This);
    return Serve(
        F, "PassThru", std::move(Text), [&] { return Instance != nullptr && Packet != nullptr; },
        [&](CallText&) {
          // An instance without a handler still answers and is still recorded.
          return Instance->Handler ? Instance->Handler(NamespaceId, Packet, Event) : EFI_STATUS(EFI_UNSUPPORTED);
        });
  }

  template <typename Value>
  static Value ReadToken(const char* Service, UINTN TokenNumber) {
    Firmware& F = Fw();
    return Count(F, Service, {{Decimal(TokenNumber)}}, [&](CallText& Text) {
      // The cast keeps the low bits: a token set to 0x1FF reads as 0xFF through ReadToken8. A
      // token never set reads as 0.
      Value V = Value(F.Token(TokenNumber));
      // Two digits for each byte, so 2 for ReadToken8 and 8 for ReadToken32.
      Text.Result = Hex(V, int(sizeof(Value) * 2));
      return V;
    });
  }
  static UINT8 EFIAPI ReadToken8(UINTN TokenNumber) { return ReadToken<UINT8>("ReadToken8", TokenNumber); }
  static UINT32 EFIAPI ReadToken32(UINTN TokenNumber) { return ReadToken<UINT32>("ReadToken32", TokenNumber); }
};

namespace {

template <ServiceName Name>
VOID* UnsupportedSlot() {
  // Turns a misspelt or missing name into a build error, where Intercept would otherwise stop the
  // run at the first call through the slot.
  static_assert(KindOf(Name.Text) == Firmware::ServiceKind::Failable, "a slot missing from ServiceTable");
  return reinterpret_cast<VOID*>(HostSide<&Firmware::Services::Unsupported<Name>>);
}

}  // namespace

Firmware* Firmware::Active() { return ActiveFirmware; }

Firmware::Firmware() {
  // Checked before the pointer is overwritten, so that the living firmware's tables are never left
  // with a different object behind them.
  if (ActiveFirmware != nullptr) Stop("a second firmware was created while one is alive");
  ActiveFirmware = this;

  System_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // The upper half is the major version and the lower half the minor one in tenths: 2 and 100 give
  // 0x00020064.
  System_.Hdr.Revision = (2u << 16) | 100u;  // UEFI 2.10
  System_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  System_.FirmwareRevision = 0x00010000;
  // These point into this object, so the tables are valid only while it lives and stays in place.
  System_.BootServices = &Boot_;
  System_.RuntimeServices = &Runtime_;

  Boot_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot_.Hdr.Revision = System_.Hdr.Revision;
  Boot_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Boot_.RaiseTPL = HostSide<&Services::RaiseTPL>;
  Boot_.RestoreTPL = HostSide<&Services::RestoreTPL>;
  // Slots without an implementation get a function as well, not null, so that a call through one
  // shows up in the trace and returns a status.
  Boot_.AllocatePages = UnsupportedSlot<"AllocatePages">();
  Boot_.FreePages = UnsupportedSlot<"FreePages">();
  Boot_.GetMemoryMap = UnsupportedSlot<"GetMemoryMap">();
  Boot_.AllocatePool = HostSide<&Services::AllocatePool>;
  Boot_.FreePool = HostSide<&Services::FreePool>;
  Boot_.CreateEvent = HostSide<&Services::CreateEvent>;
  Boot_.SetTimer = UnsupportedSlot<"SetTimer">();
  Boot_.WaitForEvent = UnsupportedSlot<"WaitForEvent">();
  Boot_.SignalEvent = HostSide<&Services::SignalEvent>;
  Boot_.CloseEvent = HostSide<&Services::CloseEvent>;
  Boot_.CheckEvent = UnsupportedSlot<"CheckEvent">();
  Boot_.InstallProtocolInterface = HostSide<&Services::InstallProtocolInterface>;
  Boot_.ReinstallProtocolInterface = HostSide<&Services::ReinstallProtocolInterface>;
  Boot_.UninstallProtocolInterface = HostSide<&Services::UninstallProtocolInterface>;
  Boot_.HandleProtocol = HostSide<&Services::HandleProtocol>;
  Boot_.Reserved = nullptr;
  Boot_.RegisterProtocolNotify = HostSide<&Services::RegisterProtocolNotify>;
  Boot_.LocateHandle = HostSide<&Services::LocateHandle>;
  Boot_.LocateDevicePath = UnsupportedSlot<"LocateDevicePath">();
  Boot_.InstallConfigurationTable = UnsupportedSlot<"InstallConfigurationTable">();
  Boot_.LoadImage = UnsupportedSlot<"LoadImage">();
  Boot_.StartImage = UnsupportedSlot<"StartImage">();
  Boot_.Exit = UnsupportedSlot<"Exit">();
  Boot_.UnloadImage = UnsupportedSlot<"UnloadImage">();
  Boot_.ExitBootServices = UnsupportedSlot<"ExitBootServices">();
  Boot_.GetNextMonotonicCount = UnsupportedSlot<"GetNextMonotonicCount">();
  Boot_.Stall = UnsupportedSlot<"Stall">();
  Boot_.SetWatchdogTimer = UnsupportedSlot<"SetWatchdogTimer">();
  Boot_.ConnectController = UnsupportedSlot<"ConnectController">();
  Boot_.DisconnectController = UnsupportedSlot<"DisconnectController">();
  Boot_.OpenProtocol = UnsupportedSlot<"OpenProtocol">();
  Boot_.CloseProtocol = UnsupportedSlot<"CloseProtocol">();
  Boot_.OpenProtocolInformation = UnsupportedSlot<"OpenProtocolInformation">();
  Boot_.ProtocolsPerHandle = UnsupportedSlot<"ProtocolsPerHandle">();
  Boot_.LocateHandleBuffer = UnsupportedSlot<"LocateHandleBuffer">();
  Boot_.LocateProtocol = HostSide<&Services::LocateProtocol>;
  Boot_.InstallMultipleProtocolInterfaces = UnsupportedSlot<"InstallMultipleProtocolInterfaces">();
  Boot_.UninstallMultipleProtocolInterfaces = UnsupportedSlot<"UninstallMultipleProtocolInterfaces">();
  Boot_.CalculateCrc32 = UnsupportedSlot<"CalculateCrc32">();
  Boot_.CopyMem = UnsupportedSlot<"CopyMem">();
  Boot_.SetMem = UnsupportedSlot<"SetMem">();
  Boot_.CreateEventEx = UnsupportedSlot<"CreateEventEx">();

  Runtime_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime_.Hdr.Revision = System_.Hdr.Revision;
  Runtime_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  Runtime_.GetTime = UnsupportedSlot<"GetTime">();
  Runtime_.SetTime = UnsupportedSlot<"SetTime">();
  Runtime_.GetWakeupTime = UnsupportedSlot<"GetWakeupTime">();
  Runtime_.SetWakeupTime = UnsupportedSlot<"SetWakeupTime">();
  Runtime_.SetVirtualAddressMap = UnsupportedSlot<"SetVirtualAddressMap">();
  Runtime_.ConvertPointer = UnsupportedSlot<"ConvertPointer">();
  Runtime_.GetVariable = HostSide<&Services::GetVariable>;
  Runtime_.GetNextVariableName = UnsupportedSlot<"GetNextVariableName">();
  // The driver cannot write variables. A scenario sets them with Firmware::SetVariable, which does
  // not go through this table.
  Runtime_.SetVariable = UnsupportedSlot<"SetVariable">();
  Runtime_.GetNextHighMonotonicCount = UnsupportedSlot<"GetNextHighMonotonicCount">();
  Runtime_.ResetSystem = UnsupportedSlot<"ResetSystem">();
  Runtime_.UpdateCapsule = UnsupportedSlot<"UpdateCapsule">();
  Runtime_.QueryCapsuleCapabilities = UnsupportedSlot<"QueryCapsuleCapabilities">();
  Runtime_.QueryVariableInfo = UnsupportedSlot<"QueryVariableInfo">();
}

Firmware::~Firmware() {
  // Each global is cleared only if it still points into this object, so that a value someone else
  // has put there survives. Left alone, it would point to freed tables once this object is gone.
  if (SavedBootServices == &Boot_) SavedBootServices = nullptr;
  if (SavedRuntimeServices == &Runtime_) SavedRuntimeServices = nullptr;
  if (ConfigDatabase_ != nullptr && CachedConfigDatabase == &ConfigDatabase_->Protocol) CachedConfigDatabase = nullptr;
  // Cleared last; from here on a service call stops the run in Fw, and a new firmware may be
  // created.
  ActiveFirmware = nullptr;
}

void Firmware::Bind() {
  // Points the globals at this firmware's tables without running an entry point. The cached
  // database pointer is dropped because it may belong to an earlier firmware.
  SavedBootServices = &Boot_;
  SavedRuntimeServices = &Runtime_;
  CachedConfigDatabase = nullptr;
}

EFI_STATUS Firmware::StartImage(ImageEntryPoint Entry) {
  Trace_.AddNote("start-image", TplName(Tpl_));
  // Kept for the comparison after the return. The control side may have raised the TPL before the
  // start, so it need not be TPL_APPLICATION.
  const EFI_TPL Started = Tpl_;
  EFI_STATUS Status = EFI_SUCCESS;
  // CallIntoImage returns the stack peak, so the lambda passes the image's status out through
  // Status. What the image installed stays in place even if that status is an error.
  NoteStackPeak(CallIntoImage(reinterpret_cast<const void*>(Entry), [&] { Status = Entry(ImageHandle_, &System_); }));
  if (Tpl_ != Started)
    Stop("the image's entry point returned at " + TplName(Tpl_) + ", started at " + TplName(Started) +
         " (TPL rule: a function returns at the TPL it was called at)");
  Trace_.AddNote("image-returned", StatusName(Status));
  return Status;
}

// ---- Fault injection -------------------------------------------------------

Firmware::ServiceKind Firmware::KindOfService(std::string_view Service) { return KindOf(Service); }

std::vector<std::string_view> Firmware::ServiceNames() {
  std::vector<std::string_view> Out;
  for (const ServiceEntry& E : ServiceTable) Out.push_back(E.Name);
  return Out;
}

void Firmware::FailCall(const std::string& Service, uint64_t K, EFI_STATUS Status) {
  // Refused at once, since a service without a status could never show the failure and a misspelt
  // name would never be called.
  if (KindOf(Service) != ServiceKind::Failable) Stop("FailCall of '" + Service + "', which cannot fail");
  if (K == 0) return;
  // K counts from the calls made so far: after 3 calls, K = 2 fails the fifth. K = 0 plans
  // nothing. Planning the same call again replaces its status.
  Failures_[Service][Calls_[Service] + K] = Status;
}

uint64_t Firmware::CallCount(const std::string& Service) const {
  // Includes calls that were refused or failed by injection, as Intercept counts before either is
  // decided. A service never called gives 0.
  auto It = Calls_.find(Service);
  return It == Calls_.end() ? 0 : It->second;
}

bool Firmware::Intercept(const std::string& Service, EFI_STATUS* Status) {
  // Every service call passes through here, so the count, the TPL rules and the planned failures
  // apply to each of them. A service added to a table therefore also needs its line in
  // ServiceTable.
  const ServiceEntry* Entry = EntryOf(Service);
  if (Entry == nullptr) Stop("a call of '" + Service + "', which ServiceTable lacks");
  // The table's names are literals: the count keeps the last one for the
  // time bound's message.
  CountFirmwareCall(Entry->Name.data());
  // The TPL rules hold for injected failures too: real firmware would have
  // been called at that level all the same.
  if (std::string Violation = TplViolation(Service, Tpl_); !Violation.empty()) Stop(Violation);
  // The first call of a service inserts the current level; later calls can only raise it.
  EFI_TPL& Highest = HighestTpl_.try_emplace(Service, Tpl_).first->second;
  Highest = std::max(Highest, Tpl_);
  // Raised before the lookup, so the first call is number 1, which matches how FailCall numbers
  // them. A call that breaks a TPL rule has stopped the run before it is counted.
  uint64_t Call = ++Calls_[Service];
  auto Plan = Failures_.find(Service);
  if (Plan == Failures_.end()) return false;
  auto Due = Plan->second.find(Call);
  if (Due == Plan->second.end()) return false;
  *Status = Due->second;
  // Each planned failure answers one call; a retry by the driver goes through unless it has a plan
  // of its own.
  Plan->second.erase(Due);
  return true;
}

// ---- Names -----------------------------------------------------------------

Firmware::HandleRecord* Firmware::FindHandle(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return nullptr;
  // The image handle has a record of its own, outside HandleRecords_ and HandleIndex_, and it is
  // never dead. The cast is needed because this lookup is const while its callers change the
  // record they get.
  if (Handle == ImageHandle_) return const_cast<HandleRecord*>(&ImageRecord_);
  HandleRecord* H = Indexed(HandleIndex_, Handle);
  return H != nullptr && H->Live ? H : nullptr;
}

Firmware::EventRecord* Firmware::FindEvent(EFI_EVENT Event) const {
  // A closed event counts as not found here, while EventName still knows its number.
  EventRecord* E = Indexed(EventIndex_, Event);
  return E != nullptr && !E->Closed ? E : nullptr;
}

Firmware::RegistrationRecord* Firmware::FindRegistration(VOID* Key) const {
  RegistrationRecord* R = Indexed(RegistrationIndex_, Key);
  return R != nullptr && R->Live ? R : nullptr;
}

std::string Firmware::HandleName(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return "null";
  if (Handle == ImageHandle_) return "image";
  // Live is not checked, on purpose of the trace: a driver that uses a handle after its last
  // protocol is gone shows up with that handle's number, not as unknown.
  if (const HandleRecord* H = Indexed(HandleIndex_, Handle)) return "handle#" + Decimal(H->Id);
  return "unknown handle";
}

std::string Firmware::EventName(EFI_EVENT Event) const {
  if (Event == nullptr) return "null";
  if (const EventRecord* E = Indexed(EventIndex_, Event)) return "event#" + Decimal(E->Id);
  return "unknown event";
}

std::string Firmware::RegistrationName(VOID* Key) const {
  if (Key == nullptr) return "null";
  if (const RegistrationRecord* R = Indexed(RegistrationIndex_, Key)) return "registration#" + Decimal(R->Id);
  return "unknown registration";
}

std::string Firmware::InterfaceName(const EFI_GUID& Protocol, const VOID* Interface) const {
  // The index lists every handle the interface was ever installed on; the
  // first live one (by creation) that still carries it under Protocol counts.
  const HandleRecord* First = nullptr;
  auto It = InterfaceIndex_.find(Interface);
  if (It != InterfaceIndex_.end())
    for (const HandleRecord* H : It->second) {
      // The image's record is left out because the result names a numbered handle. The lists are
      // in order of indexing, not of creation, so the lowest number has to be picked by
      // comparison.
      if (H == &ImageRecord_ || !H->Live || (First != nullptr && First->Id < H->Id)) continue;
      for (const auto& [G, I] : H->Protocols)
        if (I == Interface && GuidEquals(G, Protocol)) First = H;
    }
  if (First != nullptr) return GuidName(Protocol) + " of handle#" + Decimal(First->Id);
  return GuidName(Protocol) + (Interface == nullptr ? " null" : " not installed");
}

void Firmware::IndexInterface(HandleRecord* Record, const VOID* Interface) {
  // Entries are never removed, not even by an uninstall, so a record in the list may no longer
  // carry the interface; InterfaceName checks that for itself. Each record is listed once per
  // address.
  std::vector<HandleRecord*>& On = InterfaceIndex_[Interface];
  if (std::find(On.begin(), On.end(), Record) == On.end()) On.push_back(Record);
}

Firmware::HandleRecord* Firmware::RegistrationRecord::TakeFront() {
  // The queue must not be empty; both callers check. Queued holds the same handles as Queue and
  // has to change with it.
  HandleRecord* H = Queue.front();
  Queue.pop_front();
  Queued.erase(H);
  return H;
}

void Firmware::RegistrationRecord::Remove(HandleRecord* H) {
  // The set tells at once whether the handle is queued, so the walk through the queue is made only
  // when there is something to remove.
  if (Queued.erase(H) != 0) Queue.erase(std::remove(Queue.begin(), Queue.end(), H), Queue.end());
}

VOID* Firmware::Interface(EFI_HANDLE Handle, const EFI_GUID& Protocol) const {
  HandleRecord* H = FindHandle(Handle);
  if (H == nullptr) return nullptr;
  // A null result can mean no such handle, no such protocol, or a protocol installed with a null
  // interface.
  for (auto& [G, I] : H->Protocols)
    if (GuidEquals(G, Protocol)) return I;
  return nullptr;
}

std::vector<EFI_HANDLE> Firmware::Handles() const {
  // In order of creation, without the image handle, which is not among HandleRecords_.
  std::vector<EFI_HANDLE> Out;
  for (const auto& H : HandleRecords_)
    if (H->Live) Out.push_back(H.get());
  return Out;
}

size_t Firmware::QueuedOnRegistration(VOID* Registration) const {
  RegistrationRecord* R = FindRegistration(Registration);
  return R == nullptr ? 0 : R->Queue.size();
}

// ---- Handle and protocol database ------------------------------------------

EFI_STATUS Firmware::DoInstall(EFI_HANDLE* Handle, const EFI_GUID* Protocol, VOID* Interface, CallText* Text) {
  // Filled in before the checks, so that a refused install is shown in full. A handle about to be
  // created has no number yet and shows as "new"; the number then appears as the result.
  Text->Arguments = {Handle == nullptr ? "null" : *Handle == nullptr ? "new" : HandleName(*Handle), GuidArg(Protocol)};
  if (Handle == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* Record = nullptr;
  if (*Handle != nullptr) {
    Record = FindHandle(*Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    // A handle carries a protocol at most once. Nothing has been changed up to here, so a refused
    // install leaves the database as it was.
    for (auto& [G, I] : Record->Protocols)
      if (GuidEquals(G, *Protocol)) return EFI_INVALID_PARAMETER;
  } else {
    auto New = std::make_unique<HandleRecord>();
    // Records stay in HandleRecords_ after their handle has died, so neither a number nor an
    // address is given out twice.
    New->Id = HandleRecords_.size() + 1;
    Record = New.get();
    HandleIndex_[Record] = Record;
    HandleRecords_.push_back(std::move(New));
    *Handle = Record;
    Text->Result = HandleName(Record);
  }
  // The interface goes onto the record before the handle is queued, because registrations must
  // only hold handles that carry their protocol.
  Record->Protocols.emplace_back(*Protocol, Interface);
  IndexInterface(Record, Interface);
  NotifyInstalled(Record, *Protocol);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoReinstall(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* OldInterface, VOID* NewInterface,
                                 CallText* Text) {
  Text->Arguments = {HandleName(Handle), GuidArg(Protocol)};
  HandleRecord* Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  // Both the GUID and the old interface have to match; a wrong old interface gives EFI_NOT_FOUND
  // and changes nothing.
  for (auto& [G, I] : Record->Protocols)
    if (GuidEquals(G, *Protocol) && I == OldInterface) {
      I = NewInterface;
      // The new address needs an index entry for InterfaceName to find it. The old entry stays and
      // is ignored there, since the record no longer carries that interface.
      IndexInterface(Record, NewInterface);
      NotifyInstalled(Record, *Protocol);
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::DoUninstall(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface, CallText* Text) {
  Text->Arguments = {HandleName(Handle), GuidArg(Protocol)};
  HandleRecord* Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  for (auto It = Record->Protocols.begin(); It != Record->Protocols.end(); ++It)
    if (GuidEquals(It->first, *Protocol) && It->second == Interface) {
      // This makes It invalid, so the loop must not go on; the return below ends it. The record
      // itself is kept even when the handle dies, which lets later calls still name it.
      Record->Protocols.erase(It);
      // A handle that was queued for this protocol and has lost it is no
      // longer reported to the registration.
      for (auto& R : Registrations_)
        if (GuidEquals(R->Protocol, *Protocol)) R->Remove(Record);
      // A handle without protocols ceases to exist (the image handle stays).
      if (Record->Protocols.empty() && Record != &ImageRecord_) Record->Live = false;
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}

void Firmware::NotifyInstalled(HandleRecord* Handle, const EFI_GUID& Protocol) {
  for (auto& R : Registrations_) {
    // CloseEvent marks registrations dead without removing them, so they have to be skipped here.
    if (!R->Live || !GuidEquals(R->Protocol, Protocol)) continue;
    // A reinstalled interface is reported again, once, at the end.
    R->Remove(Handle);
    R->Queue.push_back(Handle);
    R->Queued.insert(Handle);
    // Several installs may end in one notification: two handles installed while the TPL holds the
    // event back are both queued, but the event is pending only once. A notification therefore has
    // to ask until its registration has no more handles.
    QueueSignal(R->Event);
  }
}

EFI_STATUS Firmware::InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Protocol, VOID* Interface) {
  // The control side's way in: the same database work as the driver's service, but recorded as a
  // note, with no count, no TPL rules and no injected failures.
  CallText Text;
  EFI_STATUS Status = DoInstall(Handle, &Protocol, Interface, &Text);
  Trace_.AddNote("install", NoteText(Text, Status));
  // After the note, so that notifications appear below the install that caused them.
  Dispatch();
  return Status;
}

EFI_STATUS Firmware::ReinstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, VOID* OldInterface,
                                       VOID* NewInterface) {
  CallText Text;
  EFI_STATUS Status = DoReinstall(Handle, &Protocol, OldInterface, NewInterface, &Text);
  Trace_.AddNote("reinstall", NoteText(Text, Status));
  Dispatch();
  return Status;
}

EFI_STATUS Firmware::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, VOID* Interface) {
  CallText Text;
  EFI_STATUS Status = DoUninstall(Handle, &Protocol, Interface, &Text);
  Trace_.AddNote("uninstall", NoteText(Text, Status));
  // Nothing to dispatch, as an uninstall signals no event.
  return Status;
}

// ---- Task priority levels and events ---------------------------------------

void Firmware::QueueSignal(EventRecord* Event) {
  // Only notify-signal events have a notification to queue; signalling one
  // whose notification is already pending queues nothing more.
  if (Event->Closed || (Event->Type & EVT_NOTIFY_SIGNAL) == 0 || Event->Pending) return;
  // The flag and the queue change together, so an event is in Pending_ at most once.
  Event->Pending = true;
  Pending_.push_back(Event);
}

void Firmware::Dispatch() {
  for (;;) {
    // The highest pending level above the current TPL; the first signalled
    // event of that level.
    auto Next = Pending_.end();
    // The strict comparison keeps the earlier of two events at one level. With A at TPL_CALLBACK,
    // then B and C at TPL_NOTIFY pending at TPL_APPLICATION, they run as B, C, A.
    for (auto It = Pending_.begin(); It != Pending_.end(); ++It)
      if ((*It)->NotifyTpl > Tpl_ && (Next == Pending_.end() || (*It)->NotifyTpl > (*Next)->NotifyTpl)) Next = It;
    // Events at or below the current TPL stay queued until a call that lowers the TPL dispatches
    // again.
    if (Next == Pending_.end()) return;
    // Taken out before the call, because the notification may signal or close events and so change
    // Pending_, which would make the iterator invalid. The search starts anew each time round for
    // the same reason.
    EventRecord* Event = *Next;
    Pending_.erase(Next);
    // Cleared before the notification runs, so that it may be signalled
    // again from inside its own notification.
    Event->Pending = false;
    const EFI_TPL Previous = Tpl_;
    // While the notification runs, services it calls may dispatch in turn, but at this level they
    // start only events of a higher one.
    Tpl_ = Event->NotifyTpl;
    ++NotificationsRun_;
    Trace_.AddNote("notify", EventName(Event) + " at " + TplName(Tpl_));
    NoteStackPeak(
        CallIntoImage(reinterpret_cast<const void*>(Event->Notify), [&] { Event->Notify(Event, Event->Context); }));
    // Checked before the old level is put back, which would otherwise hide a notification that
    // raised the TPL and never restored it.
    if (Tpl_ != Event->NotifyTpl)
      Stop("the notification of " + EventName(Event) + " returned at " + TplName(Tpl_) + ", called at " +
           TplName(Event->NotifyTpl) + " (TPL rule: a notification function returns at the TPL it was called at)");
    Tpl_ = Previous;
  }
}

void Firmware::NoteStackPeak(std::optional<size_t> Peak) {
  // Keeps the largest peak over all calls into the image. A call without a measurement changes
  // nothing, so StackPeak_ stays empty until the first one.
  if (Peak) StackPeak_ = std::max(StackPeak_.value_or(0), *Peak);
}

EFI_TPL Firmware::DoRaiseTpl(EFI_TPL NewTpl) {
  // Raising to the current level is accepted. Used for the driver's calls and the control side's
  // alike, so both are held to the same two rules.
  if (NewTpl < Tpl_)
    Stop("RaiseTPL to " + TplName(NewTpl) + ", below the current " + TplName(Tpl_) +
         " (TPL rule: RaiseTPL never lowers the TPL)");
  if (NewTpl > TPL_HIGH_LEVEL)
    Stop("RaiseTPL to " + TplName(NewTpl) + ", above TPL_HIGH_LEVEL (TPL rule: no level above TPL_HIGH_LEVEL)");
  EFI_TPL Old = Tpl_;
  Tpl_ = NewTpl;
  return Old;
}

EFI_TPL Firmware::RaiseTpl(EFI_TPL NewTpl) {
  // Noted after the raise, so a refused one leaves no note. Raising from the control side lets a
  // scenario hold notifications back until RestoreTpl.
  EFI_TPL Old = DoRaiseTpl(NewTpl);
  Trace_.AddNote("raise-tpl", TplName(NewTpl));
  return Old;
}

void Firmware::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > Tpl_) Stop(RestoreAboveCurrent(OldTpl, Tpl_));
  Tpl_ = OldTpl;
  // Noted before Dispatch, so that the notifications it releases follow it in the trace.
  Trace_.AddNote("restore-tpl", TplName(OldTpl));
  Dispatch();
}

// ---- Variables -------------------------------------------------------------

void Firmware::SetVariable(const std::u16string& Name, const EFI_GUID& Vendor, UINT32 Attributes,
                           std::vector<uint8_t> Data) {
  auto Key = std::make_pair(Name, GuidText(Vendor));
  // Empty data deletes the variable, as there is no stored variable of size 0; a delete of one
  // that does not exist does nothing. Otherwise attributes and data are both replaced.
  if (Data.empty())
    Variables_.erase(Key);
  else
    Variables_[Key] = {Attributes, std::move(Data)};
}

void Firmware::RemoveVariable(const std::u16string& Name, const EFI_GUID& Vendor) {
  Variables_.erase({Name, GuidText(Vendor)});
}

// ---- Configuration database ------------------------------------------------

EFI_HANDLE Firmware::InstallConfigDatabase() {
  // A second call installs nothing and hands back the same handle.
  if (ConfigDatabase_ != nullptr) return ConfigDatabase_->Handle;
  ConfigDatabase_ = std::make_unique<ConfigDatabaseInstance>();
  ConfigDatabaseProtocol& P = ConfigDatabase_->Protocol;
  P.SetSku = UnsupportedSlot<"ConfigDatabase.SetSku">();
  P.ReadToken8 = HostSide<&Services::ReadToken8>;
  // The slot's type returns a value while the shared function returns a status, hence the cast.
  // The call is still recorded under its own name.
  P.ReadToken16 = reinterpret_cast<decltype(P.ReadToken16)>(UnsupportedSlot<"ConfigDatabase.ReadToken16">());
  P.ReadToken32 = HostSide<&Services::ReadToken32>;
  P.ReadToken64 = reinterpret_cast<decltype(P.ReadToken64)>(UnsupportedSlot<"ConfigDatabase.ReadToken64">());
  EFI_HANDLE Handle = nullptr;
  // Comes after all slots are filled, because installing may run notifications at once, and these
  // may already call the protocol.
  InstallProtocol(&Handle, ConfigDatabaseProtocolGuid, &P);
  ConfigDatabase_->Handle = Handle;
  return Handle;
}

void Firmware::SetToken(UINTN TokenNumber, UINT64 Value) { Tokens_[TokenNumber] = Value; }

UINT64 Firmware::Token(UINTN TokenNumber) const {
  // An unset token reads as 0 and is not created by reading.
  auto It = Tokens_.find(TokenNumber);
  return It == Tokens_.end() ? 0 : It->second;
}

// ---- Protocol instances ----------------------------------------------------

PciIoInstance& Firmware::NewPciIo(PciLocation Location) {
  // The index and the driver keep the address of this element, so PciIo_ has to be a container
  // whose elements stay in place as it grows. The instance is not installed on a handle here; that
  // is left to the caller.
  PciIoInstance& P = PciIo_.emplace_back();
  PciIoIndex_[&P.Protocol] = &P;
  P.Location = Location;
  EFI_PCI_IO_PROTOCOL& I = P.Protocol;
  I.PollMem = UnsupportedSlot<"PciIo.PollMem">();
  I.PollIo = UnsupportedSlot<"PciIo.PollIo">();
  I.Mem.Read = UnsupportedSlot<"PciIo.Mem.Read">();
  I.Mem.Write = UnsupportedSlot<"PciIo.Mem.Write">();
  I.Io.Read = UnsupportedSlot<"PciIo.Io.Read">();
  I.Io.Write = UnsupportedSlot<"PciIo.Io.Write">();
  I.Pci.Read = UnsupportedSlot<"PciIo.Pci.Read">();
  I.Pci.Write = UnsupportedSlot<"PciIo.Pci.Write">();
  I.CopyMem = UnsupportedSlot<"PciIo.CopyMem">();
  I.Map = UnsupportedSlot<"PciIo.Map">();
  I.Unmap = UnsupportedSlot<"PciIo.Unmap">();
  I.AllocateBuffer = UnsupportedSlot<"PciIo.AllocateBuffer">();
  I.FreeBuffer = UnsupportedSlot<"PciIo.FreeBuffer">();
  I.Flush = UnsupportedSlot<"PciIo.Flush">();
  // The one slot with work behind it; the others record the call and answer EFI_UNSUPPORTED.
  I.GetLocation = HostSide<&Services::GetLocation>;
  I.Attributes = UnsupportedSlot<"PciIo.Attributes">();
  I.GetBarAttributes = UnsupportedSlot<"PciIo.GetBarAttributes">();
  I.SetBarAttributes = UnsupportedSlot<"PciIo.SetBarAttributes">();
  return P;
}

PassThruInstance& Firmware::NewPassThru() {
  PassThruInstance& P = PassThru_.emplace_back();
  PassThruIndex_[&P.Protocol] = &P;
  P.Mode.Attributes = 0x3;  // physical and logical
  P.Mode.IoAlign = 0;
  P.Mode.NvmeVersion = 0x00010400;
  // Points into the same instance, so a copy of it would still refer to the original's Mode.
  P.Protocol.Mode = &P.Mode;
  P.Protocol.PassThru = HostSide<&Services::PassThru>;
  P.Protocol.GetNextNamespace = UnsupportedSlot<"NvmePassThru.GetNextNamespace">();
  P.Protocol.BuildDevicePath = UnsupportedSlot<"NvmePassThru.BuildDevicePath">();
  P.Protocol.GetNamespace = UnsupportedSlot<"NvmePassThru.GetNamespace">();
  return P;
}

EFI_DEVICE_PATH_PROTOCOL* Firmware::NewDevicePath(const std::vector<uint8_t>& Bytes) {
  // The firmware keeps its own copy, so the caller's bytes may go away. The returned pointer is
  // into that copy's storage, which must not be resized afterwards.
  std::vector<uint8_t>& Copy = DevicePaths_.emplace_back(Bytes);
  // Only emptiness is checked, not the nodes: an empty vector's data() may be null and gives the
  // driver nothing to read.
  if (Copy.empty()) Stop("an empty device path (a path ends with an end node)");
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy.data());
}

}  // namespace sim
