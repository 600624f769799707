// SPDX-License-Identifier: Apache-2.0
// The four routines the compiler may emit calls to in freestanding code
// (structure copies, zero-initialised locals, the overlap-safe helpers).
// The image links no library, so they are ours. Byte loops only: the image
// is built with -fno-builtin, so these loops are never turned back into
// calls to themselves, and -mgeneral-regs-only keeps vector registers out.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* Destination, const void* Source, size_t Count) {
  uint8_t* To = static_cast<uint8_t*>(Destination);
  const uint8_t* From = static_cast<const uint8_t*>(Source);
  while (Count-- != 0) *To++ = *From++;
  return Destination;
}

// Copies backwards when the destination starts inside the source, so that
// no byte is overwritten before it has been read.
void* memmove(void* Destination, const void* Source, size_t Count) {
  uint8_t* To = static_cast<uint8_t*>(Destination);
  const uint8_t* From = static_cast<const uint8_t*>(Source);
  if (To == From || Count == 0) return Destination;
  if (reinterpret_cast<uintptr_t>(To) - reinterpret_cast<uintptr_t>(From) < Count) {
    while (Count-- != 0) To[Count] = From[Count];
  } else {
    while (Count-- != 0) *To++ = *From++;
  }
  return Destination;
}

void* memset(void* Buffer, int Value, size_t Count) {
  uint8_t* To = static_cast<uint8_t*>(Buffer);
  while (Count-- != 0) *To++ = static_cast<uint8_t>(Value);
  return Buffer;
}

int memcmp(const void* Left, const void* Right, size_t Count) {
  const uint8_t* A = static_cast<const uint8_t*>(Left);
  const uint8_t* B = static_cast<const uint8_t*>(Right);
  for (; Count != 0; --Count, ++A, ++B) {
    if (*A != *B) return *A < *B ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
