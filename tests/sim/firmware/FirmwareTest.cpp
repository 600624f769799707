// SPDX-License-Identifier: Apache-2.0
// The simulated firmware's own rules that the driver's tests rely on: TPLs
// and notifications, protocol-notify registrations and LocateHandle's size
// rules, the handle database, GetVariable, fault injection and the trace.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/firmware/Firmware.h"
#include "sim/firmware/FirmwarePlatform.h"

namespace {

// Drives the simulated firmware directly through its boot and runtime tables, with no driver
// involved, and compares statuses, outputs, queues and trace text. Most tests share one path: an
// event is created, registered for the test protocol, and signalled by an installation, after
// which LocateHandle hands out the queued handle. RecordNotify logs each run of a notification, so
// the log tells how often and at which level it ran. Tests that need a notification to stay
// pending raise the TPL first and restore it afterwards.
constexpr EFI_GUID TestProtocolGuid = GuidFromText("3B1C5E0A-7D2F-4E61-9A8B-0C1D2E3F4A5B");

// What the test notification saw, one entry per run.
struct NotifyLog {
  // Its size is also the number of runs.
  std::vector<EFI_TPL> Levels;
};

VOID EFIAPI RecordNotify(EFI_EVENT, VOID* Context) {
  // A notification gets only its event and context, so the firmware is reached through Active().
  static_cast<NotifyLog*>(Context)->Levels.push_back(sim::Firmware::Active()->CurrentTpl());
}

// Each test gets a new firmware, so handles, queues and event numbers start afresh. Fw comes first
// because Bs is read from it during construction.
struct FirmwareFixture : ::testing::Test {
  sim::Firmware Fw;
  EFI_BOOT_SERVICES* Bs = Fw.BootServices();
  NotifyLog Log;
  // Only the addresses matter: they stand for two different interface pointers.
  int InterfaceA = 0, InterfaceB = 0;

  EFI_EVENT NewEvent(EFI_TPL Tpl = TPL_CALLBACK) {
    EFI_EVENT Event = nullptr;
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value; after a failure the helper returns what it has, possibly null.
    EXPECT_EQ(EFI_SUCCESS, Bs->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, &RecordNotify, &Log, &Event));
    return Event;
  }
  VOID* Register(EFI_EVENT Event, const EFI_GUID& Protocol = TestProtocolGuid) const {
    VOID* Key = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Bs->RegisterProtocolNotify(&Protocol, Event, &Key));
    return Key;
  }
  // With a null Handle the firmware makes a new handle and stores it in this local copy, which is
  // why the result must be returned.
  EFI_HANDLE Install(VOID* Interface, EFI_HANDLE Handle = nullptr) const {
    EXPECT_EQ(EFI_SUCCESS, Bs->InstallProtocolInterface(&Handle, &TestProtocolGuid, EFI_NATIVE_INTERFACE, Interface));
    return Handle;
  }
  // One LocateHandle ByRegisterNotify with a one-handle buffer.
  EFI_STATUS TakeOne(VOID* Key, EFI_HANDLE* Handle) const {
    // Set anew for each call, because LocateHandle writes the size back through the pointer.
    UINTN Size = sizeof(EFI_HANDLE);
    return Bs->LocateHandle(ByRegisterNotify, nullptr, Key, &Size, Handle);
  }
};

// ---- Events and TPLs ------------------------------------------------------

TEST_F(FirmwareFixture, SignalAtApplicationLevelRunsTheNotificationAtOnceAtItsLevel) {
  EFI_EVENT Event = NewEvent();
  EXPECT_EQ(EFI_SUCCESS, Bs->SignalEvent(Event));
  EXPECT_EQ(std::vector<EFI_TPL>{TPL_CALLBACK}, Log.Levels);
  // The notification ran at TPL_CALLBACK inside SignalEvent, and the level is back down before the
  // call returns.
  EXPECT_EQ(TPL_APPLICATION, Fw.CurrentTpl());
}

