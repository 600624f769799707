// SPDX-License-Identifier: Apache-2.0
// The TPL rules of the simulated firmware, each broken on purpose: a call
// through the firmware's own tables or protocol interfaces at a raised TPL
// stops the run naming the service, the level and the rule; a call at its
// bound goes through; the level rules of RaiseTPL, RestoreTPL, notification
// functions and the image entry hold; the highest level of each service is
// kept for the run's report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "sim/firmware/Firmware.h"
#include "sim/firmware/FirmwareRules.h"

namespace {

// Makes calls through the firmware's tables and protocol interfaces at chosen levels and checks
// which are stopped, with what message, and which level is recorded. The fixture gives each test a
// new firmware with a PCI device, a pass-through instance and the configuration database, and the
// OverBound rows act on that fixture. Stops end the process, so they run inside EXPECT_DEATH, in a
// child. The table tests at the end need no fixture: they ask TplRuleOf and TplViolation directly,
// without making the calls.
struct RulesFixture : ::testing::Test {
  // Must stay the first member: the initializers below it call into Fw, and members are
  // initialized in the order they are declared.
  sim::Firmware Fw;
  EFI_BOOT_SERVICES* Bs = Fw.BootServices();
  EFI_RUNTIME_SERVICES* Rt = Fw.RuntimeServices();
  // Segment 0, bus 1, device 0, function 0.
  sim::PciIoInstance& PciIo = Fw.NewPciIo({0, 1, 0, 0});
  sim::PassThruInstance& PassThru = Fw.NewPassThru();
  // Null until SetUp has run.
  ConfigDatabaseProtocol* Database = nullptr;

