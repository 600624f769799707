// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the image tests: the built image, its bytes, and the
// output of the LLVM tools run on it, and where its header fields lie for
// the tests that alter a copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace image_test {

inline const char* ImagePath() { return PORTPOLICY_IMAGE_FILE; }
inline const char* MapPath() { return PORTPOLICY_IMAGE_MAP; }

std::vector<uint8_t> ReadFile(const std::string& Path);
// Runs a shell command and returns its standard output; Status receives the
// exit status.
std::string Capture(const std::string& Command, int* Status = nullptr);

// Offsets into the image's headers (PE/COFF), found from the file itself.
struct Layout {
  size_t Pe, Opt, SectionTable;
  uint16_t Sections;
  explicit Layout(const std::vector<uint8_t>& F) {
    uint32_t Lfanew;
    std::memcpy(&Lfanew, F.data() + 0x3C, 4);
    Pe = Lfanew;
    std::memcpy(&Sections, F.data() + Pe + 6, 2);
    uint16_t OptSize;
    std::memcpy(&OptSize, F.data() + Pe + 20, 2);
    Opt = Pe + 24;  // NOLINT(cppcoreguidelines-prefer-member-initializer): Pe comes from the file
    SectionTable = Opt + OptSize;
  }
  size_t Section(const std::vector<uint8_t>& F, const char* Name) const {
    for (uint16_t K = 0; K < Sections; ++K)
      if (std::strncmp(reinterpret_cast<const char*>(F.data() + SectionTable + size_t{40} * K), Name, 8) == 0)
        return SectionTable + size_t{40} * K;
    return 0;
  }
};

template <typename T>
void Put(std::vector<uint8_t>& F, size_t At, T Value) {
  std::memcpy(F.data() + At, &Value, sizeof Value);
}
template <typename T>
T Get(const std::vector<uint8_t>& F, size_t At) {
  T Value;
  std::memcpy(&Value, F.data() + At, sizeof Value);
  return Value;
}

// The mangled name of the entry point, as the linker map lists it.
inline constexpr const char* EntrySymbol = "?PortPolicyEntry@@YA_KPEAXPEAUEFI_SYSTEM_TABLE@@@Z";

}  // namespace image_test