TEST_F(FirmwareFixture, NotificationWaitsUntilTheLevelDropsBelowItsOwnAndRunsOncePerPendingSignal) {
  EFI_EVENT Event = NewEvent();
  // RaiseTPL returns the level it replaces, which is the value to hand to RestoreTPL later.
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(TPL_APPLICATION, Old);
  Bs->SignalEvent(Event);
  Bs->SignalEvent(Event);  // already pending: queues nothing more
  EXPECT_TRUE(Log.Levels.empty());
  EXPECT_EQ(1u, Fw.PendingNotifications());
  // Dropping to TPL_CALLBACK is not below the event's level: still waiting.
  Bs->RaiseTPL(TPL_NOTIFY);
  Bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_TRUE(Log.Levels.empty());
  // The level goes 16, 8, 4 in this test, and only the drop to 4 is below the event's 8. Two
  // signals then give a single run.
  Bs->RestoreTPL(Old);
  EXPECT_EQ(std::vector<EFI_TPL>{TPL_CALLBACK}, Log.Levels);
  EXPECT_EQ(0u, Fw.PendingNotifications());
}

TEST_F(FirmwareFixture, HigherLevelNotificationsRunFirst) {
  std::vector<int> Order;
  struct Ctx {
    std::vector<int>* Order;
    int Tag;
  } A{&Order, 1}, B{&Order, 2};
  // A lambda converts to a plain function pointer only without captures, so the order list and the
  // tag travel through the context.
  auto Notify = [](EFI_EVENT, VOID* C) EFIAPI {
    auto* X = static_cast<Ctx*>(C);
    X->Order->push_back(X->Tag);
  };
  EFI_EVENT Low = nullptr, High = nullptr;
  Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, &A, &Low);
  Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, &B, &High);
  // Holds back both notifications; without it each signal would run its own at once and the order
  // would be that of the signals.
  EFI_TPL Old = Fw.RaiseTpl(TPL_HIGH_LEVEL);
  Bs->SignalEvent(Low);
  Bs->SignalEvent(High);
  Fw.RestoreTpl(Old);
  // Low was signalled first, yet tag 2 comes first: the level decides, not the order of signals.
  EXPECT_EQ((std::vector<int>{2, 1}), Order);
}

TEST_F(FirmwareFixture, ClosedEventLosesItsPendingNotificationAndRegistrations) {
  EFI_EVENT Event = NewEvent();
  VOID* Key = Register(Event);
  // Keeps the notification pending, so that CloseEvent has something to withdraw; at
  // TPL_APPLICATION it would have run during Install.
  EFI_TPL Old = Fw.RaiseTpl(TPL_NOTIFY);
  Install(&InterfaceA);
  EXPECT_EQ(EFI_SUCCESS, Bs->CloseEvent(Event));
  Fw.RestoreTpl(Old);
  EXPECT_TRUE(Log.Levels.empty());
  EFI_HANDLE Handle = nullptr;
  // An emptied queue would give EFI_NOT_FOUND; EFI_INVALID_PARAMETER means that the key itself is
  // no longer known.
  EXPECT_EQ(EFI_INVALID_PARAMETER, TakeOne(Key, &Handle));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->SignalEvent(Event));
}

