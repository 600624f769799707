// SPDX-License-Identifier: Apache-2.0
#include "tests/image/ImageTestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace image_test {

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Status becomes -1 if the pipe can't be opened or the shell did not exit normally.
std::string Capture(const std::string& Command, int* Status) {
  std::string Out;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    if (Status != nullptr) *Status = -1;
    return Out;
  }
  char Buffer[4096];
  size_t N;
  while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Out.append(Buffer, N);
  // Output is read to its end first, so the command can't block on a full pipe while pclose waits
  // for it.
  const int Raw = pclose(Pipe);
  if (Status != nullptr) *Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Out;
}

}  // namespace image_test
