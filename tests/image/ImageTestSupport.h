// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the image tests: the built image, its bytes, and the
// output of the LLVM tools run on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image_test {

inline const char* ImagePath() { return PORTPOLICY_IMAGE_FILE; }
inline const char* MapPath() { return PORTPOLICY_IMAGE_MAP; }

std::vector<uint8_t> ReadFile(const std::string& Path);
// Runs a shell command and returns its standard output; Status receives the
// exit status.
std::string Capture(const std::string& Command, int* Status = nullptr);

// The mangled name of the entry point, as the linker map lists it.
inline constexpr const char* EntrySymbol = "?PortPolicyEntry@@YA_KPEAXPEAUEFI_SYSTEM_TABLE@@@Z";

}  // namespace image_test
