// SPDX-License-Identifier: Apache-2.0
// The trace's two renderings of each kind of entry: the line portpolicy-sim
// prints and the JSON object with every field.
#include "sim/trace/Trace.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// These tests check the exact line and the exact JSON object given for each kind of trace entry,
// and how repeated register accesses are stored. The first test runs a table whose rows pair one
// built entry with both expected renderings, so a change of format has to be made in both columns.
// The second feeds a trace five register accesses and compares the entries it holds afterwards.
// This helper fills in the register name on an entry the factories have already built, so a row
// can hold a named entry as a single expression.
sim::TraceEntry Named(sim::TraceEntry E, std::string Register) {
  E.Register = std::move(Register);
  return E;
}

// Each row is rendered twice, as text by Render and as JSON by TraceEntryJson. Some fields show in
// one form only: a sideband message's executed flag is in the JSON but not in the line.
TEST(Trace, EachKindRendersAsTextAndJson) {
  sim::NvmeCommand Get;
  Get.Drive = "nvme1";
  Get.Opcode = 0x0A;
  // The flags have their own JSON field and are not merged into cdw0, which stays 0x0000000A.
  Get.Flags = 0x04;
  Get.Cdw10 = 0xD8;
  // Cdw15 reaches only the JSON; the line stops at cdw10 and cdw11.
  Get.Cdw15 = 0x15;
  Get.Completed = true;
  Get.Dw0 = 1;
  // Shifted right by 17 bits the value is 0x702: the low eight bits give sc 0x02 and the next
  // three give sct 7. The row still ends in Success, because that word comes from the separate
  // status argument, 0.
  Get.Dw3 = 0x0E040000;  // status code type 7, status code 2
  // The copy keeps Dw0 and Dw3 set, so its row shows that both renderings leave out the result
  // words when Completed is false, instead of printing stale values.
  sim::NvmeCommand Lost = Get;
  Lost.Completed = false;
  struct Case {
    const char* Name;
    sim::TraceEntry Entry;
    // Spacing counts too. A register name starts at column 35, counted from 0, so 0x44000201 is
    // followed by four blanks; a longer line, such as the one with x268435455, gets a single blank
    // before the name.
    const char* Text;
    // Nested braces of string-first pairs become an object, while two plain strings become an
    // array. An empty argument list has to be written as json::array(), since bare braces would
    // give null.
    nlohmann::json Json;  // without "text"
  };
  // clang-format off
  const Case Cases[] = {
      {"service",
       sim::TraceEntry::ServiceCall("LocateHandle", {"ByRegisterNotify", "null"}, "handle#2", 0x800000000000000E),
       "call  LocateHandle(ByRegisterNotify, null -> handle#2) = Not Found",
       {{"kind", "service"},
        {"name", "LocateHandle"},
        {"arguments", {"ByRegisterNotify", "null"}},
        {"result", "handle#2"},
        {"detail", "ByRegisterNotify, null -> handle#2"},
        {"status", "Not Found"}}},
      {"service without arguments", sim::TraceEntry::ServiceCall("Stall", {}, "", 0x8000000000000003),
       "call  Stall() = Unsupported",
       {{"kind", "service"}, {"name", "Stall"}, {"arguments", nlohmann::json::array()}, {"result", ""},
        {"detail", ""}, {"status", "Unsupported"}}},
      {"register read run", sim::TraceEntry::RegisterAccess(0xC00F90D8, 16, false, 0x1301, 3),
       "mmio  R16 0xC00F90D8 0x1301 x3",
       {{"kind", "register"}, {"address", "0xC00F90D8"}, {"width", 16}, {"access", "read"}, {"value", "0x1301"},
        {"count", 3}, {"register", ""}}},
      {"named register write", Named(sim::TraceEntry::RegisterAccess(0xFD6E0650, 32, true, 0x44000201), "pad 8:0:5 DW0"),
       "mmio  W32 0xFD6E0650 0x44000201    pad 8:0:5 DW0",
       {{"kind", "register"}, {"address", "0xFD6E0650"}, {"width", 32}, {"access", "write"}, {"value", "0x44000201"},
        {"count", 1}, {"register", "pad 8:0:5 DW0"}}},
      {"named register run past the name column",
       Named(sim::TraceEntry::RegisterAccess(0xC00F90D8, 16, false, 0x1301, 268435455), "P2SB sideband status"),
       "mmio  R16 0xC00F90D8 0x1301 x268435455 P2SB sideband status",
       {{"kind", "register"}, {"address", "0xC00F90D8"}, {"width", 16}, {"access", "read"}, {"value", "0x1301"},
        {"count", 268435455}, {"register", "P2SB sideband status"}}},
      {"nvme completed", sim::TraceEntry::NvmeEntry("GetFeatures", Get, 0),
       "nvme  GetFeatures nvme1 opcode 0x0A cdw10 0x000000D8 cdw11 0x00000000 -> dw0 0x00000001 dw3 0x0E040000 "
       "(sct 7 sc 0x02) = Success",
       {{"kind", "nvme"}, {"name", "GetFeatures"}, {"drive", "nvme1"}, {"cdw0", "0x0000000A"}, {"flags", "0x04"},
        {"nsid", "0x00000000"}, {"cdw2", "0x00000000"}, {"cdw3", "0x00000000"}, {"cdw10", "0x000000D8"},
        {"cdw11", "0x00000000"}, {"cdw12", "0x00000000"}, {"cdw13", "0x00000000"}, {"cdw14", "0x00000000"},
        {"cdw15", "0x00000015"}, {"completed", true}, {"dw0", "0x00000001"}, {"dw1", "0x00000000"},
        {"dw2", "0x00000000"}, {"dw3", "0x0E040000"},
        {"detail", "nvme1 opcode 0x0A cdw10 0x000000D8 cdw11 0x00000000 -> dw0 0x00000001 dw3 0x0E040000 (sct 7 sc 0x02)"},
        {"status", "Success"}}},
      {"nvme without completion", sim::TraceEntry::NvmeEntry("GetFeatures", Lost, 0x8000000000000012),
       "nvme  GetFeatures nvme1 opcode 0x0A cdw10 0x000000D8 cdw11 0x00000000 -> no completion = Time out",
       {{"kind", "nvme"}, {"name", "GetFeatures"}, {"drive", "nvme1"}, {"cdw0", "0x0000000A"}, {"flags", "0x04"},
        {"nsid", "0x00000000"}, {"cdw2", "0x00000000"}, {"cdw3", "0x00000000"}, {"cdw10", "0x000000D8"},
        {"cdw11", "0x00000000"}, {"cdw12", "0x00000000"}, {"cdw13", "0x00000000"}, {"cdw14", "0x00000000"},
        {"cdw15", "0x00000015"}, {"completed", false},
        {"detail", "nvme1 opcode 0x0A cdw10 0x000000D8 cdw11 0x00000000 -> no completion"},
        {"status", "Time out"}}},
      {"sideband",
       sim::TraceEntry::SidebandEntry("gpio-lock-write", sim::SidebandMessage{0x6E, 0x94, 0x13, 0x40, 2, false}),
       "sbi   gpio-lock-write port 0x6E offset 0x0094 opcode 0x13 data 0x00000040 response 2",
       {{"kind", "sideband"}, {"name", "gpio-lock-write"}, {"port", "0x6E"}, {"offset", "0x0094"},
        {"opcode", "0x13"}, {"data", "0x00000040"}, {"response", 2}, {"executed", false}, {"register", ""},
        {"detail", "port 0x6E offset 0x0094 opcode 0x13 data 0x00000040 response 2"}}},
      {"sideband to a named register",
       Named(sim::TraceEntry::SidebandEntry("gpio-lock-write", sim::SidebandMessage{0x6E, 0x94, 0x13, 0, 0, true}),
             "GPIO community 0x6E group 0 TX lock DW 0"),
       "sbi   gpio-lock-write port 0x6E offset 0x0094 opcode 0x13 data 0x00000000 response 0 to GPIO community 0x6E "
       "group 0 TX lock DW 0",
       {{"kind", "sideband"}, {"name", "gpio-lock-write"}, {"port", "0x6E"}, {"offset", "0x0094"},
        {"opcode", "0x13"}, {"data", "0x00000000"}, {"response", 0}, {"executed", true},
        {"register", "GPIO community 0x6E group 0 TX lock DW 0"},
        {"detail", "port 0x6E offset 0x0094 opcode 0x13 data 0x00000000 response 0"}}},
      {"note", sim::TraceEntry::NoteEntry("notify", "event#1 at TPL_CALLBACK"), "--    notify event#1 at TPL_CALLBACK",
       {{"kind", "note"}, {"name", "notify"}, {"detail", "event#1 at TPL_CALLBACK"}}},
      {"note without detail", sim::TraceEntry::NoteEntry("image-returned"), "--    image-returned",
       {{"kind", "note"}, {"name", "image-returned"}, {"detail", ""}}},
  };
  // clang-format on
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(sim::Trace::Render(C.Entry), C.Text);
    nlohmann::json Expected = C.Json;
    // The JSON repeats the rendered line under "text", so it is added here from the row's Text
    // instead of being written twice in the table.
    Expected["text"] = C.Text;
    // Whole objects are compared, so an extra or missing key fails as well as a wrong value; key
    // order does not matter.
    EXPECT_EQ(sim::TraceEntryJson(C.Entry), Expected) << sim::TraceEntryJson(C.Entry).dump(2);
  }
}

TEST(Trace, IdenticalReadsInARowShareOneEntry) {
  sim::Trace T;
  T.AddRegister(0xC00F90D8, 16, false, 0x1301);
  // Same address, width, direction and value as the read before it, so it raises that entry's
  // count to 2.
  T.AddRegister(0xC00F90D8, 16, false, 0x1301);
  T.AddRegister(0xC00F90D8, 16, false, 0x1300);  // another value
  // Only the direction differs from the read just before it, so this also shows that a write does
  // not join a read of the same value.
  T.AddRegister(0xC00F90D8, 16, true, 0x1300);   // a write is never folded
  T.AddRegister(0xC00F90D8, 16, true, 0x1300);
  // Five calls leave four entries, in call order.
  EXPECT_EQ(T.Entries(), (std::vector<sim::TraceEntry>{
                             sim::TraceEntry::RegisterAccess(0xC00F90D8, 16, false, 0x1301, 2),
                             sim::TraceEntry::RegisterAccess(0xC00F90D8, 16, false, 0x1300),
                             sim::TraceEntry::RegisterAccess(0xC00F90D8, 16, true, 0x1300),
                             sim::TraceEntry::RegisterAccess(0xC00F90D8, 16, true, 0x1300),
                         }));
}

}  // namespace