TEST_F(FirmwareFixture, CreateEventRejectsWhatUefiRejects) {
  struct Case {
    const char* Name;
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithNotify;
    bool WithOutput;
  };
  // Each row departs in one point from the valid call that NewEvent makes, so the refusal can be
  // put down to that point.
  const Case Cases[] = {
      {"no output", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false},
      {"no notify function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, true},
      {"notify at application level", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, true},
      {"notify at high level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, true},
      {"signal and wait", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, true},
      {"unknown type bit", 0x1, TPL_CALLBACK, true, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->CreateEvent(C.Type, C.Tpl, C.WithNotify ? &RecordNotify : nullptr, &Log,
                                                     C.WithOutput ? &Event : nullptr));
    // A refused call must leave the caller's event as it was.
    EXPECT_EQ(nullptr, Event);
  }
}

// ---- Protocol-notify registrations and LocateHandle -----------------------

TEST_F(FirmwareFixture, RegistrationQueuesOnlyLaterInstallationsOneHandlePerCall) {
  // Installed before the registration exists, so this handle must not turn up in the queue.
  EFI_HANDLE Before = Install(&InterfaceA);
  EFI_EVENT Event = NewEvent();
  VOID* Key = Register(Event);
  // Without the raise the notification would run once for each installation, and the pending count
  // could not be seen.
  EFI_TPL Old = Fw.RaiseTpl(TPL_NOTIFY);
  EFI_HANDLE First = Install(&InterfaceA);
  EFI_HANDLE Second = Install(&InterfaceB);
  EXPECT_EQ(2u, Fw.QueuedOnRegistration(Key));
  EXPECT_EQ(1u, Fw.PendingNotifications());  // two installations, one pending signal
  Fw.RestoreTpl(Old);
  EXPECT_EQ(1u, Log.Levels.size());

  EFI_HANDLE Got = nullptr;
  ASSERT_EQ(EFI_SUCCESS, TakeOne(Key, &Got));
  // Handles come out in the order they were installed, one for each call.
  EXPECT_EQ(First, Got);
  ASSERT_EQ(EFI_SUCCESS, TakeOne(Key, &Got));
  EXPECT_EQ(Second, Got);
  EXPECT_EQ(EFI_NOT_FOUND, TakeOne(Key, &Got));
  // Both installations used InterfaceA, so the handles differ because a null handle asks for a new
  // one, not because of the interface.
  EXPECT_NE(Before, First);
}

TEST_F(FirmwareFixture, EachRegistrationHasItsOwnQueue) {
  VOID* KeyA = Register(NewEvent());
  VOID* KeyB = Register(NewEvent());
  EFI_HANDLE Handle = Install(&InterfaceA);
  // Both events write to the same log, so one installation leaves two entries.
  EXPECT_EQ(2u, Log.Levels.size());
  EFI_HANDLE Got = nullptr;
  EXPECT_EQ(EFI_SUCCESS, TakeOne(KeyA, &Got));
  EXPECT_EQ(Handle, Got);
  // The handle has been taken from KeyA's queue, while KeyB still has it.
  EXPECT_EQ(EFI_NOT_FOUND, TakeOne(KeyA, &Got));
  EXPECT_EQ(EFI_SUCCESS, TakeOne(KeyB, &Got));
  EXPECT_EQ(Handle, Got);
}

TEST_F(FirmwareFixture, LocateHandleSizeRules) {
  VOID* Key = Register(NewEvent());
  EFI_HANDLE Handle = Install(&InterfaceA);
  EFI_HANDLE Got = nullptr;

  // Half the 8 bytes of a handle.
  UINTN Size = 4;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Bs->LocateHandle(ByRegisterNotify, nullptr, Key, &Size, &Got));
  EXPECT_EQ(sizeof(EFI_HANDLE), Size);
  EXPECT_EQ(1u, Fw.QueuedOnRegistration(Key));  // too small: nothing taken

  // Large enough again, so each refusal below comes from its null argument and not from the size.
  Size = 8;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->LocateHandle(ByRegisterNotify, nullptr, Key, &Size, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->LocateHandle(ByRegisterNotify, nullptr, Key, nullptr, &Got));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->LocateHandle(ByRegisterNotify, nullptr, nullptr, &Size, &Got));
  // A refused call takes nothing from the queue either.
  EXPECT_EQ(1u, Fw.QueuedOnRegistration(Key));

  Size = 64;  // larger than needed: one handle, size set to what was written
  EXPECT_EQ(EFI_SUCCESS, Bs->LocateHandle(ByRegisterNotify, nullptr, Key, &Size, &Got));
  EXPECT_EQ(Handle, Got);
  EXPECT_EQ(sizeof(EFI_HANDLE), Size);

  // By protocol: every handle carrying it.
  Install(&InterfaceB);
  EFI_HANDLE Two[2] = {};
  // Room for one handle where two match, so the call must report 16 bytes.
  Size = sizeof(EFI_HANDLE);
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Bs->LocateHandle(ByProtocol, &TestProtocolGuid, nullptr, &Size, Two));
  EXPECT_EQ(2 * sizeof(EFI_HANDLE), Size);
  // Size still holds the 16 that the failed call stored, the usual second step after a size query.
  EXPECT_EQ(EFI_SUCCESS, Bs->LocateHandle(ByProtocol, &TestProtocolGuid, nullptr, &Size, Two));
  EXPECT_EQ(Handle, Two[0]);
}

