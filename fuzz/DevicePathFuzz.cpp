// SPDX-License-Identifier: Apache-2.0
// The device path conversion with a size: the whole input is one device
// path, copied into a buffer of exactly its size.
//
// Checked: no read outside the copy; a result for every input (pool memory
// does not run out here), terminated inside its pool buffer; the stop reason
// and offset agree with the input; a path that converts completely gives the
// same text through the unsized entry point; nothing is left allocated and
// the pool records no fault. Then the same conversion again with one of its
// allocations failed (which one depends on the input): the result is null
// and again nothing is left allocated. Last, the unsized entry point on the
// input made walkable (cut at a node that runs past the input and ended
// there): it stops at a node shorter than 4 bytes instead of looping, and
// agrees with the sized one on the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devpath/DevicePathText.h"
#include "fuzz/CheckingPool.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Services.h"

using fuzzsupport::ExactCopy;

namespace {

FUZZ_UNCOUNTED std::vector<CHAR16> TextOf(fuzzsupport::CheckingPool& Pool, const CHAR16* Text) {
  FUZZ_CHECK(Pool.Owns(Text));
  const size_t Capacity = Pool.SizeOf(Text) / sizeof(CHAR16);
  size_t i = 0;
  while (i < Capacity && Text[i] != 0) ++i;
  FUZZ_CHECK(i < Capacity);  // terminated inside its buffer
  return std::vector<CHAR16>(Text, Text + i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ExactCopy Path(Data, Size);
  const auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.Data());

  fuzzsupport::CheckingPool Pool;
  DevicePathStop Stop = {DevicePathFault(99), 0, 0};
  const uint64_t CallsBefore = Pool.AllocationCalls();
  CHAR16* Text = FormatDevicePathBounded(Node, Size, &Stop);
  const uint64_t Allocations = Pool.AllocationCalls() - CallsBefore;
  FUZZ_CHECK(Text != nullptr);
  FUZZ_CHECK(Stop.Fault <= DevicePathMissingEnd);
  FUZZ_CHECK(Stop.Offset <= Size);
  if (Stop.Fault == DevicePathMissingEnd) FUZZ_CHECK(Stop.Offset == Size);
  if (Stop.Fault == DevicePathTruncatedHeader) FUZZ_CHECK(Size - Stop.Offset < 4);
  if (Stop.Fault == DevicePathLengthTooSmall) FUZZ_CHECK(Stop.NodeLength < 4);
  if (Stop.Fault == DevicePathNodePastEnd) FUZZ_CHECK(Stop.NodeLength > Size - Stop.Offset);
  const std::vector<CHAR16> Bounded = TextOf(Pool, Text);
  PoolFree(Text);

  if (Stop.Fault == DevicePathComplete) {
    // Every node up to the End node lies inside the copy, so the unsized
    // walk reads nothing more and must agree.
    CHAR16* Unsized = FormatDevicePath(Node);
    FUZZ_CHECK(Unsized != nullptr);
    FUZZ_CHECK(TextOf(Pool, Unsized) == Bounded);
    PoolFree(Unsized);
  }
  FUZZ_CHECK(Pool.Outstanding() == 0);
  FUZZ_CHECK(Pool.Faults().empty());

  if (Allocations != 0) {
    const uint64_t K = 1 + fuzzsupport::Hash(Data, Size) % Allocations;
    Pool.FailAllocation(K);
    DevicePathStop Untouched = {DevicePathFault(99), 7, 7};
    CHAR16* Failed = FormatDevicePathBounded(Node, Size, &Untouched);
    FUZZ_CHECK(Pool.InjectedFailureHit());
    FUZZ_CHECK(Failed == nullptr);
    FUZZ_CHECK(Untouched.Fault == DevicePathFault(99) && Untouched.Offset == 7);
    FUZZ_CHECK(Pool.Outstanding() == 0);
    FUZZ_CHECK(Pool.Faults().empty());
  }

  const std::vector<uint8_t> Walkable = fuzzsupport::WalkablePath(Data, Size);
  ExactCopy WalkableCopy(Walkable.data(), Walkable.size());
  const auto* WalkableNode = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(WalkableCopy.Data());
  CHAR16* Unsized = FormatDevicePath(WalkableNode);
  FUZZ_CHECK(Unsized != nullptr);
  CHAR16* Sized = FormatDevicePathBounded(WalkableNode, Walkable.size(), nullptr);
  FUZZ_CHECK(Sized != nullptr);
  FUZZ_CHECK(TextOf(Pool, Unsized) == TextOf(Pool, Sized));
  PoolFree(Unsized);
  PoolFree(Sized);
  FUZZ_CHECK(Pool.Outstanding() == 0);
  FUZZ_CHECK(Pool.Faults().empty());
  return 0;
}
