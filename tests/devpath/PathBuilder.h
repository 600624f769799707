// SPDX-License-Identifier: Apache-2.0
// Building device paths byte by byte for tests, tools tests and benchmarks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Uefi.h"

namespace pathbuild {

using Bytes = std::vector<uint8_t>;

// A node body written field by field, little-endian.
class Body {
 public:
  Body& U8(uint8_t V) {
    B_.push_back(V);
    return *this;
  }
  Body& U16(uint16_t V) { return U8(uint8_t(V)).U8(uint8_t(V >> 8)); }
  Body& U32(uint32_t V) { return U16(uint16_t(V)).U16(uint16_t(V >> 16)); }
  Body& U64(uint64_t V) { return U32(uint32_t(V)).U32(uint32_t(V >> 32)); }
  Body& Guid(const EFI_GUID& G) {
    const auto* P = reinterpret_cast<const uint8_t*>(&G);
    B_.insert(B_.end(), P, P + sizeof(G));
    return *this;
  }
  Body& Raw(std::initializer_list<uint8_t> V) {
    B_.insert(B_.end(), V);
    return *this;
  }
  Body& Raw(const std::vector<uint8_t>& V) {
    B_.insert(B_.end(), V.begin(), V.end());
    return *this;
  }
  Body& Zeros(size_t N) {
    B_.insert(B_.end(), N, 0);
    return *this;
  }
  // ASCII characters, with a terminating zero when Terminate.
  Body& Ascii(const std::string& S, bool Terminate = true) {
    B_.insert(B_.end(), S.begin(), S.end());
    if (Terminate) B_.push_back(0);
    return *this;
  }
  // UTF-16 characters, with a terminating zero when Terminate.
  Body& Utf16(const std::u16string& S, bool Terminate = true) {
    for (char16_t C : S) U16(C);
    if (Terminate) U16(0);
    return *this;
  }
  const Bytes& Get() const { return B_; }

 private:
  Bytes B_;
};

// A node: header with Type, SubType and Length (header plus body), then the
// body. LengthOverride, when not zero, is stored instead of the real length.
inline Bytes Node(uint8_t Type, uint8_t SubType, const Body& B = Body(), uint32_t LengthOverride = 0) {
  const size_t Length = 4 + B.Get().size();
  const uint32_t Stored = LengthOverride ? LengthOverride : uint32_t(Length);
  Bytes N = {Type, SubType, uint8_t(Stored), uint8_t(Stored >> 8)};
  N.insert(N.end(), B.Get().begin(), B.Get().end());
  return N;
}

inline Bytes EndEntire() { return {0x7F, 0xFF, 4, 0}; }
inline Bytes EndInstance() { return {0x7F, 0x01, 4, 0}; }

// The nodes one after the other, then End Entire.
inline Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes P;
  for (const Bytes& N : Nodes) P.insert(P.end(), N.begin(), N.end());
  const Bytes E = EndEntire();
  P.insert(P.end(), E.begin(), E.end());
  return P;
}

// The nodes one after the other, without an End node.
inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes P;
  for (const Bytes& N : Parts) P.insert(P.end(), N.begin(), N.end());
  return P;
}

// Frequently used nodes.
inline Bytes PciRoot(uint32_t Uid) { return Node(0x02, 0x01, Body().U32(0x0A0341D0).U32(Uid)); }
inline Bytes Pci(uint8_t Device, uint8_t Function) { return Node(0x01, 0x01, Body().U8(Function).U8(Device)); }
inline Bytes Nvme(uint32_t Namespace, uint64_t Eui) { return Node(0x03, 0x17, Body().U32(Namespace).U64(Eui)); }
inline Bytes HardDriveGpt(uint32_t Partition, uint64_t Start, uint64_t Size, const EFI_GUID& Signature) {
  return Node(0x04, 0x01, Body().U32(Partition).U64(Start).U64(Size).Guid(Signature).U8(2).U8(2));
}
inline Bytes FilePath(const std::u16string& Name) { return Node(0x04, 0x04, Body().Utf16(Name)); }

}  // namespace pathbuild
