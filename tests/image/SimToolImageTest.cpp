// SPDX-License-Identifier: Apache-2.0
// portpolicy-sim --image: for the default scenario and every example, the
// loaded image (PortPolicy.efi, and the one inside PortPolicy.ffs) gives the
// host build's output, byte for byte, and its exit
// status (but for the peak of the image's stack, which only an image run
// measures); a file that is no driver image is refused with exit status 4.
// Without a path --image runs the image beside the program (a build folder)
// or the installed one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/image/ImageTestSupport.h"

namespace {

using image_test::Capture;

// The image's entry point: its RVA, and its file offset through the
// section that holds it (PE/COFF section headers; 0 when none does).
struct ImageEntry {
  uint32_t Rva = 0;
  size_t Offset = 0;
};
ImageEntry EntryOf(const std::vector<uint8_t>& Image) {
  auto U16 = [&](size_t At) { return uint32_t(Image[At] | (Image[At + 1] << 8)); };
  auto U32 = [&](size_t At) { return U16(At) | (U16(At + 2) << 16); };
  const size_t Pe = U32(0x3C), Opt = Pe + 24, Table = Opt + U16(Pe + 20);
  const uint32_t EntryRva = U32(Opt + 16);
  for (size_t K = 0; K < U16(Pe + 6); ++K) {
    const size_t H = Table + 40 * K;
    if (EntryRva >= U32(H + 12) && EntryRva < U32(H + 12) + U32(H + 8))
      return {EntryRva, U32(H + 20) + EntryRva - U32(H + 12)};
  }
  return {EntryRva, 0};
}

std::string Sim(const std::string& Arguments, int* Status) {
  return Capture(std::string(PORTPOLICY_SIM_BINARY) + " " + Arguments + " 2>&1", Status);
}

// A run's output without what names the driver that ran (the text's
// "driver:" line, the JSON's "driver" member), which alone differs between
// the driver built in and an image; *Driver receives it.
std::string WithoutDriver(const std::string& Out, std::string* Driver) {
  nlohmann::json J = nlohmann::json::parse(Out, nullptr, false);
  if (J.is_object()) {
    *Driver = J.value("driver", nlohmann::json()).dump();
    J.erase("driver");
    return J.dump(2);
  }
  std::string Kept;
  for (size_t At = 0; At < Out.size();) {
    const size_t End = std::min(Out.find('\n', At), Out.size());
    const std::string Line = Out.substr(At, End + 1 - At);
    if (Line.rfind("driver: ", 0) == 0)
      *Driver = Line;
    else
      Kept += Line;
    At = End + 1;
  }
  return Kept;
}

// An image run's output as the host build's reads: without the measured
// peak of the image's stack (the text's "; stack: ..." and the number in
// JSON, null in a host run). Found tells whether there was one.
std::string WithoutStackPeak(const std::string& Output, bool* Found) {
  static const std::regex Text("; stack: [0-9]+ bytes at peak of [0-9]+");
  static const std::regex Json("\"stack_peak_bytes\": [0-9]+");
  *Found = std::regex_search(Output, Text) || std::regex_search(Output, Json);
  return std::regex_replace(std::regex_replace(Output, Text, ""), Json, "\"stack_peak_bytes\": null");
}

TEST(SimToolImageTest, ImageGivesTheHostOutputAndStatus) {
  std::vector<std::string> Runs = {"", "--json"};
  if (DIR* D = opendir(PORTPOLICY_EXAMPLES_DIR)) {
    while (dirent* E = readdir(D)) {
      const std::string Name = E->d_name;
      if (Name.size() > 5 && Name.substr(Name.size() - 5) == ".toml")
        Runs.push_back(std::string("--json ") + PORTPOLICY_EXAMPLES_DIR + "/" + Name);
    }
    closedir(D);
  }
  std::sort(Runs.begin(), Runs.end());
  ASSERT_GT(Runs.size(), 3u);
  for (const std::string& Arguments : Runs) {
    int HostStatus = -1;
    const std::string Host = Sim(Arguments, &HostStatus);
    // The image, and the image inside the firmware file.
    for (const char* Path : {image_test::ImagePath(), PORTPOLICY_FFS_FILE}) {
      SCOPED_TRACE(std::string(Path) + " " + Arguments);
      int ImageStatus = -1;
      const std::string Image = Sim("--image '" + std::string(Path) + "' " + Arguments, &ImageStatus);
      EXPECT_EQ(HostStatus, ImageStatus);
      std::string HostDriver, ImageDriver;
      bool Measured = false;
      EXPECT_EQ(WithoutDriver(Host, &HostDriver), WithoutStackPeak(WithoutDriver(Image, &ImageDriver), &Measured));
      EXPECT_TRUE(Measured) << "no stack peak in the image run's output";
      EXPECT_NE(HostDriver.find("built-in"), std::string::npos) << HostDriver;
      EXPECT_NE(ImageDriver.find(Path), std::string::npos) << ImageDriver;
      // The image did reach the hardware: the identification read is there.
      if (Arguments.rfind("--json", 0) == 0) {
        const nlohmann::json J = nlohmann::json::parse(Image, nullptr, false);
        ASSERT_FALSE(J.is_discarded()) << "not JSON";
        bool Identified = false;
        for (const nlohmann::json& E : J["trace"])
          Identified |= E["kind"] == "register" && E["address"] == "0xC00F8002" && E["width"] == 16;
        EXPECT_TRUE(Identified);
      }
    }
  }
}

// What is no driver image, or no regular file of one, is refused with
// status 4 before anything is read from it: a FIFO (which would wait for a
// writer for ever), a device (/dev/zero, which never ends, also through a
// symbolic link), and the same for the map beside an image.
TEST(SimToolImageTest, RefusesWhatIsNoDriverImage) {
  namespace fs = std::filesystem;
  const fs::path Dir = fs::temp_directory_path() / ("portpolicy-sim-noimage-" + std::to_string(::getpid()));
  fs::create_directories(Dir / "fifo-map");
  fs::create_directories(Dir / "zero-map");
  ASSERT_EQ(0, ::mkfifo((Dir / "fifo.efi").c_str(), 0600));
  fs::create_symlink("/dev/zero", Dir / "zero.efi");
  // A real image with a FIFO, or /dev/zero, for its map.
  for (const char* Folder : {"fifo-map", "zero-map"})
    fs::copy_file(image_test::ImagePath(), Dir / Folder / "PortPolicy.efi");
  ASSERT_EQ(0, ::mkfifo((Dir / "fifo-map" / "PortPolicy.lldmap").c_str(), 0600));
  fs::create_symlink("/dev/zero", Dir / "zero-map" / "PortPolicy.lldmap");
  const std::string D = Dir.string();
  const struct {
    std::string Arguments;
    int Status;
    std::string Message;
  } Cases[] = {
      {"--image /nonexistent/PortPolicy.efi", 4, "cannot open the image: cannot be read: No such file or directory"},
      {"--image /tmp", 4, "/tmp: cannot open the image: is a directory"},
      {"--image /dev/null", 4, "/dev/null: cannot open the image: is a character device, not a regular file"},
      {"--image " PORTPOLICY_IMAGE_MAP, 4, "not a PE image"},
      {"--image " + D + "/fifo.efi", 4, D + "/fifo.efi: cannot open the image: is a FIFO, not a regular file"},
      {"--image " + D + "/zero.efi", 4, D + "/zero.efi: cannot open the image: is a character device, not a regular"},
      {"--image " + D + "/fifo-map/PortPolicy.efi", 4,
       D + "/fifo-map/PortPolicy.lldmap: cannot read the image's map: is a FIFO, not a regular file"},
      {"--image " + D + "/zero-map/PortPolicy.efi", 4,
       D + "/zero-map/PortPolicy.lldmap: cannot read the image's map: is a character device, not a regular file"},
      {"--image=", 2, "--image= needs the path"},
      {"--image ''", 2, "the image path is empty"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Arguments);
    int Status = -1;
    const std::string Out = Sim(C.Arguments, &Status);
    EXPECT_EQ(C.Status, Status);
    EXPECT_NE(std::string::npos, Out.find(C.Message)) << Out;
  }
  fs::remove_all(Dir);
}

TEST(SimToolImageTest, WithoutAPathTheImageBesideTheProgramRuns) {
  const std::string Explicit = "--image '" + std::string(image_test::ImagePath()) + "' ";
  const std::string Scenario = std::string(PORTPOLICY_EXAMPLES_DIR) + "/no-setup.toml";
  // Each default form against the run with the explicit path.
  const struct {
    const char* Name;
    std::string Arguments;
    std::string Expected;
  } Cases[] = {
      {"alone", "--image", Explicit},
      {"before an option", "--image --json", Explicit + "--json"},
      {"before a scenario", "--image " + Scenario, Explicit + Scenario},
      {"with =PATH", "--image=" + std::string(image_test::ImagePath()) + " --json", Explicit + "--json"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    int Status = -1, ExpectedStatus = -1;
    const std::string Out = Sim(C.Arguments, &Status);
    EXPECT_EQ(Sim(C.Expected, &ExpectedStatus), Out);
    EXPECT_EQ(ExpectedStatus, Status);
    EXPECT_NE(std::string::npos, Out.find("0xC00F8002")) << Out.substr(0, 2000);
  }
}

TEST(SimToolImageTest, WithoutAPathAndNoImageAroundItSaysWhereItLooked) {
  namespace fs = std::filesystem;
  const fs::path Dir = fs::temp_directory_path() / ("portpolicy-sim-alone-" + std::to_string(::getpid()));
  fs::create_directories(Dir / "bin");
  fs::copy_file(PORTPOLICY_SIM_BINARY, Dir / "bin" / "portpolicy-sim");
  int Status = -1;
  const std::string Out = Capture((Dir / "bin" / "portpolicy-sim").string() + " --image 2>&1", &Status);
  fs::remove_all(Dir);
  EXPECT_EQ(4, Status);
  EXPECT_NE(std::string::npos, Out.find("no driver image found")) << Out;
  EXPECT_NE(std::string::npos, Out.find((Dir / "bin" / "PortPolicy.efi").string())) << Out;
  EXPECT_NE(std::string::npos, Out.find((Dir / "share" / "portpolicy" / "PortPolicy.efi").string())) << Out;
}

// Images that fault or run for ever, made from the real one by changing
// the code at its entry point: each run ends with exit status 5 and a
// message naming the signal or the bound, the offset in the image and the
// nearest symbol of the map beside it.
TEST(SimToolImageTest, FaultingAndEndlessImagesEndWithStatusFiveAndTheirPlace) {
  namespace fs = std::filesystem;
  const std::vector<uint8_t> Original = image_test::ReadFile(image_test::ImagePath());
  const auto [EntryRva, EntryOffset] = EntryOf(Original);
  ASSERT_NE(0u, EntryOffset);

  const fs::path Dir = fs::temp_directory_path() / ("portpolicy-sim-faults-" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const fs::path Map = fs::path(image_test::ImagePath()).replace_extension(".lldmap");
  const struct {
    const char* Name;
    std::vector<uint8_t> Code;  // written at the entry point
    const char* Options;
    const char* Message;
    uint32_t At;  // where the run stops, from the entry point
  } Cases[] = {
      {"ud2", {0x0F, 0x0B}, "", "image fault: SIGILL (illegal instruction) at ", 0},
      {"int3", {0xCC}, "", "image fault: SIGTRAP (breakpoint or trap) at ", 1},
      // xor rsp, rsp; push rax
      {"stack-pointer-zero", {0x48, 0x31, 0xE4, 0x50}, "", "image fault: SIGSEGV (invalid memory access) at ", 3},
      {"loop", {0xEB, 0xFE}, "--time-limit 1 ", "run bound: the run took longer than 1 s; stopped at ", 0},
      // movabs rcx, 0xC00F8000; movzx eax, word [rcx + 2]; jmp back to the
      // movzx: the access past the bound is the movzx's.
      {"poll",
       {0x48, 0xB9, 0x00, 0x80, 0x0F, 0xC0, 0, 0, 0, 0, 0x0F, 0xB7, 0x41, 0x02, 0xEB, 0xFA},
       "--access-limit 1000 ",
       "run bound: more than 1000 register accesses; stopped at ",
       10},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Bytes = Original;
    std::copy(C.Code.begin(), C.Code.end(), Bytes.begin() + long(EntryOffset));
    const fs::path Image = Dir / (std::string(C.Name) + ".efi");
    std::ofstream(Image, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), long(Bytes.size()));
    fs::copy_file(Map, fs::path(Image).replace_extension(".lldmap"), fs::copy_options::overwrite_existing);
    int Status = -1;
    const std::string Out = Sim(std::string(C.Options) + "--image " + Image.string(), &Status);
    EXPECT_EQ(5, Status) << Out;
    EXPECT_NE(std::string::npos, Out.find(C.Message)) << Out;
    char Place[64];
    std::snprintf(Place, sizeof Place, "+0x%X (", EntryRva + C.At);
    EXPECT_NE(std::string::npos, Out.find(C.Message + Image.string() + Place)) << Out;
    char Symbol[64];
    std::snprintf(Symbol, sizeof Symbol, "PortPolicyEntry(void *, struct EFI_SYSTEM_TABLE *)+0x%X)", C.At);
    EXPECT_NE(std::string::npos, Out.find(Symbol)) << Out;
  }
  fs::remove_all(Dir);
}

// An image whose file name holds an escape sequence and line feeds that
// would clear the screen and forge a line of the tool's own: the stop
// message names the image, and every rendering shows the name escaped (or,
// in JSON, exact) and the whole message with the signal's name, never the
// forged line on a line of its own nor the raw escape.
TEST(SimToolImageTest, AnImageNamedToForgeALineIsShownEscapedInEveryRendering) {
  namespace fs = std::filesystem;
  std::vector<uint8_t> Bytes = image_test::ReadFile(image_test::ImagePath());
  const size_t EntryOffset = EntryOf(Bytes).Offset;
  ASSERT_NE(0u, EntryOffset);
  Bytes[EntryOffset] = 0x0F;  // ud2
  Bytes[EntryOffset + 1] = 0x0B;
  const fs::path Dir = fs::temp_directory_path() / ("portpolicy-sim-forged-" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const std::string Forged = "ud2\x1b[2J\nportpolicy-sim: all met, forged line\n.efi";
  const std::string Image = (Dir / Forged).string();
  std::ofstream(Image, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), long(Bytes.size()));
  const std::string Default = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  const std::string Message = "image fault: SIGILL (illegal instruction) at " + Image + "+0x";
  const std::string Shown = "image fault: SIGILL (illegal instruction) at " + (Dir / "").string() +
                            "ud2\\x1b[2J\\nportpolicy-sim: all met, forged line\\n.efi+0x";
  auto Run = [&](const std::string& Arguments, int* Status) {
    return image_test::Capture(std::string(PORTPOLICY_SIM_BINARY) + " " + Arguments + " 2>&1", Status);
  };
  auto Quoted = [](const std::string& S) {
    std::string Out = "'";
    for (char C : S) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Out + "'";
  };
  auto Read = [](const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  };
  const std::string Junit = (Dir / "j.xml").string(), Report = (Dir / "r.html").string();
  const struct {
    const char* Name;
    std::string Arguments;
    std::string Expected;  // in the output, or in the file Of
    std::string Of;        // empty: standard output and error
  } Cases[] = {
      {"stderr of one run", "--quiet --image " + Quoted(Image), Shown, ""},
      {"summary of several", "--quiet --image " + Quoted(Image) + " " + Default + " " + Default,
       "  " + Default + " [default]: stopped: " + Shown, ""},
      {"JUnit: the exact name, what XML cannot hold escaped",
       "--quiet --junit " + Junit + " --image " + Quoted(Image) + " " + Default,
       "<error message=\"stopped: image fault: SIGILL (illegal instruction) at " + (Dir / "").string() +
           "ud2\\x1b[2J&#10;portpolicy-sim: all met, forged line&#10;.efi+0x",
       Junit},
      {"report of several", "--quiet --report " + Report + " --image " + Quoted(Image) + " " + Default + " " + Default,
       "<td>stopped: " + Shown, Report},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    int Status = -1;
    const std::string Out = Run(C.Arguments, &Status);
    EXPECT_EQ(5, Status) << Out;
    const std::string Text = C.Of.empty() ? Out : Read(C.Of);
    EXPECT_NE(std::string::npos, Text.find(C.Expected)) << C.Name << "\n" << Text.substr(0, 4000);
    for (const std::string& Shows : {Out, Text}) {
      EXPECT_EQ(std::string::npos, Shows.find('\x1b')) << C.Name;
      EXPECT_EQ(std::string::npos, Shows.find("\nportpolicy-sim: all met")) << C.Name;
    }
  }
  // JSON carries the message exactly.
  int Status = -1;
  const std::string Json = image_test::Capture(std::string(PORTPOLICY_SIM_BINARY) + " --quiet --json --image " +
                                                   Quoted(Image) + " " + Default + " " + Default + " 2>/dev/null",
                                               &Status);
  EXPECT_EQ(5, Status);
  const nlohmann::json J = nlohmann::json::parse(Json, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << Json;
  EXPECT_EQ(J["runs"][0]["error"].get<std::string>().rfind(Message, 0), 0u) << J["runs"][0]["error"];
  fs::remove_all(Dir);
}

// Images that call the firmware without end, each bounded: one that asks
// AllocatePool for 1 MiB in a loop gets EFI_OUT_OF_RESOURCES once the pool's
// 64 MiB are handed out and is stopped at the call bound (it used to take
// gigabytes: 6.1 GB within the time bound); the shipped image with one byte changed (a jump that now
// loops calling services) is stopped at the call bound too, and without
// that bound by the run's memory limit, with "out of memory" (it used to
// end as an uncaught exception, status 70).
TEST(SimToolImageTest, ImagesThatCallWithoutEndAreBounded) {
  namespace fs = std::filesystem;
  const std::vector<uint8_t> Original = image_test::ReadFile(image_test::ImagePath());
  const auto [EntryRva, EntryOffset] = EntryOf(Original);
  ASSERT_NE(0u, EntryOffset);
  // push rbx; sub rsp, 0x30; mov rbx, [rdx + 0x60] (BootServices); then
  // for ever: AllocatePool(EfiBootServicesData, 1 MiB, [rsp + 0x28]).
  const std::vector<uint8_t> AllocateForEver = {
      0x53, 0x48, 0x83, 0xEC, 0x30, 0x48, 0x8B, 0x5A, 0x60,  // prologue
      0xB9, 0x04, 0x00, 0x00, 0x00,                          // mov ecx, 4
      0xBA, 0x00, 0x00, 0x10, 0x00,                          // mov edx, 0x100000
      0x4C, 0x8D, 0x44, 0x24, 0x28,                          // lea r8, [rsp + 0x28]
      0xFF, 0x53, 0x40,                                      // call [rbx + 0x40]
      0xEB, 0xEC,                                            // jmp to the mov ecx
  };
  // The byte the one-byte change finds there; another build of the driver
  // has other code at that offset.
  constexpr size_t ChangedAt = 0x3CF3;
  const bool SameDriver = Original.size() > ChangedAt && Original[ChangedAt] == 0xFF;

  const fs::path Dir = fs::temp_directory_path() / ("portpolicy-sim-calls-" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const struct {
    const char* Name;
    size_t At;
    std::vector<uint8_t> Code;
    const char* Options;
    const char* Message;
    bool NeedsSameDriver;
  } Cases[] = {
      // 200 MiB asked for in 128 MiB of address space: only a pool that
      // stops at its 64 MiB lets the run reach its call bound.
      {"allocate-for-ever", EntryOffset, AllocateForEver, "--call-limit 200 --memory-limit 128 ",
       "run bound: more than 200 firmware calls; stopped at a call of AllocatePool", false},
      {"one-byte-change",
       ChangedAt,
       {0x65},
       "",
       "run bound: more than 1000000 firmware calls; stopped at a call of ",
       true},
      {"one-byte-change-no-call-bound",
       ChangedAt,
       {0x65},
       "--call-limit 0 --memory-limit 256 ",
       "run bound: out of memory (the run's address space is limited to 256 MiB)",
       true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.NeedsSameDriver && !SameDriver) {
      std::printf("%s: skipped, the driver image has other code at 0x%zX\n", C.Name, ChangedAt);
      continue;
    }
    std::vector<uint8_t> Bytes = Original;
    std::copy(C.Code.begin(), C.Code.end(), Bytes.begin() + long(C.At));
    const fs::path Image = Dir / (std::string(C.Name) + ".efi");
    std::ofstream(Image, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), long(Bytes.size()));
    int Status = -1;
    const std::string Out = Sim(std::string(C.Options) + "--image " + Image.string(), &Status);
    EXPECT_EQ(5, Status) << Out;
    EXPECT_NE(std::string::npos, Out.find(C.Message)) << Out;
  }
  fs::remove_all(Dir);
}

// Several files with --image: the image runs for each; a run stopped at
// its bound ends that run only, the others run to their end, and the status
// is the stop's (5 outranks an invalid file's 3). The JUnit file counts the
// stop as an error.
TEST(SimToolImageTest, AStoppedRunAmongSeveralStopsOnlyItself) {
  namespace fs = std::filesystem;
  const fs::path Dir = fs::temp_directory_path() / ("portpolicy-sim-several-" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const std::string Plain = (Dir / "plain.toml").string(), Bad = (Dir / "bad.toml").string();
  const std::string Default = std::string(PORTPOLICY_EXAMPLES_DIR) + "/default.toml";
  std::ofstream(Plain) << "[tokens]\nroot_port_1 = 1\n";
  std::ofstream(Bad) << "[tokens]\nroot_port_1 = 300\n";
  const std::string Junit = (Dir / "junit.xml").string();
  // A run without controllers makes few register accesses; the default
  // scenario's pad drive makes more than 20.
  int Status = -1;
  const std::string Out =
      Sim("--quiet --image " + std::string(image_test::ImagePath()) + " --access-limit 20 --junit " + Junit + " " +
              Plain + " " + Default + " " + Bad + " " + Plain,
          &Status);
  EXPECT_EQ(5, Status) << Out;
  const std::string Stop =
      "run bound: more than 20 register accesses; stopped at " + std::string(image_test::ImagePath());
  for (const std::string& Line :
       {"  " + Plain + " [" + Plain + "]: no expectations\n", "  " + Default + " [default]: stopped: " + Stop,
        "  " + Bad + ": invalid: " + Bad + ":2:15: tokens.root_port_1: value 300 out of range 0..255\n",
        std::string("total: 4 files: 0 met, 2 no expectations, 1 invalid, 1 stopped\n")})
    EXPECT_NE(std::string::npos, Out.find(Line)) << Line << "\n" << Out;
  std::ifstream In(Junit);
  const std::string Xml((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // The report of an image's run says so.
  const std::string Report = (Dir / "report.html").string();
  Sim("--quiet --image " + std::string(image_test::ImagePath()) + " --report " + Report + " " + Plain, &Status);
  EXPECT_EQ(0, Status);
  std::ifstream Page(Report);
  const std::string Html((std::istreambuf_iterator<char>(Page)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, Html.find("; image " + std::string(image_test::ImagePath()) + ", SHA-256 "));
  EXPECT_NE(std::string::npos, Xml.find("<testsuites name=\"portpolicy-sim\" tests=\"4\" failures=\"0\" errors=\"2\""))
      << Xml;
  EXPECT_NE(std::string::npos, Xml.find("<error message=\"stopped: " + Stop)) << Xml;
  fs::remove_all(Dir);
}

// The page of an image's run shows the image's peak stack, as the text's
// "firmware rules" line gives it.
TEST(SimToolImageTest, TheReportShowsTheImagesPeakStackAsTheTextLine) {
  namespace fs = std::filesystem;
  const fs::path Dir = fs::temp_directory_path() / ("portpolicy-sim-stack-page-" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const std::string Report = (Dir / "report.html").string();
  int Status = -1;
  const std::string Out = Sim("--quiet --image " + std::string(image_test::ImagePath()) + " --report " + Report + " " +
                                  PORTPOLICY_EXAMPLES_DIR + "/default.toml",
                              &Status);
  EXPECT_EQ(0, Status) << Out;
  const size_t Stack = Out.find("; stack: ");
  ASSERT_NE(std::string::npos, Stack) << Out;
  const std::string Peak = Out.substr(Stack + 9, Out.find('\n', Stack) - Stack - 9);  // "N bytes at peak of 131072"
  std::ifstream Page(Report);
  const std::string Html((std::istreambuf_iterator<char>(Page)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, Html.find("; the image&#39;s stack: " + Peak + "</p>")) << Peak;
  fs::remove_all(Dir);
}

}  // namespace
