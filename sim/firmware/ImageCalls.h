// SPDX-License-Identifier: Apache-2.0
// Where the calls between the firmware model and a loaded driver image run.
//
// Firmware gives a boot-service driver a stack of its own size (128 KiB at
// most) and runs the driver's entry point and its notification functions on
// it. A loaded image (sim/image/ImageStack.h) installs a gate that does the
// same: every call of image code the firmware makes (CallIntoImage) runs on
// the image's stack, and every firmware service the image calls
// (RunAsFirmwareService) runs back on the simulator's own stack, so that the
// image's stack holds the image's frames alone and its peak can be measured.
// Without a gate (the host build's runs) both run in place.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/Uefi.h"

namespace sim {

class ImageCallGate {
 public:
  virtual ~ImageCallGate() = default;
  // Runs Fn(Arg) as a call of the code at Target. Returns the peak bytes
  // of the image's stack when this was an outermost entry into the image
  // (its stack painted before and scanned after); none when Target is no
  // image code or the image's stack is in use already.
  virtual std::optional<size_t> IntoImage(const void* Target, void (*Fn)(void*), void* Arg) = 0;
  // Runs Fn(Arg), a firmware service called by the image, on the
  // simulator's stack (in place when the call did not come from the image).
  virtual void IntoFirmware(void (*Fn)(void*), void* Arg) = 0;
};

// The gate in force, or null; one at a time.
ImageCallGate* ActiveImageCallGate();
void SetImageCallGate(ImageCallGate* Gate);

namespace detail {
template <typename F>
void InvokeErased(void* Body) {
  (*static_cast<F*>(Body))();
}
}  // namespace detail

// Runs Body() as a call of the function at Target (image code or not);
// returns what IntoImage returns.
template <typename F>
std::optional<size_t> CallIntoImage(const void* Target, F&& Body) {
  using Plain = std::remove_reference_t<F>;
  ImageCallGate* Gate = ActiveImageCallGate();
  if (Gate == nullptr) {
    Body();
    return std::nullopt;
  }
  return Gate->IntoImage(Target, &detail::InvokeErased<Plain>, &Body);
}

// Runs Body() as a firmware service and returns its value.
template <typename F>
auto RunAsFirmwareService(F&& Body) {
  using Plain = std::remove_reference_t<F>;
  using Result = decltype(Body());
  ImageCallGate* Gate = ActiveImageCallGate();
  if constexpr (std::is_void_v<Result>) {
    if (Gate == nullptr) return Body();
    Gate->IntoFirmware(&detail::InvokeErased<Plain>, &Body);
  } else {
    if (Gate == nullptr) return Body();
    std::optional<Result> Value;
    auto Store = [&] { Value.emplace(Body()); };
    Gate->IntoFirmware(&detail::InvokeErased<decltype(Store)>, &Store);
    return std::move(*Value);
  }
}

// The firmware's side of a service slot: Fn run as a firmware service.
// HostSide<&F> has F's EFIAPI signature and is what the tables hold.
template <auto Fn>
struct ServiceThunk;
template <typename R, typename... A, R(EFIAPI* Fn)(A...)>
struct ServiceThunk<Fn> {
  static R EFIAPI Call(A... Args) {
    return RunAsFirmwareService([&]() -> R { return Fn(Args...); });
  }
};
template <auto Fn>
inline constexpr auto HostSide = &ServiceThunk<Fn>::Call;

}  // namespace sim