  // Finds the database through the boot services table, at TPL_APPLICATION. This is the
  // LocateProtocol call whose level the test of the highest levels reads back later. If the
  // assertion fails, gtest does not run the test body.
  void SetUp() override {
    Fw.InstallConfigDatabase();
    VOID* Interface = nullptr;
    ASSERT_EQ(EFI_SUCCESS, Bs->LocateProtocol(&ConfigDatabaseProtocolGuid, nullptr, &Interface));
    Database = static_cast<ConfigDatabaseProtocol*>(Interface);
  }
};

// CreateEvent with EVT_NOTIFY_SIGNAL refuses a null function, so events whose notification does
// not matter get this one.
VOID EFIAPI NoOp(EFI_EVENT, VOID*) {}
// A notification that leaves the TPL raised behind it.
VOID EFIAPI LeavesTplRaised(EFI_EVENT, VOID*) { sim::Firmware::Active()->BootServices()->RaiseTPL(TPL_NOTIFY); }
// Returns success, so that the raised TPL is the one thing wrong with this entry point.
EFI_STATUS EFIAPI EntryLeavesTplRaised(EFI_HANDLE, EFI_SYSTEM_TABLE* System) {
  System->BootServices->RaiseTPL(TPL_CALLBACK);
  return EFI_SUCCESS;
}

// One call of each kind the driver makes, and a few it does not, by the
// name of the rule that bounds it.
struct CallCase {
  const char* Name;
  EFI_TPL Tpl;          // the level the call is made at
  // EXPECT_DEATH takes this as a regular expression and searches the child's error output for it,
  // hence the escaped parentheses and the ".*" between the parts.
  const char* Message;  // what the stop names
  // Takes the fixture as a parameter because the table is built once, before a fixture exists.
  std::function<void(RulesFixture&)> Call;
};

// Many calls pass null or zero arguments: a row passes only if the level stops the call, with the
// rule's own message, so the arguments are not what is tested. The last two rows reach their slots
// through a cast to a function without parameters and are still held to their rule.
const CallCase OverBound[] = {
    {"AllocatePool", TPL_HIGH_LEVEL,
     "AllocatePool called at TPL_HIGH_LEVEL, above its bound TPL_NOTIFY \\(TPL rule: memory allocation services",
     [](RulesFixture& F) {
       VOID* Buffer = nullptr;
       F.Bs->AllocatePool(EfiBootServicesData, 8, &Buffer);
     }},
    {"FreePool", TPL_HIGH_LEVEL, "FreePool called at TPL_HIGH_LEVEL.*memory allocation services",
     [](RulesFixture& F) { F.Bs->FreePool(nullptr); }},
    {"CreateEvent", TPL_HIGH_LEVEL, "CreateEvent called at TPL_HIGH_LEVEL.*event creation",
     [](RulesFixture& F) {
       EFI_EVENT Event = nullptr;
       // TPL_CALLBACK is the level the notification would run at; the level that breaks the rule
       // is the row's TPL_HIGH_LEVEL.
       F.Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &NoOp, nullptr, &Event);
     }},
    {"HandleProtocol", TPL_HIGH_LEVEL, "HandleProtocol called at TPL_HIGH_LEVEL.*protocol handler services",
     [](RulesFixture& F) {
       VOID* Interface = nullptr;
       F.Bs->HandleProtocol(F.Fw.ImageHandle(), &EfiPciIoProtocolGuid, &Interface);
     }},
    {"LocateHandle", TPL_HIGH_LEVEL, "LocateHandle called at TPL_HIGH_LEVEL.*protocol handler services",
     [](RulesFixture& F) {
       UINTN Size = 0;
       // A size of zero with no buffer is the usual way to ask for the needed size; at this level
       // even that is refused.
       F.Bs->LocateHandle(AllHandles, nullptr, nullptr, &Size, nullptr);
     }},
    {"LocateProtocol", TPL_HIGH_LEVEL, "LocateProtocol called at TPL_HIGH_LEVEL.*protocol handler services",
     [](RulesFixture& F) {
       VOID* Interface = nullptr;
       F.Bs->LocateProtocol(&ConfigDatabaseProtocolGuid, nullptr, &Interface);
     }},
    {"GetVariable", TPL_NOTIFY,
     "GetVariable called at TPL_NOTIFY, above its bound TPL_CALLBACK \\(TPL rule: variable services",
     [](RulesFixture& F) {
       UINTN Size = 0;
       F.Rt->GetVariable(u"Setup", &SetupVariableGuid, nullptr, &Size, nullptr);
     }},
    {"GetLocation", TPL_HIGH_LEVEL, "GetLocation called at TPL_HIGH_LEVEL.*protocol interface functions",
     [](RulesFixture& F) {
       UINTN S = 0, B = 0, D = 0, Fn = 0;
       F.PciIo.Protocol.GetLocation(&F.PciIo.Protocol, &S, &B, &D, &Fn);
     }},
    {"PassThru", TPL_NOTIFY, "PassThru called at TPL_NOTIFY, above its bound TPL_CALLBACK.*NVM Express Pass Thru",
     [](RulesFixture& F) { F.PassThru.Protocol.PassThru(&F.PassThru.Protocol, 0, nullptr, nullptr); }},
    {"ReadToken8", TPL_HIGH_LEVEL, "ReadToken8 called at TPL_HIGH_LEVEL.*configuration database functions",
     [](RulesFixture& F) { F.Database->ReadToken8(440); }},
    {"ReadToken32", TPL_HIGH_LEVEL, "ReadToken32 called at TPL_HIGH_LEVEL.*configuration database functions",
     [](RulesFixture& F) { F.Database->ReadToken32(442); }},
    {"WaitForEvent (a slot the firmware does not serve)", TPL_CALLBACK,
     "WaitForEvent called at TPL_CALLBACK, above its bound TPL_APPLICATION",
     [](RulesFixture& F) { reinterpret_cast<EFI_STATUS(EFIAPI*)()>(F.Bs->WaitForEvent)(); }},
    {"CheckEvent (a slot the firmware does not serve)", TPL_HIGH_LEVEL,
     "CheckEvent called at TPL_HIGH_LEVEL, not below TPL_HIGH_LEVEL \\(TPL rule: CheckEvent, below TPL_HIGH_LEVEL",
     [](RulesFixture& F) { reinterpret_cast<EFI_STATUS(EFIAPI*)()>(F.Bs->CheckEvent)(); }},
};

