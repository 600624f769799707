// SPDX-License-Identifier: Apache-2.0
// FindUpstreamPciNode on arbitrary paths.
//
// Input: [controller device] [controller function] [path bytes]
//
// The function takes no size: it walks until the End Entire node, and stops
// early only at a node shorter than its header. The path bytes are therefore
// cut where a node would run past the input (or where fewer than 4 bytes
// remain), and an End node is put there; a node shorter than 4 bytes, or an
// End node, keeps only its 4-byte header, the walk having to stop at it.
// Everything else (types, lengths from 4 up, PCI nodes shorter or longer
// than 6 bytes, end-of-instance nodes) comes from the input unchanged, in a
// buffer of exactly the path's size.
//
// Checked against a walk written here from the rules: the same status, and
// on success the same upstream device and function. A PCI node counts only
// when its length holds the device and function bytes (6 or more); no field
// past a node's length is read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "policy/Policy.h"

using fuzzsupport::ExactCopy;

namespace {

uint16_t LengthAt(const std::vector<uint8_t>& P, size_t At) { return uint16_t(P[At + 2] | (P[At + 3] << 8)); }

bool IsEnd(const std::vector<uint8_t>& P, size_t At) { return P[At] == 0x7F && P[At + 1] == 0xFF; }

bool IsPci(const std::vector<uint8_t>& P, size_t At) {
  return P[At] == 0x01 && P[At + 1] == 0x01 && LengthAt(P, At) >= 6;
}

// The rules, walked with indices into the walkable path.
EFI_STATUS Expected(const std::vector<uint8_t>& P, uint8_t Device, uint8_t Function, UINTN* UpDevice,
                    UINTN* UpFunction) {
  size_t Current = 0;
  if (IsEnd(P, Current) || LengthAt(P, Current) < 4) return EFI_NOT_FOUND;
  size_t Next = Current + LengthAt(P, Current);
  for (;;) {
    if (IsEnd(P, Next) || LengthAt(P, Next) < 4) return EFI_NOT_FOUND;
    if (IsPci(P, Current) && IsPci(P, Next) && P[Next + 5] == Device && P[Next + 4] == Function) {
      *UpDevice = P[Current + 5];
      *UpFunction = P[Current + 4];
      return EFI_SUCCESS;
    }
    Current = Next;
    Next += LengthAt(P, Next);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t Device = Data[0];
  const uint8_t Function = Data[1];
  const std::vector<uint8_t> P = fuzzsupport::WalkablePath(Data + 2, Size - 2);
  ExactCopy Path(P.data(), P.size());
  const auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.Data());

  UINTN WantDevice = 0x5A5A, WantFunction = 0x5A5A;
  const EFI_STATUS Want = Expected(P, Device, Function, &WantDevice, &WantFunction);
  UINTN GotDevice = 0x5A5A, GotFunction = 0x5A5A;
  const EFI_STATUS Got = FindUpstreamPciNode(Node, &GotDevice, &GotFunction, Device, Function);
  FUZZ_CHECK(Got == Want);
  FUZZ_CHECK(GotDevice == WantDevice && GotFunction == WantFunction);  // untouched on failure

  // Null places are refused before the path is read.
  UINTN Unused = 0;
  FUZZ_CHECK(FindUpstreamPciNode(Node, nullptr, &Unused, Device, Function) == EFI_INVALID_PARAMETER);
  FUZZ_CHECK(FindUpstreamPciNode(Node, &Unused, nullptr, Device, Function) == EFI_INVALID_PARAMETER);
  return 0;
}
