// SPDX-License-Identifier: Apache-2.0
// Names for places in a loaded driver image, from the linker's map files
// written beside it: PortPolicy.lldmap (lld's /lldmap, every function and
// data object with its RVA) or, without it, PortPolicy.map (lld-link's /MAP,
// public symbols only). The image itself carries no symbol table. Used to
// say where an image faulted: "PortPolicy.efi+0x33c5 (PortPolicyEntry+0xc)".
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// lld's map of the driver is about 33 KiB; a map is never near this.
inline constexpr uint64_t MaxMapBytes = uint64_t(16) << 20;

class ImageSymbols {
 public:
  ImageSymbols() = default;
  // The map beside ImagePath with the image's stem: ".lldmap" first, then
  // ".map". Empty (Source() empty) when neither is there; a map that
  // cannot be parsed gives what could be read of it. A map that is there
  // but is no regular file of at most MaxMapBytes, or cannot be read,
  // throws ImageError naming it.
  static ImageSymbols Beside(const std::string& ImagePath);
  // The files Beside looks at, in order (so that no output is written over
  // one of them).
  static std::vector<std::string> FilesBeside(const std::string& ImagePath);
  // Parses the two formats.
  static ImageSymbols FromLldMap(std::istream& In, const std::string& Source);
  static ImageSymbols FromPublicMap(std::istream& In, const std::string& Source);

  bool Empty() const { return Symbols_.empty(); }
  size_t Size() const { return Symbols_.size(); }
  // The file the symbols came from, or empty.
  const std::string& Source() const { return Source_; }
  // The symbol at the highest RVA not above Rva, with Rva's distance from it
  // in *Offset; null when no symbol lies at or below Rva. Allocates nothing,
  // so that a signal handler may call it.
  const char* Nearest(uint64_t Rva, uint64_t* Offset) const;

 private:
  void Sort();
  std::string Source_;
  std::vector<std::pair<uint64_t, std::string>> Symbols_;  // by RVA
};

}  // namespace sim