using RulesDeathTest = RulesFixture;

TEST_F(RulesDeathTest, ACallAboveItsBoundStopsTheRunNamingServiceLevelAndRule) {
  // The threadsafe style starts the test program anew for each death test, so the child builds its
  // own fixture and runs up to the statement under test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const CallCase& C : OverBound) {
    SCOPED_TRACE(C.Name);
    // The raise happens in the child only, so in the parent Fw stays at TPL_APPLICATION for each
    // row. Were it kept, the GetVariable row would ask for TPL_NOTIFY while the level was still
    // TPL_HIGH_LEVEL from the row before.
    EXPECT_DEATH(
        {
          Fw.RaiseTpl(C.Tpl);
          C.Call(*this);
        },
        C.Message);
  }
}

TEST_F(RulesFixture, TheDriversCallsAtTplCallbackGoThroughAndTheirHighestLevelIsKept) {
  EFI_EVENT Event = nullptr;
  // Created before the raise, which is why the recorded level of CreateEvent is TPL_APPLICATION at
  // the end.
  ASSERT_EQ(EFI_SUCCESS, Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &NoOp, nullptr, &Event));
  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  VOID* Buffer = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bs->AllocatePool(EfiBootServicesData, 8, &Buffer));
  EXPECT_EQ(EFI_SUCCESS, Bs->FreePool(Buffer));
  UINTN Size = 0;
  // No variable was set, so EFI_NOT_FOUND shows that the call passed the level check and reached
  // the lookup. A call that fails this way still counts for the highest level.
  EXPECT_EQ(EFI_NOT_FOUND, Rt->GetVariable(u"Setup", &SetupVariableGuid, nullptr, &Size, nullptr));
  Database->ReadToken8(440);
  // The event's own level is TPL_CALLBACK too, so its notification waits for the RestoreTPL below.
  EXPECT_EQ(EFI_SUCCESS, Bs->SignalEvent(Event));
  Bs->RestoreTPL(Old);
  // SignalEvent is allowed up to TPL_HIGH_LEVEL.
  Fw.RaiseTpl(TPL_HIGH_LEVEL);
  // Lifts the recorded level of SignalEvent from TPL_CALLBACK to TPL_HIGH_LEVEL; the other
  // services keep the level they had.
  EXPECT_EQ(EFI_SUCCESS, Bs->SignalEvent(Event));
  Fw.RestoreTpl(TPL_APPLICATION);

  const auto& Highest = Fw.HighestTpls();
  EXPECT_EQ(TPL_CALLBACK, Highest.at("AllocatePool"));
  EXPECT_EQ(TPL_CALLBACK, Highest.at("GetVariable"));
  EXPECT_EQ(TPL_CALLBACK, Highest.at("ReadToken8"));
  EXPECT_EQ(TPL_HIGH_LEVEL, Highest.at("SignalEvent"));
  EXPECT_EQ(TPL_APPLICATION, Highest.at("CreateEvent"));
  EXPECT_EQ(TPL_APPLICATION, Highest.at("LocateProtocol"));
}

