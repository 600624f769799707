// SPDX-License-Identifier: Apache-2.0
// The simulated UEFI firmware: a real EFI_SYSTEM_TABLE with boot and runtime
// services tables whose members are ms_abi functions, as a firmware's are.
// UEFI services carry no context pointer, so every service dispatches to the
// one Firmware instance that is alive (creating a second one while the first
// lives stops the program).
//
// Every call made through the tables or through a protocol interface of this
// firmware is recorded in the trace as a Service entry (name, arguments,
// status). Arguments never show host addresses: handles are "handle#N",
// events "event#N", registrations "registration#N" (numbered in creation
// order), pool buffers "pool#N", GUIDs and interfaces by protocol name,
// other buffers by their size. What the control side does (installations
// made by a test, notifications dispatched) is recorded as Note entries.
// A call is recorded once its own work is done; the notifications it sets
// off (SignalEvent, an installation, RestoreTPL) follow its entry.
// Services the driver has no business calling answer EFI_UNSUPPORTED and are
// recorded too.
//
// What UEFI leaves undefined and a correct caller never does stops the run
// with a message naming the rule (sim/firmware/FirmwareRules.h): a service
// called above its TPL bound, raising the TPL to a lower level, restoring
// it to a higher one, a notification function (or the image's entry point)
// that returns at another TPL than it was called at.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Uefi.h"
#include "sim/firmware/Pool.h"
#include "sim/trace/Trace.h"

namespace sim {

// "NvmePassThru", "PciIo", "DevicePath", "ConfigDatabase", "SetupVariable"
// for the GUIDs the driver uses; the registry text form for any other.
std::string GuidName(const EFI_GUID& Guid);
// "TPL_CALLBACK" and the like; the number for other levels.
std::string TplName(EFI_TPL Tpl);

// Where GetLocation places a PCI function.
struct PciLocation {
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
};

// A PCI I/O protocol instance. The interface the driver sees is Protocol,
// the first member, so that the This pointer leads back to the record.
struct PciIoInstance {
  EFI_PCI_IO_PROTOCOL Protocol{};
  PciLocation Location;
  // What GetLocation answers; anything but EFI_SUCCESS writes no output.
  EFI_STATUS LocationStatus = EFI_SUCCESS;
};

// An NVM Express Pass Thru protocol instance. PassThru calls go to Handler;
// without one they answer EFI_UNSUPPORTED.
struct PassThruInstance {
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL Protocol{};
  EFI_NVM_EXPRESS_PASS_THRU_MODE Mode{};
  std::function<EFI_STATUS(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event)>
      Handler;
};

// The image entry point's form.
using ImageEntryPoint = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

class Firmware {
 public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // The instance the service functions dispatch to, or null.
  static Firmware* Active();

  EFI_SYSTEM_TABLE* SystemTable() { return &System_; }
  EFI_BOOT_SERVICES* BootServices() { return &Boot_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &Runtime_; }
  // The handle an image is started with. It carries no protocol and is not
  // part of the handle database searches.
  EFI_HANDLE ImageHandle() { return ImageHandle_; }

  // Points the driver's globals (SavedBootServices, SavedRuntimeServices) at
  // this firmware's tables and forgets a cached configuration database, as
  // a fresh load of the driver would find them. The destructor clears the
  // globals again if they still point here.
  void Bind();

  // Starts an image as the dispatcher does: at TPL_APPLICATION, with the
  // image handle and the system table. Recorded as notes around the calls
  // the image makes. Returns what the entry point returns.
  EFI_STATUS StartImage(ImageEntryPoint Entry);

  sim::Pool& Pool() { return Pool_; }
  const sim::Pool& Pool() const { return Pool_; }
  sim::Trace& Trace() { return Trace_; }
  const sim::Trace& Trace() const { return Trace_; }

