// SPDX-License-Identifier: Apache-2.0
// The image's own stack: what an entry uses is measured to within the
// runner's own frames, calls of image code run on the stack and the
// services they call back on the caller's, a notification inside such a
// service continues below the image's frames, and running out of the stack
// stops the run naming the overflow. Host functions stand in for the image
// here, so that both builds (the sanitizer's too) run these.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/RunStop.h"
#include "sim/firmware/ImageCalls.h"
#include "sim/image/ImageStack.h"

namespace {

// A body's frames beyond the bytes it asks for (saved registers, its
// calls; red zones under the address sanitizer).
constexpr size_t FrameSlack = 512;

// What an entry whose body does nothing uses: the runner's own frames (the
// switch, its continuation, the sanitizer's bookkeeping of the switch).
size_t Baseline(sim::ImageStack& Stack) {
  return Stack.Run([] {});
}

// Writes every byte of a local array of Bytes, so that the stack is used
// that deep.
template <size_t Bytes>
__attribute__((noinline)) void UseStack() {
  volatile uint8_t Block[Bytes];
  for (size_t K = 0; K < Bytes; ++K) Block[K] = uint8_t(K);
  asm volatile("" : : "r"(Block) : "memory");
}

bool Within(const sim::ImageStack& S, const void* Address) { return Address >= S.Bottom() && Address < S.Top(); }

// An address in the frame of whoever calls it: on the stack it runs on.
__attribute__((noinline)) const void* HereAddress() { return __builtin_frame_address(0); }

// Stands in for image code: every function is.
bool AnyFunction(const void*) { return true; }
void ImageFunction() {}

TEST(ImageStack, MeasuresWhatAnEntryUses) {
  sim::ImageStack Stack;
  const size_t Runner = Baseline(Stack);
  EXPECT_LT(Runner, 4096u);
  struct Case {
    const char* Name;
    void (*Body)();
    size_t Bytes;
  };
  const Case Cases[] = {
      {"1 KiB", &UseStack<1024>, 1024},
      {"16 KiB", &UseStack<16 * 1024>, size_t{16} * 1024},
      {"100 KiB", &UseStack<100 * 1024>, size_t{100} * 1024},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t Used = Stack.Run([&] { C.Body(); });
    EXPECT_GE(Used, C.Bytes);
    EXPECT_LT(Used, Runner + C.Bytes + FrameSlack);
  }
  // Each entry is measured on its own: a small one after a large one.
  EXPECT_LT(Stack.Run([] { UseStack<1024>(); }), Runner + 1024 + FrameSlack);
  EXPECT_EQ(Stack.Entries(), 5u);
}

TEST(ImageStack, ServicesRunOnTheCallersStackAndNotificationsBelowTheImage) {
  sim::ImageStack Stack(&AnyFunction);
  ASSERT_EQ(sim::ActiveImageCallGate(), &Stack);
  const size_t Runner = Baseline(Stack);
  const void* Image = nullptr;
  const void* Service = nullptr;
  const void* Notification = nullptr;
  const std::optional<size_t> Used = sim::CallIntoImage(reinterpret_cast<const void*>(&ImageFunction), [&] {
    Image = HereAddress();
    UseStack<4096>();
    sim::RunAsFirmwareService([&] {
      Service = HereAddress();
      // A nested entry: no measurement of its own.
      EXPECT_FALSE(sim::CallIntoImage(reinterpret_cast<const void*>(&ImageFunction), [&] {
                     Notification = HereAddress();
                     UseStack<2048>();
                   }).has_value());
    });
  });
  ASSERT_TRUE(Used.has_value());
  EXPECT_TRUE(Within(Stack, Image));
  EXPECT_FALSE(Within(Stack, Service));
  EXPECT_TRUE(Within(Stack, Notification));
  EXPECT_LT(Notification, Image);
  // The notification's 2 KiB below the image's frames, which took 4 KiB at
  // most at the time of the call: the deepest use is the notification's.
  EXPECT_GE(*Used, 2048u);
  EXPECT_LT(*Used, Runner + 4096 + 2048 + 4 * FrameSlack);
  EXPECT_EQ(Stack.Entries(), 2u);
}

TEST(ImageStack, WhatIsNoImageCodeRunsInPlace) {
  sim::ImageStack Stack;  // no image is loaded: no function is image code
  const void* Where = nullptr;
  EXPECT_FALSE(
      sim::CallIntoImage(reinterpret_cast<const void*>(&ImageFunction), [&] { Where = HereAddress(); }).has_value());
  EXPECT_FALSE(Within(Stack, Where));
  EXPECT_EQ(sim::RunAsFirmwareService([] { return 7; }), 7);
  EXPECT_EQ(Stack.Entries(), 0u);
}

TEST(ImageStack, TheGateEndsWithTheStack) {
  { sim::ImageStack Stack; }
  EXPECT_EQ(sim::ActiveImageCallGate(), nullptr);
}

// 1 KiB a level: each frame far smaller than the guard, as the image's are.
__attribute__((noinline)) size_t Recurse(size_t Levels) {
  volatile uint8_t Block[1024];
  Block[0] = uint8_t(Levels);
  Block[sizeof Block - 1] = uint8_t(Levels);
  return Levels == 0 ? Block[0] : Recurse(Levels - 1) + Block[sizeof Block - 1];
}

TEST(ImageStackDeathTest, RunningOutOfTheStackStopsTheRunNamingTheOverflow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sim::SetStopExitStatus(5);
        sim::ImageStack Stack;
        // About 200 KiB: more than the 128 KiB there are.
        Stack.Run([] { Recurse(200); });
      },
      testing::ExitedWithCode(5), "stack overflow: the image ran out of its 131072-byte stack at .* bytes below");
  // The same use within the stack passes.
  sim::ImageStack Stack;
  EXPECT_GT(Stack.Run([] { Recurse(60); }), 60u * 1024);
}

}  // namespace