TEST_F(RulesDeathTest, LevelRulesOfRaiseRestoreNotificationAndEntry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // UEFI numbers the levels 4 (application), 8 (callback), 16 (notify) and 31 (high), so this asks
  // to go from 16 down to 8.
  EXPECT_DEATH(
      {
        Bs->RaiseTPL(TPL_NOTIFY);
        Bs->RaiseTPL(TPL_CALLBACK);
      },
      "RaiseTPL to TPL_CALLBACK, below the current TPL_NOTIFY \\(TPL rule: RaiseTPL never lowers the TPL\\)");
  // The opposite direction: a restore from 8 up to 16.
  EXPECT_DEATH(
      {
        Bs->RaiseTPL(TPL_CALLBACK);
        Bs->RestoreTPL(TPL_NOTIFY);
      },
      "RestoreTPL to TPL_NOTIFY, above the current TPL_CALLBACK \\(TPL rule: RestoreTPL never raises the TPL\\)");
  // At TPL_APPLICATION the signal runs the notification at once, at level 8; it returns at 16 and
  // the firmware notices the difference. The name event#1 holds because this is the first event
  // the child's firmware creates.
  EXPECT_DEATH(
      {
        EFI_EVENT Event = nullptr;
        Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &LeavesTplRaised, nullptr, &Event);
        Bs->SignalEvent(Event);
      },
      "the notification of event#1 returned at TPL_NOTIFY, called at TPL_CALLBACK \\(TPL rule: a notification "
      "function returns at the TPL it was called at\\)");
  EXPECT_DEATH(Fw.StartImage(&EntryLeavesTplRaised),
               "the image's entry point returned at TPL_CALLBACK, started at TPL_APPLICATION");
}