  // ---- Fault injection -----------------------------------------------------
  // What a name given to FailCall is: a function of this firmware that
  // returns a status, one that returns none (RaiseTPL, RestoreTPL,
  // ReadToken8, ReadToken32: counted, never failed), or no function at all.
  // Names are those of the trace: "GetVariable", "GetLocation", "PassThru",
  // "PciIo.Map" for the functions the driver has no business calling.
  enum class ServiceKind : uint8_t { Unknown, Failable, NoStatus };
  static ServiceKind KindOfService(std::string_view Service);
  // Every name KindOfService knows, boot services first.
  static std::vector<std::string_view> ServiceNames();
  // The K-th call (K >= 1; 1 is the next) of the named service or protocol
  // function made from now on returns Status without doing anything. The
  // call is traced with that status. A name that is not Failable stops the
  // program.
  void FailCall(const std::string& Service, uint64_t K, EFI_STATUS Status);
  // Calls made so far of the named service, injected failures included.
  uint64_t CallCount(const std::string& Service) const;
  // The highest TPL each service was called at, by the names above.
  const std::map<std::string, EFI_TPL>& HighestTpls() const { return HighestTpl_; }
  // The most of the image's stack any entry into a loaded image used, in
  // bytes (sim/firmware/ImageCalls.h); none when no call went to one.
  std::optional<size_t> ImageStackPeak() const { return StackPeak_; }