TEST_F(FirmwareFixture, ReinstallQueuesTheHandleAgainAndUninstallWithdrawsIt) {
  VOID* Key = Register(NewEvent());
  EFI_HANDLE Handle = Install(&InterfaceA);
  // The old interface must be the one installed. InterfaceB is not, so nothing changes and no
  // notification runs.
  EXPECT_EQ(EFI_NOT_FOUND, Bs->ReinstallProtocolInterface(Handle, &TestProtocolGuid, &InterfaceB, &InterfaceB));
  EXPECT_EQ(EFI_SUCCESS, Bs->ReinstallProtocolInterface(Handle, &TestProtocolGuid, &InterfaceA, &InterfaceB));
  EXPECT_EQ(1u, Fw.QueuedOnRegistration(Key));  // still once
  // One run for the installation and one for the reinstallation, although the handle is queued
  // only once.
  EXPECT_EQ(2u, Log.Levels.size());
  EXPECT_EQ(&InterfaceB, Fw.Interface(Handle, TestProtocolGuid));

  // InterfaceA was replaced above, so it no longer matches.
  EXPECT_EQ(EFI_NOT_FOUND, Bs->UninstallProtocolInterface(Handle, &TestProtocolGuid, &InterfaceA));
  EXPECT_EQ(EFI_SUCCESS, Bs->UninstallProtocolInterface(Handle, &TestProtocolGuid, &InterfaceB));
  EXPECT_EQ(0u, Fw.QueuedOnRegistration(Key));
  // A handle without protocols is gone.
  VOID* Interface = &InterfaceA;
  // A live handle that lacks the protocol would give EFI_UNSUPPORTED. Interface starts out
  // non-null so that the check after this shows the call cleared it.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->HandleProtocol(Handle, &TestProtocolGuid, &Interface));
  EXPECT_EQ(nullptr, Interface);
}

// ---- Handle database --------------------------------------------------------

TEST_F(FirmwareFixture, InstallAndHandleProtocolRules) {
  EFI_HANDLE Handle = Install(&InterfaceA);
  // A handle carries a protocol at most once, even with a different interface.
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            Bs->InstallProtocolInterface(&Handle, &TestProtocolGuid, EFI_NATIVE_INTERFACE, &InterfaceB));
  // An address that the firmware never gave out as a handle; only a null handle asks for a new
  // one.
  EFI_HANDLE Bogus = &InterfaceB;
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            Bs->InstallProtocolInterface(&Bogus, &TestProtocolGuid, EFI_NATIVE_INTERFACE, &InterfaceB));

  VOID* Interface = nullptr;
  EXPECT_EQ(EFI_SUCCESS, Bs->HandleProtocol(Handle, &TestProtocolGuid, &Interface));
  EXPECT_EQ(&InterfaceA, Interface);
  EXPECT_EQ(EFI_UNSUPPORTED, Bs->HandleProtocol(Handle, &EfiPciIoProtocolGuid, &Interface));
  // The pointer held InterfaceA from the call before, so the failing call must have cleared it.
  EXPECT_EQ(nullptr, Interface);
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->HandleProtocol(Handle, &TestProtocolGuid, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->HandleProtocol(Fw.ImageHandle(), nullptr, &Interface));
  EXPECT_EQ(EFI_UNSUPPORTED, Bs->HandleProtocol(Fw.ImageHandle(), &TestProtocolGuid, &Interface));
}

