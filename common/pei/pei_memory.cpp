// PEI memory helpers. They move 32-bit words where they can, whatever the width of UINTN, so the
// host build behaves as the IA32 image does. Word accesses go through __builtin_memcpy, which
// compiles to a single move and never depends on the alignment of the caller's buffer.
//
// They are apart from common/memory.cpp because that file also holds the pool helpers, which
// reach the DXE boot-services global; lld-link rejects an undefined symbol even in a section it
// would discard, so a PEI image cannot link that file.
#include "common/pei/pei_runtime.h"

static inline void StoreWord(UINT8* Target, UINT32 Word) {
  __builtin_memcpy(Target, &Word, 4);
}
static inline UINT32 LoadWord(const UINT8* Source) {
  UINT32 Word;
  __builtin_memcpy(&Word, Source, 4);
  return Word;
}

VOID* ZeroMem(VOID* Buffer, UINTN Length) {
  UINT8* Cursor = static_cast<UINT8*>(Buffer);
  for (UINTN Words = Length / 4; Words > 0; Words--, Cursor += 4) {
    StoreWord(Cursor, 0);
  }
  for (UINTN Rest = Length % 4; Rest > 0; Rest--) {
    *Cursor++ = 0;
  }
  return Buffer;
}

VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value) {
  UINT8* Cursor = static_cast<UINT8*>(Buffer);
  const UINT32 Word = Value * 0x01010101U;
  for (; Length >= 4; Length -= 4, Cursor += 4) {
    StoreWord(Cursor, Word);
  }
  while (Length-- > 0) {
    *Cursor++ = Value;
  }
  return Buffer;
}

VOID* CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  UINT8* Target = static_cast<UINT8*>(Destination);
  const UINT8* From = static_cast<const UINT8*>(Source);
  if (From >= Target || From + Length <= Target) {
    // Forward is safe: the source is above the destination or the ranges are apart.
    for (; Length >= 4; Length -= 4, Target += 4, From += 4) {
      StoreWord(Target, LoadWord(From));
    }
    while (Length-- > 0) {
      *Target++ = *From++;
    }
  } else {
    // The destination overlaps the tail of the source: copy from the last byte down.
    while (Length-- > 0) {
      Target[Length] = From[Length];
    }
  }
  return Destination;
}