  // ---- Handle and protocol database (control side) --------------------------
  // As the boot services of the same names, but recorded as notes. A null
  // *Handle creates a new handle. Installing and reinstalling signal the
  // events registered for the protocol; whether their notifications run at
  // once depends on the current TPL.
  EFI_STATUS InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Protocol, VOID* Interface);
  EFI_STATUS ReinstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, VOID* OldInterface, VOID* NewInterface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, VOID* Interface);
  // The interface of Protocol on Handle, or null.
  VOID* Interface(EFI_HANDLE Handle, const EFI_GUID& Protocol) const;
  // "handle#N", "image", "null", or "unknown handle".
  std::string HandleName(EFI_HANDLE Handle) const;
  // Live handles in creation order (the image handle excluded).
  std::vector<EFI_HANDLE> Handles() const;

  // ---- Task priority levels and events (control side) -----------------------
  EFI_TPL CurrentTpl() const { return Tpl_; }
  // As RaiseTPL and RestoreTPL, recorded as notes: while a test holds the TPL
  // at TPL_NOTIFY, installations queue their notifications, which run at the
  // restore.
  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  // Notifications queued and not yet run.
  size_t PendingNotifications() const { return Pending_.size(); }
  // Notifications run so far.
  uint64_t NotificationsRun() const { return NotificationsRun_; }
  // Handles still queued on a registration (0 for an unknown key).
  size_t QueuedOnRegistration(VOID* Registration) const;

  // ---- Variables (control side) ---------------------------------------------
  // Sets a variable; empty Data deletes it, as SetVariable does.
  void SetVariable(const std::u16string& Name, const EFI_GUID& Vendor, UINT32 Attributes, std::vector<uint8_t> Data);
  void RemoveVariable(const std::u16string& Name, const EFI_GUID& Vendor);

  // ---- Platform configuration database --------------------------------------
  // Installs the configuration database protocol on a new handle (once; a
  // firmware without one is made by never calling this).
  EFI_HANDLE InstallConfigDatabase();
  // Token values; a token never set reads 0.
  void SetToken(UINTN TokenNumber, UINT64 Value);
  UINT64 Token(UINTN TokenNumber) const;

  // ---- Protocol instances ---------------------------------------------------
  // New instances, owned by the firmware and not installed anywhere.
  PciIoInstance& NewPciIo(PciLocation Location);
  PassThruInstance& NewPassThru();
  // A firmware-owned copy of a device path given as its bytes.
  EFI_DEVICE_PATH_PROTOCOL* NewDevicePath(const std::vector<uint8_t>& Bytes);

  // ---- For the service functions --------------------------------------------
  // Counts a call of Service and tells whether an injected failure is due
  // (its status in *Status).
  bool Intercept(const std::string& Service, EFI_STATUS* Status);

  // A call's arguments and result as its trace entry shows them.
  struct CallText {
    std::vector<std::string> Arguments;
    std::string Result;
  };

  // The service implementations.
  struct Services;
  friend struct Services;

 private:
  struct HandleRecord {
    uint64_t Id = 0;
    bool Live = true;
    std::vector<std::pair<EFI_GUID, VOID*>> Protocols;  // in installation order
  };
  struct EventRecord {
    uint64_t Id = 0;
    UINT32 Type = 0;
    EFI_TPL NotifyTpl = 0;
    EFI_EVENT_NOTIFY Notify = nullptr;
    VOID* Context = nullptr;
    bool Closed = false;
    bool Pending = false;
  };
  struct RegistrationRecord {
    uint64_t Id = 0;
    EFI_GUID Protocol{};
    EventRecord* Event = nullptr;
    bool Live = true;
    std::deque<HandleRecord*> Queue;                 // handles installed since registration, not yet taken
    std::unordered_set<const HandleRecord*> Queued;  // the same, for lookups
    HandleRecord* TakeFront();                       // Queue must not be empty
    void Remove(HandleRecord* Handle);
  };
  struct ConfigDatabaseInstance;

  HandleRecord* FindHandle(EFI_HANDLE Handle) const;
  EventRecord* FindEvent(EFI_EVENT Event) const;
  RegistrationRecord* FindRegistration(VOID* Key) const;
  std::string EventName(EFI_EVENT Event) const;
  std::string RegistrationName(VOID* Key) const;
  // "PciIo of handle#2": the protocol and the first handle carrying Interface.
  std::string InterfaceName(const EFI_GUID& Protocol, const VOID* Interface) const;
  void IndexInterface(HandleRecord* Record, const VOID* Interface);

  EFI_STATUS DoInstall(EFI_HANDLE* Handle, const EFI_GUID* Protocol, VOID* Interface, CallText* Text);
  EFI_STATUS DoReinstall(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* OldInterface, VOID* NewInterface,
                         CallText* Text);
  EFI_STATUS DoUninstall(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface, CallText* Text);
  // Queues Handle on every registration for Protocol and signals their events
  // (without dispatching).
  void NotifyInstalled(HandleRecord* Handle, const EFI_GUID& Protocol);
  // Marks an event pending (once) and returns.
  void QueueSignal(EventRecord* Event);
  // Runs the pending notifications whose level is above the current TPL,
  // highest level first, in signalling order within a level.
  void Dispatch();
  EFI_TPL DoRaiseTpl(EFI_TPL NewTpl);
  void NoteStackPeak(std::optional<size_t> Peak);

  EFI_SYSTEM_TABLE System_{};
  EFI_BOOT_SERVICES Boot_{};
  EFI_RUNTIME_SERVICES Runtime_{};
  sim::Pool Pool_;
  sim::Trace Trace_;
  std::map<std::string, uint64_t> Calls_;
  std::map<std::string, EFI_TPL> HighestTpl_;
  std::optional<size_t> StackPeak_;
  // Per service: call numbers (absolute, 1-based) that fail, and how.
  std::map<std::string, std::map<uint64_t, EFI_STATUS>> Failures_;

  // Records live as long as the firmware, so that a stale handle, event or
  // key is recognised and never confused with a new one.
  std::vector<std::unique_ptr<HandleRecord>> HandleRecords_;
  std::vector<std::unique_ptr<EventRecord>> Events_;
  std::vector<std::unique_ptr<RegistrationRecord>> Registrations_;
  std::unordered_map<const void*, HandleRecord*> HandleIndex_;
  std::unordered_map<const void*, EventRecord*> EventIndex_;
  std::unordered_map<const void*, RegistrationRecord*> RegistrationIndex_;
  // Interface -> every handle it was installed on (stale entries are skipped).
  std::unordered_map<const void*, std::vector<HandleRecord*>> InterfaceIndex_;
  HandleRecord ImageRecord_;
  EFI_HANDLE ImageHandle_ = &ImageRecord_;

  EFI_TPL Tpl_ = TPL_APPLICATION;
  std::vector<EventRecord*> Pending_;  // in signalling order
  uint64_t NotificationsRun_ = 0;

  std::map<std::pair<std::u16string, std::string>, std::pair<UINT32, std::vector<uint8_t>>> Variables_;

  std::unique_ptr<ConfigDatabaseInstance> ConfigDatabase_;
  std::map<UINTN, UINT64> Tokens_;

  std::deque<PciIoInstance> PciIo_;
  std::deque<PassThruInstance> PassThru_;
  std::unordered_map<const void*, PciIoInstance*> PciIoIndex_;        // by &Protocol
  std::unordered_map<const void*, PassThruInstance*> PassThruIndex_;  // by &Protocol
  std::deque<std::vector<uint8_t>> DevicePaths_;
};

}  // namespace sim