TEST_F(FirmwareFixture, LocateProtocolFindsTheFirstInstanceOrNothing) {
  VOID* Interface = &InterfaceA;
  EXPECT_EQ(EFI_NOT_FOUND, Bs->LocateProtocol(&ConfigDatabaseProtocolGuid, nullptr, &Interface));
  EXPECT_EQ(nullptr, Interface);
  Fw.InstallConfigDatabase();
  ASSERT_EQ(EFI_SUCCESS, Bs->LocateProtocol(&ConfigDatabaseProtocolGuid, nullptr, &Interface));
  Fw.SetToken(441, 0x1234567);
  auto* Db = static_cast<ConfigDatabaseProtocol*>(Interface);
  // ReadToken8 gives the low byte of the value: 0x67 of 0x1234567.
  EXPECT_EQ(0x67, Db->ReadToken8(441));
  EXPECT_EQ(0x1234567u, Db->ReadToken32(441));
  EXPECT_EQ(0u, Db->ReadToken32(442));  // never set
}

// ---- Variables ------------------------------------------------------------

TEST_F(FirmwareFixture, GetVariableRules) {
  Fw.SetVariable(u"Setup", SetupVariableGuid, 0x7, {1, 2, 3, 4});
  struct Case {
    const char* Name;
    const CHAR16* Variable;
    const EFI_GUID* Vendor;
    UINTN Size;
    bool WithData;
    EFI_STATUS Status;
    // The size after the call: the stored 4 bytes when the variable is found, otherwise the value
    // passed in. A size of 3 comes back as 4, and 100 comes back as 4 too.
    UINTN SizeAfter;
  };
  const Case Cases[] = {
      {"exact size", u"Setup", &SetupVariableGuid, 4, true, EFI_SUCCESS, 4},
      {"larger buffer", u"Setup", &SetupVariableGuid, 100, true, EFI_SUCCESS, 4},
      {"too small gives the needed size", u"Setup", &SetupVariableGuid, 3, true, EFI_BUFFER_TOO_SMALL, 4},
      {"size zero", u"Setup", &SetupVariableGuid, 0, false, EFI_BUFFER_TOO_SMALL, 4},
      {"no data buffer", u"Setup", &SetupVariableGuid, 4, false, EFI_INVALID_PARAMETER, 4},
      {"other name", u"Setupx", &SetupVariableGuid, 4, true, EFI_NOT_FOUND, 4},
      {"other vendor", u"Setup", &EfiPciIoProtocolGuid, 4, true, EFI_NOT_FOUND, 4},
      {"no name", nullptr, &SetupVariableGuid, 4, true, EFI_INVALID_PARAMETER, 4},
      {"no vendor", u"Setup", nullptr, 4, true, EFI_INVALID_PARAMETER, 4},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // As large as the biggest Size in the table, so the row with the larger buffer states its true
    // size.
    uint8_t Data[100] = {};
    UINTN Size = C.Size;
    UINT32 Attributes = 0;
    EXPECT_EQ(C.Status,
              Fw.RuntimeServices()->GetVariable(C.Variable, C.Vendor, &Attributes, &Size, C.WithData ? Data : nullptr));
    EXPECT_EQ(C.SizeAfter, Size);
    // Data and attributes are compared only after success; for the other rows the status and the
    // size are all that is checked.
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(0, std::memcmp(Data, "\1\2\3\4", 4));
      EXPECT_EQ(0x7u, Attributes);
    }
  }
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            Fw.RuntimeServices()->GetVariable(u"Setup", &SetupVariableGuid, nullptr, nullptr, nullptr));
}

// ---- Protocol instances, fault injection, trace ------------------------------

TEST_F(FirmwareFixture, GetLocationAnswersTheSetLocationOrTheSetFailure) {
  sim::PciIoInstance& PciIo = Fw.NewPciIo({1, 2, 3, 4});
  // Nines differ from all of 1 to 4, so an output that was not written would show.
  UINTN S = 9, B = 9, D = 9, F = 9;
  EXPECT_EQ(EFI_SUCCESS, PciIo.Protocol.GetLocation(&PciIo.Protocol, &S, &B, &D, &F));
  EXPECT_EQ((std::vector<UINTN>{1, 2, 3, 4}), (std::vector<UINTN>{S, B, D, F}));
  PciIo.LocationStatus = EFI_DEVICE_ERROR;
  S = B = D = F = 9;
  EXPECT_EQ(EFI_DEVICE_ERROR, PciIo.Protocol.GetLocation(&PciIo.Protocol, &S, &B, &D, &F));
  // The set failure leaves all four outputs alone.
  EXPECT_EQ((std::vector<UINTN>{9, 9, 9, 9}), (std::vector<UINTN>{S, B, D, F}));
  // LocationStatus is still EFI_DEVICE_ERROR here, so the null output is refused before the set
  // failure applies.
  EXPECT_EQ(EFI_INVALID_PARAMETER, PciIo.Protocol.GetLocation(&PciIo.Protocol, &S, nullptr, &D, &F));
}

