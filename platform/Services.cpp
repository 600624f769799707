// SPDX-License-Identifier: Apache-2.0
#include "platform/Services.h"

constinit EFI_BOOT_SERVICES* SavedBootServices = nullptr;
constinit EFI_RUNTIME_SERVICES* SavedRuntimeServices = nullptr;
constinit ConfigDatabaseProtocol* CachedConfigDatabase = nullptr;

ConfigDatabaseProtocol* GetConfigDatabase() {
  if (CachedConfigDatabase != nullptr) return CachedConfigDatabase;
  // The status is not examined: a failed locate leaves the cache null.
  SavedBootServices->LocateProtocol(&ConfigDatabaseProtocolGuid, nullptr,
                                    reinterpret_cast<VOID**>(&CachedConfigDatabase));
  return CachedConfigDatabase;
}

UINT8 ReadToken8(UINTN TokenNumber) {
  ConfigDatabaseProtocol* Database = GetConfigDatabase();
  return Database == nullptr ? 0 : Database->ReadToken8(TokenNumber);
}

UINT32 ReadToken32(UINTN TokenNumber) {
  ConfigDatabaseProtocol* Database = GetConfigDatabase();
  return Database == nullptr ? 0 : Database->ReadToken32(TokenNumber);
}

VOID* PoolAllocate(UINTN Size) {
  VOID* Buffer = nullptr;
  EFI_STATUS Status = SavedBootServices->AllocatePool(EfiBootServicesData, Size, &Buffer);
  return EFI_ERROR(Status) ? nullptr : Buffer;
}

VOID* PoolDuplicate(UINTN Size, const VOID* Source) {
  VOID* Buffer = PoolAllocate(Size);
  if (Buffer != nullptr && Size != 0) CopyBytes(Buffer, Source, Size);
  return Buffer;
}

VOID* PoolResize(UINTN OldSize, UINTN NewSize, VOID* OldBuffer) {
  VOID* NewBuffer = PoolAllocate(NewSize);
  if (NewBuffer == nullptr) return nullptr;
  if (NewSize != 0) ZeroBytes(NewBuffer, NewSize);
  if (OldBuffer == nullptr) return NewBuffer;
  UINTN Keep = OldSize < NewSize ? OldSize : NewSize;
  if (Keep != 0) CopyBytes(NewBuffer, OldBuffer, Keep);
  SavedBootServices->FreePool(OldBuffer);
  return NewBuffer;
}

VOID PoolFree(VOID* Buffer) {
  if (Buffer != nullptr) SavedBootServices->FreePool(Buffer);
}

// Unaligned 8-byte moves go through a byte-wise builtin copy of fixed size,
// which the compiler turns into one move (and never into a library call).
static inline UINT64 LoadWord(const UINT8* Source) {
  UINT64 Word = 0;
  __builtin_memcpy(&Word, Source, sizeof(Word));
  return Word;
}

static inline VOID StoreWord(UINT8* Destination, UINT64 Word) { __builtin_memcpy(Destination, &Word, sizeof(Word)); }

VOID* CopyBytes(VOID* Destination, const VOID* Source, UINTN Count) {
  UINT8* To = static_cast<UINT8*>(Destination);
  const UINT8* From = static_cast<const UINT8*>(Source);
  if (Count == 0 || To == From) return Destination;
  UINTN ToAddress = reinterpret_cast<UINTN>(To);
  UINTN FromAddress = reinterpret_cast<UINTN>(From);
  if (FromAddress >= ToAddress || FromAddress + Count - 1 < ToAddress) {
    // Forward: the source starts at or after the destination, or ends before
    // it, so no byte is overwritten before it has been read.
    UINTN i = 0;
    for (; i + 8 <= Count; i += 8) StoreWord(To + i, LoadWord(From + i));
    for (; i < Count; ++i) To[i] = From[i];
  } else {
    // The destination lies inside the source: copy from the last byte down.
    for (UINTN i = Count; i-- > 0;) To[i] = From[i];
  }
  return Destination;
}

VOID* ZeroBytes(VOID* Buffer, UINTN Count) {
  UINT8* To = static_cast<UINT8*>(Buffer);
  UINTN i = 0;
  for (; i + 8 <= Count; i += 8) StoreWord(To + i, 0);
  for (; i < Count; ++i) To[i] = 0;
  return Buffer;
}
