// SPDX-License-Identifier: Apache-2.0
// devpath-text --json on the largest inputs its readers take: a document
// of hundreds of thousands of node objects once took 640 MB as one DOM. In
// an address space of 256 MiB each must now be written whole, and read
// back with the node and entry counts of its input. Memory only: how much
// each takes is for bench/memory-report.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/tools/DevpathTextFixture.h"

using namespace devpathtest;

namespace {

using tooltest::UnderAddressSanitizer;

// Reads a document of tens of megabytes without building it: counts the
// members of each name (every node object has one "subtype", every efivars
// entry one "order_position"). Of ordered_json, which no other test source
// uses: this source is compiled with optimisation, and the reader's code
// must be its own, not the unoptimised copy of the same templates that
// another source of the program may bring to the link (at -O0 the reading
// took 15 s).
class KeyCounter : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  std::map<std::string, size_t> Keys;
  bool key(string_t& Name) override {
    ++Keys[Name];
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The whole file; empty when it cannot be read.
std::string ReadWhole(const fs::path& File) {
  std::error_code Error;
  std::string Text(fs::file_size(File, Error), '\0');
  if (Error) return {};
  std::FILE* F = std::fopen(File.c_str(), "rb");
  if (F == nullptr) return {};
  Text.resize(std::fread(Text.data(), 1, Text.size(), F));
  std::fclose(F);
  return Text;
}

Bytes Repeated(const Bytes& Node, size_t Count) {
  Bytes Out;
  Out.reserve(Node.size() * Count + 4);
  for (size_t i = 0; i < Count; ++i) Out.insert(Out.end(), Node.begin(), Node.end());
  Out.insert(Out.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Out;
}

const Bytes Hardware = {0x01, 0x07, 0x04, 0x00};         // HardwarePath(7), 4 bytes
const Bytes Pci = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1C};  // Pci(0x1C,0x0)
const Bytes ShortBios = {0x05, 0x01, 0x04, 0x00};        // a BIOS boot node of 4 bytes, not 8

// A folder of Count load options, each of Nodes copies of Node, in a
// BootOrder of them all.
std::vector<std::string> LoadOptions(const fs::path& Vars, size_t Count, const Bytes& Node, size_t Nodes) {
  fs::create_directories(Vars);
  Bytes Order;
  for (size_t k = 0; k < Count; ++k) {
    PutVariable(Vars, BootName(k), LoadOption(1, u"option", Repeated(Node, Nodes)));
    Order.push_back(uint8_t(k));
    Order.push_back(uint8_t(k >> 8));
  }
  PutVariable(Vars, "BootOrder", Order);
  return {"--efivars", Vars.string()};
}

struct LargeInput {
  const char* Name;
  std::function<std::vector<std::string>(const DevpathTextTool& T)> Write;  // writes it, returns the arguments
  int Status;
  size_t Nodes, Entries;  // in the document
};

// A failure names the input, not its bytes.
void PrintTo(const LargeInput& C, std::ostream* Os) { *Os << C.Name; }

// Each its own test: every one takes a second or two.
class DevpathTextLargeJson : public DevpathTextTool, public testing::WithParamInterface<LargeInput> {};

TEST_P(DevpathTextLargeJson, IsWrittenWholeInBoundedMemory) {
  if (UnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
  const LargeInput& C = GetParam();
  std::vector<std::string> Args = C.Write(*this);
  Args.insert(Args.begin(), "--json");
  ToolOptions Limited;
  Limited.AddressSpaceLimit = size_t(256) << 20;
  Limited.StdoutFile = (Dir / "out.json").string();
  const ToolRun R = Tool(Args, Limited);
  EXPECT_EQ(R.Status, C.Status) << R.Err.substr(0, 300);
  const std::string Out = ReadWhole(*Limited.StdoutFile);
  KeyCounter Counter;
  ASSERT_TRUE(nlohmann::ordered_json::sax_parse(Out.data(), Out.data() + Out.size(), &Counter))
      << Out.size() << " bytes, ending " << Out.substr(Out.size() - std::min<size_t>(Out.size(), 200));
  EXPECT_EQ(Counter.Keys["subtype"], C.Nodes);
  EXPECT_EQ(Counter.Keys["order_position"], C.Entries);
  EXPECT_EQ(Counter.Keys["schema_version"], 1u);
}

const LargeInput LargeInputs[] = {
    {"PathOf262144FourByteNodes",
     [](const DevpathTextTool& T) {
       return std::vector<std::string>{"--file",
                                       T.Write("path.bin", Repeated(Hardware, devpathtext::MaxInputBytes / 4 - 1))};
     },
     0, devpathtext::MaxInputBytes / 4, 0},
    {"EfivarsOf1024LoadOptionsOf1KiB",
     [](const DevpathTextTool& T) { return LoadOptions(T.Dir / "efivars", 1024, Pci, 160); }, 0, size_t(1024) * 161,
     1024},
    // Past the most bytes read from a folder, each node shorter than its
    // kind: files of 988 bytes are read until 1 MiB is reached, so 1,062.
    {"EfivarsOf1200LoadOptionsOfShortNodes",
     [](const DevpathTextTool& T) { return LoadOptions(T.Dir / "efivars", 1200, ShortBios, 240); }, 1,
     size_t(1062) * 241, 1062},
};

INSTANTIATE_TEST_SUITE_P(Largest, DevpathTextLargeJson, testing::ValuesIn(LargeInputs),
                         [](const testing::TestParamInfo<LargeInput>& I) { return std::string(I.param.Name); });

}  // namespace