// The rows of the UEFI table of TPL restrictions, each at the highest level
// it allows and the next one up, and the rows chosen here where it gives no
// bound, marked as chosen.
TEST(FirmwareRulesTable, BoundsFollowTheUefiTableOfTplRestrictions) {
  const struct {
    const char* Service;
    EFI_TPL Allowed;  // the highest level the row allows
    // For a row that allows TPL_HIGH_LEVEL this is 32, which is no level at all; the loop leaves
    // out the refusal check for it. A row "below TPL_HIGH_LEVEL" allows 30 and refuses 31.
    EFI_TPL Refused;  // the next level up
    // The full text, with its closing "(UEFI)" or "(chosen)", so changing where a bound comes from
    // must be done here as well.
    const char* Rule;
  } Rows[] = {
      {"AllocatePool", TPL_NOTIFY, TPL_HIGH_LEVEL, "memory allocation services, at most TPL_NOTIFY (UEFI)"},
      {"GetMemoryMap", TPL_NOTIFY, TPL_HIGH_LEVEL, "memory allocation services, at most TPL_NOTIFY (UEFI)"},
      {"InstallProtocolInterface", TPL_NOTIFY, TPL_HIGH_LEVEL, "protocol handler services, at most TPL_NOTIFY (UEFI)"},
      {"OpenProtocol", TPL_NOTIFY, TPL_HIGH_LEVEL, "protocol handler services, at most TPL_NOTIFY (UEFI)"},
      {"ExitBootServices", TPL_APPLICATION, TPL_CALLBACK, "ExitBootServices, TPL_APPLICATION only (UEFI)"},
      {"Exit", TPL_CALLBACK, TPL_NOTIFY, "Exit, at most TPL_CALLBACK (UEFI)"},
      {"SetTimer", TPL_HIGH_LEVEL - 1, TPL_HIGH_LEVEL, "timer services, below TPL_HIGH_LEVEL (UEFI)"},
      {"CheckEvent", TPL_HIGH_LEVEL - 1, TPL_HIGH_LEVEL, "CheckEvent, below TPL_HIGH_LEVEL (UEFI)"},
      {"WaitForEvent", TPL_APPLICATION, TPL_CALLBACK, "WaitForEvent, TPL_APPLICATION only (UEFI)"},
      {"SignalEvent", TPL_HIGH_LEVEL, TPL_HIGH_LEVEL + 1, "SignalEvent, at most TPL_HIGH_LEVEL (UEFI)"},
      {"Stall", TPL_HIGH_LEVEL, TPL_HIGH_LEVEL + 1, "Stall, at most TPL_HIGH_LEVEL (UEFI)"},
      {"GetVariable", TPL_CALLBACK, TPL_NOTIFY, "variable services, at most TPL_CALLBACK (UEFI)"},
      {"SetVariable", TPL_CALLBACK, TPL_NOTIFY, "variable services, at most TPL_CALLBACK (UEFI)"},
      {"GetTime", TPL_CALLBACK, TPL_NOTIFY, "time services, at most TPL_CALLBACK (UEFI)"},
      {"ResetSystem", TPL_HIGH_LEVEL, TPL_HIGH_LEVEL + 1, "ResetSystem, at most TPL_HIGH_LEVEL (UEFI)"},
      {"GetLocation", TPL_NOTIFY, TPL_HIGH_LEVEL, "protocol interface functions, at most TPL_NOTIFY (UEFI)"},
      // Chosen where the table gives no bound, or none certain.
      {"LoadImage", TPL_APPLICATION, TPL_CALLBACK, "image services, TPL_APPLICATION only (chosen)"},
      {"StartImage", TPL_APPLICATION, TPL_CALLBACK, "image services, TPL_APPLICATION only (chosen)"},
      {"UnloadImage", TPL_APPLICATION, TPL_CALLBACK, "image services, TPL_APPLICATION only (chosen)"},
      {"ConnectController", TPL_CALLBACK, TPL_NOTIFY,
       "ConnectController and DisconnectController, at most TPL_CALLBACK (chosen)"},
      {"CreateEvent", TPL_NOTIFY, TPL_HIGH_LEVEL, "event creation and closing, at most TPL_NOTIFY (chosen)"},
      {"CloseEvent", TPL_NOTIFY, TPL_HIGH_LEVEL, "event creation and closing, at most TPL_NOTIFY (chosen)"},
      {"InstallConfigurationTable", TPL_NOTIFY, TPL_HIGH_LEVEL,
       "InstallConfigurationTable, at most TPL_NOTIFY (chosen)"},
      {"PassThru", TPL_CALLBACK, TPL_NOTIFY, "NVM Express Pass Thru functions, at most TPL_CALLBACK (chosen)"},
      {"ReadToken8", TPL_NOTIFY, TPL_HIGH_LEVEL, "configuration database functions, at most TPL_NOTIFY (chosen)"},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Service);
    const sim::TplRule* Rule = sim::TplRuleOf(Row.Service);
    // Ends the test at the first service without a rule, because the next line reads through the
    // pointer.
    ASSERT_NE(nullptr, Rule);
    EXPECT_EQ(Row.Rule, Rule->Rule);
    // An empty string means that the call is allowed at that level.
    EXPECT_EQ("", sim::TplViolation(Row.Service, Row.Allowed));
    if (Row.Refused <= TPL_HIGH_LEVEL) {
      const std::string Stop = sim::TplViolation(Row.Service, Row.Refused);
      // Position 0 means that the message starts with the service's name. The level in the middle
      // is not compared, only the start and the rule.
      EXPECT_EQ(0u, Stop.find(std::string(Row.Service) + " called at ")) << Stop;
      EXPECT_NE(std::string::npos, Stop.find(Row.Rule)) << Stop;
    }
  }
}

TEST(FirmwareRulesTable, EveryServiceOfTheFirmwareHasExactlyOneTplRule) {
  for (std::string_view Name : sim::Firmware::ServiceNames()) {
    SCOPED_TRACE(std::string(Name));
    const sim::TplRule* Rule = sim::TplRuleOf(Name);
    ASSERT_NE(nullptr, Rule);
    EXPECT_LE(Rule->Highest, TPL_HIGH_LEVEL);
    EXPECT_FALSE(Rule->Rule.empty());
  }
  // Each name found a rule above, so with distinct names equal counts mean that no rule is left
  // over for a service the firmware does not have.
  EXPECT_EQ(sim::Firmware::ServiceNames().size(), sim::TplRules().size());
  // A name without a rule gives a message even at the lowest level, so a service added without one
  // cannot pass as allowed.
  EXPECT_EQ("NoSuchService has no TPL rule", sim::TplViolation("NoSuchService", TPL_APPLICATION));
}

}  // namespace