TEST_F(FirmwareFixture, FailCallFailsOnlyTheKthCallOfThatService) {
  Fw.InstallConfigDatabase();
  // Calls are counted from 1, so the call before and the call after must succeed.
  Fw.FailCall("LocateProtocol", 2, EFI_DEVICE_ERROR);
  VOID* Interface = nullptr;
  EXPECT_EQ(EFI_SUCCESS, Bs->LocateProtocol(&ConfigDatabaseProtocolGuid, nullptr, &Interface));
  EXPECT_EQ(EFI_DEVICE_ERROR, Bs->LocateProtocol(&ConfigDatabaseProtocolGuid, nullptr, &Interface));
  EXPECT_EQ(EFI_SUCCESS, Bs->LocateProtocol(&ConfigDatabaseProtocolGuid, nullptr, &Interface));
  // The failed call counts as well.
  EXPECT_EQ(3u, Fw.CallCount("LocateProtocol"));
  // Index 1 is the second recorded service call. InstallConfigDatabase adds no service record of
  // its own, or the index would be off.
  EXPECT_EQ("call  LocateProtocol(ConfigDatabase, null) = Device Error",
            sim::Trace::Render(Fw.Trace().OfKind(sim::TraceKind::Service)[1]));
}

TEST_F(FirmwareFixture, TraceNamesHandlesEventsAndKeysWithoutHostAddresses) {
  EFI_EVENT Event = NewEvent();
  // Registered before the controller exists, because a registration queues only later
  // installations.
  VOID* Key = Register(Event, EfiNvmExpressPassThruProtocolGuid);
  sim::Controller C = sim::AddController(Fw, {{0, 1, 0, 0}, sim::PciDevicePath({{0x1C, 0}, {0, 0}})});
  // The one installation that matches the registered protocol, so the expected trace has a single
  // notify line, after all three install lines.
  sim::InstallPassThru(Fw, C);
  EFI_HANDLE Got = nullptr;
  // The status is not checked here, since the last line of the trace states it.
  TakeOne(Key, &Got);
  // Handles, events and registrations appear as numbers in order of creation, so the text is the
  // same on each run. Lines with "call" come from the service tables, lines with "--" from what
  // the firmware does itself.
  EXPECT_EQ(
      "call  CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, context -> event#1) = Success\n"
      "call  RegisterProtocolNotify(NvmePassThru, event#1 -> registration#1) = Success\n"
      "--    install new, DevicePath -> handle#1\n"
      "--    install handle#1, PciIo\n"
      "--    install handle#1, NvmePassThru\n"
      "--    notify event#1 at TPL_CALLBACK\n"
      "call  LocateHandle(ByRegisterNotify, null, registration#1, 8 -> handle#1) = Success\n",
      Fw.Trace().Render());
}

TEST(PciDevicePath, EncodesRootPciNodesAndEnd) {
  // The third and fourth bytes of each node are its length, low byte first: 12 + 6 + 4 = 22 bytes
  // in all. The PCI node stores the function before the device, so {0x1C, 0x2} becomes 0x02, 0x1C.
  const std::vector<uint8_t> Expected = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // PciRoot(0)
                                         0x01, 0x01, 6,  0, 0x02, 0x1C,                          // Pci(0x1C,0x2)
                                         0x7F, 0xFF, 4,  0};
  EXPECT_EQ(Expected, sim::PciDevicePath({{0x1C, 0x2}}));
}

}  // namespace
