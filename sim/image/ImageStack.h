// SPDX-License-Identifier: Apache-2.0
// The driver image's own stack, and the gate through which the firmware
// model calls into the image (sim/firmware/ImageCalls.h).
//
// Firmware gives a boot-service driver a stack of 128 KiB or less, shared
// with whatever called it. The image's entry point and every notification
// function the firmware runs for it run here on a stack of exactly that
// size, with an inaccessible guard below it: an image that overflows it
// stops the run ("stack overflow: ..."; status 5 in portpolicy-sim) instead
// of writing over the simulator's memory. The firmware services the image
// calls run back on the simulator's own stack, so that this stack holds the
// image's frames alone (and the few bytes of each service's entry).
//
// The peak is measured by painting: before each outermost entry the whole
// stack is filled with a pattern, and after the entry returns the lowest
// word no longer holding it marks how deep the entry went. A nested entry
// (a notification the firmware runs inside a service the image called)
// continues on the image's stack below where the image called the service,
// inside the outermost entry's measurement.
//
// Host-only (x86-64 Linux). One live at a time per process; it installs a
// SIGSEGV handler for its guard that passes every other fault on to the
// handler installed before it (the MMIO trap's, when that came first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "sim/firmware/FirmwareRules.h"
#include "sim/firmware/ImageCalls.h"

namespace sim {

class ImageStack final : public ImageCallGate {
 public:
  // The most stack firmware gives a boot-service driver.
  static constexpr size_t Bytes = StackBudgetBytes;
  // Inaccessible, below the stack. The image is built without stack probes,
  // so a frame larger than this could step over the guard; its largest
  // frames are a few hundred bytes (image/size-report.sh).
  static constexpr size_t GuardBytes = size_t{64} * 1024;

  // Tells whether a function is image code: by default, whether it lies in
  // a loaded image (LoadedImage::Containing).
  using CodeTest = bool (*)(const void* Function);

  // Maps the stack and its guard, installs the guard's handler and becomes
  // the firmware's gate. Throws sim::ImageError when the mapping fails or
  // another image stack is live.
  explicit ImageStack(CodeTest IsImageCode = nullptr);
  // Restores the previous handler and gate and unmaps the stack.
  ~ImageStack() override;
  ImageStack(const ImageStack&) = delete;
  ImageStack& operator=(const ImageStack&) = delete;

  // The gate: calls of image code (an address in a loaded image) run on
  // this stack, services called from there back on the caller's.
  std::optional<size_t> IntoImage(const void* Target, void (*Fn)(void*), void* Arg) override;
  void IntoFirmware(void (*Fn)(void*), void* Arg) override;

  // Runs Body() on this stack as an outermost entry, whatever code it is,
  // and returns the bytes of the stack it used. Not while an entry is live.
  template <typename F>
  size_t Run(F&& Body) {
    using Plain = std::remove_reference_t<F>;
    return Enter([](void* B) { (*static_cast<Plain*>(B))(); }, &Body);
  }

  // The lowest usable address and the address just above the stack.
  const void* Bottom() const { return Bottom_; }
  const void* Top() const { return Bottom_ + Bytes; }
  // Outermost entries run so far.
  uint64_t Entries() const { return Entries_; }

 private:
  size_t Enter(void (*Fn)(void*), void* Arg);

  CodeTest IsImageCode_;
  uint8_t* Map_ = nullptr;     // guard, then the stack
  uint8_t* Bottom_ = nullptr;  // the stack's lowest byte
  bool Active_ = false;        // an outermost entry is running
  bool OnImage_ = false;       // the code running now is on this stack
  void* HostSp_ = nullptr;     // where the caller's side resumes while the image runs
  void* ImageSp_ = nullptr;    // where the image's side resumes while a service runs
  // The caller's stack, for the address sanitizer's bookkeeping of a switch
  // back to it (learnt at the outermost entry).
  const void* HostBottom_ = nullptr;
  size_t HostSize_ = 0;
  uint64_t Entries_ = 0;
  ImageCallGate* PreviousGate_ = nullptr;
};

}  // namespace sim
