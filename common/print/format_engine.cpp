// The full print engine. One template body serves the four combinations of 8-bit or UCS-2
// format and 8-bit or UCS-2 output, so the inner loops write straight into the caller's buffer
// with no per-character indirection. GUIDs, times and unnamed status codes are rendered by one
// nested run of the same engine over a packed argument list.
#include "common/print/print.h"

namespace {

// The flags a caller may pass; every other bit is per-directive state.
constexpr UINTN kCallerFlags = PRINT_OUTPUT_UNICODE | PRINT_FORMAT_UNICODE | PRINT_COUNT_ONLY;

// Rendered numbers, GUIDs, times and unnamed status codes.
constexpr UINTN kScratchSize = 38;

// One table for decimal and hexadecimal digits, so hexadecimal is always upper case.
constexpr CHAR8 kDigits[] = "0123456789ABCDEF";

constexpr CHAR8 kNullString[] = "<null string>";
constexpr CHAR8 kNullGuid[] = "<null guid>";
constexpr CHAR8 kNullTime[] = "<null time>";
constexpr CHAR8 kGuidFormat[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 kTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 kStatusNumberFormat[] = "%08X";

// "%r" names: warnings 0..5, then errors 1..33 (the error bit removed).
constexpr UINTN kStatusTextWidth = 25;
constexpr CHAR8 kWarningText[6][kStatusTextWidth] = {"Success",
                                                     "Warning Unknown Glyph",
                                                     "Warning Delete Failure",
                                                     "Warning Write Failure",
                                                     "Warning Buffer Too Small",
                                                     "Warning Stale Data"};
constexpr CHAR8 kErrorText[33][kStatusTextWidth] = {
    "Load Error",           "Invalid Parameter",  "Unsupported",
    "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
    "Device Error",         "Write Protected",    "Out of Resources",
    "Volume Corrupt",       "Volume Full",        "No Media",
    "Media changed",        "Not Found",          "Access Denied",
    "No Response",          "No mapping",         "Time out",
    "Not started",          "Already started",    "Aborted",
    "ICMP Error",           "TFTP Error",         "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error",
    "End of Media",         "Reserved (29)",      "Reserved (30)",
    "End of File",          "Invalid Language",   "Compromised Data"};

constexpr UINT64 kErrorBit = 1ULL << 63;
constexpr UINTN kNoLimit = ~static_cast<UINTN>(0);

// Format and argument text units, zero-extended (CHAR8 is signed on our compilers).
inline UINT32 Unit(CHAR8 C) {
  return static_cast<UINT8>(C);
}
inline UINT32 Unit(CHAR16 C) {
  return static_cast<UINT16>(C);
}

// Format characters that are copied as they are.
inline bool IsLiteral(UINT32 C) {
  return C > '%' || (C != 0 && C != '%' && C != '\n' && C != '\r');
}

template <typename T> UINTN BoundedLength(const T* Text, UINTN Limit) {
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// Where the next argument comes from: the packed 64-bit slots when given, else the list.
struct Arguments {
  VA_LIST* Marker;
  const UINT64* Packed;

  UINT64 Next64() {
    if (Packed != nullptr) {
      return *Packed++;
    }
    return VA_ARG(*Marker, UINT64);
  }
  // A 32-bit argument: the low half of its slot.
  INT32 Next32() {
    if (Packed != nullptr) {
      return static_cast<INT32>(static_cast<UINT32>(*Packed++));
    }
    return VA_ARG(*Marker, int);
  }
  const VOID* NextPointer() {
    if (Packed != nullptr) {
      return reinterpret_cast<const VOID*>(static_cast<UINTN>(*Packed++));
    }
    return VA_ARG(*Marker, const VOID*);
  }
};

// The output cursor. Characters go in only while Pos is below End (the last character of the
// buffer, which is kept for the terminator); those that do not fit are counted in Dropped. In
// count-only mode Pos and End are equal from the start, so everything lands in Dropped.
// The loops work on a local copy of Pos: stores through a character pointer could otherwise
// alias the cursor itself and force it through memory on every character.
template <typename OutT> struct Sink {
  OutT* Pos;
  OutT* End;
  UINTN Dropped;

  void Put(UINT32 C) {
    if (Pos < End) {
      *Pos++ = static_cast<OutT>(C);
    } else {
      Dropped++;
    }
  }
  // How many of Wanted characters fit; the rest are counted as dropped.
  UINTN Room(UINTN Wanted) {
    const UINTN Free = static_cast<UINTN>(End - Pos);
    if (Wanted <= Free) {
      return Wanted;
    }
    Dropped += Wanted - Free;
    return Free;
  }
  void Fill(UINT32 C, UINTN N) {
    OutT* P = Pos;
    for (N = Room(N); N > 0; N--) {
      *P++ = static_cast<OutT>(C);
    }
    Pos = P;
  }
  template <typename SrcT> void Copy(const SrcT* Text, UINTN N) {
    OutT* P = Pos;
    for (N = Room(N); N > 0; N--) {
      *P++ = static_cast<OutT>(Unit(*Text++));
    }
    Pos = P;
  }
  // Digits rendered least significant first, written in reading order.
  void CopyReversed(const CHAR8* Digits, UINTN N) {
    OutT* P = Pos;
    for (UINTN Left = Room(N); Left > 0; Left--) {
      *P++ = static_cast<OutT>(Unit(Digits[--N]));
    }
    Pos = P;
  }
  // A whole null-terminated string, when no width or precision asks for its length first.
  template <typename SrcT> void CopyString(const SrcT* Text) {
    OutT* P = Pos;
    OutT* const Last = End;
    for (; P < Last && *Text != 0; Text++) {
      *P++ = static_cast<OutT>(Unit(*Text));
    }
    Pos = P;
    for (; *Text != 0; Text++) {
      Dropped++;
    }
  }
};

// The width and precision of one directive.
struct Field {
  UINTN Flags;
  UINTN Width;
  UINTN Precision; // 0 unless a precision was given (or a rule below sets one)
};

template <typename OutT> void PadBefore(Sink<OutT>& Out, const Field& F, UINTN Precision) {
  if ((F.Flags & (PRINT_PAD_TO_WIDTH | PRINT_LEFT_JUSTIFY)) == PRINT_PAD_TO_WIDTH &&
      F.Width > Precision) {
    Out.Fill(' ', F.Width - Precision);
  }
}

template <typename OutT> void PadAfter(Sink<OutT>& Out, const Field& F, UINTN Precision) {
  if ((F.Flags & (PRINT_PAD_TO_WIDTH | PRINT_LEFT_JUSTIFY)) ==
          (PRINT_PAD_TO_WIDTH | PRINT_LEFT_JUSTIFY) &&
      F.Width > Precision) {
    Out.Fill(' ', F.Width - Precision);
  }
}

// Any conversion but a number: blanks make up the difference between the precision and the
// text, and the width is padded with blanks on the justified side.
template <typename OutT, typename SrcT>
void EmitText(Sink<OutT>& Out, const Field& F, const SrcT* Text, UINTN Count) {
  const UINTN Precision = F.Precision > Count ? F.Precision : Count;
  PadBefore(Out, F, Precision);
  Out.Fill(' ', Precision - Count);
  Out.Copy(Text, Count);
  PadAfter(Out, F, Precision);
}

// "a", "s" and "S": the whole string, or at most Precision characters of it.
template <typename OutT, typename SrcT>
void EmitString(Sink<OutT>& Out, const Field& F, const SrcT* Text) {
  if ((F.Flags & (PRINT_PAD_TO_WIDTH | PRINT_PRECISION)) == 0) {
    Out.CopyString(Text);
    return;
  }
  const UINTN Limit = (F.Flags & PRINT_PRECISION) != 0 ? F.Precision : kNoLimit;
  EmitText(Out, F, Text, BoundedLength(Text, Limit));
}

// A number: Magnitude in decimal or hexadecimal, with Sign (0 for none) in front. The sign
// counts as one of the characters that the precision zero-fills up to.
template <typename OutT>
void EmitNumber(Sink<OutT>& Out, const Field& Directive, UINT64 Magnitude, CHAR8 Sign, bool Hex) {
  Field F = Directive; // the rules below adjust flags and precision for this number only
  CHAR8 Digits[kScratchSize];
  UINTN DigitCount = 0;
  if (Magnitude != 0 || (F.Flags & PRINT_PRECISION) == 0 || F.Precision != 0) {
    if (Hex) {
      do {
        Digits[DigitCount++] = kDigits[Magnitude & 0xF];
        Magnitude >>= 4;
      } while (Magnitude != 0);
    } else {
      UINT32 Low;
      while (Magnitude > 0xFFFFFFFFULL) {
        Digits[DigitCount++] = kDigits[Magnitude % 10];
        Magnitude /= 10;
      }
      Low = static_cast<UINT32>(Magnitude);
      do {
        Digits[DigitCount++] = kDigits[Low % 10];
        Low /= 10;
      } while (Low != 0);
    }
  }

  UINTN Count = DigitCount + (Sign != 0 ? 1 : 0);
  const bool Comma = (F.Flags & PRINT_COMMA) != 0;
  if (Comma) {
    Count += DigitCount != 0 ? (DigitCount - 1) / 3 : 0;
    F.Flags &= ~PRINT_PREFIX_ZERO;
    F.Precision = 1;
  }
  if ((F.Flags & (PRINT_PREFIX_ZERO | PRINT_PAD_TO_WIDTH | PRINT_LEFT_JUSTIFY | PRINT_PRECISION)) ==
      (PRINT_PREFIX_ZERO | PRINT_PAD_TO_WIDTH)) {
    F.Precision = F.Width;
  }

  const UINTN Precision = F.Precision > Count ? F.Precision : Count;
  PadBefore(Out, F, Precision);
  if (Sign != 0) {
    Out.Put(static_cast<UINT8>(Sign));
  }
  Out.Fill('0', Precision - Count);
  if (Comma) {
    for (UINTN Left = DigitCount; Left > 0; Left--) {
      Out.Put(static_cast<UINT8>(Digits[Left - 1]));
      if (Left - 1 != 0 && (Left - 1) % 3 == 0) {
        Out.Put(',');
      }
    }
  } else {
    Out.CopyReversed(Digits, DigitCount);
  }
  PadAfter(Out, F, Precision);
}

template <typename OutT, typename FmtT>
UINTN Run(OutT* Buffer, UINTN BufferSize, UINTN Flags, const FmtT* Format, Arguments& Args);

// The nested run for GUIDs, times and unnamed status codes: 8-bit format and output, packed
// arguments. Its formats hold no directive that nests again.
UINTN RenderPacked(CHAR8 (&Scratch)[kScratchSize], const CHAR8* Format, const UINT64* Slots) {
  Arguments Nested{nullptr, Slots};
  return Run(Scratch, kScratchSize, 0, Format, Nested);
}

// "\n" or "\r" at Format (in the text or right after "%"): a line end is always "\r\n", and
// the other half of a "\n\r" or "\r\n" pair is taken with it. Returns the position after it.
template <typename OutT, typename FmtT>
const FmtT* EmitLineEnd(Sink<OutT>& Out, const FmtT* Format) {
  if (Unit(*Format) == '\n') {
    Out.Put('\r');
    Out.Put('\n');
    Format++;
    if (Unit(*Format) == '\r') {
      Format++;
    }
    return Format;
  }
  Format++;
  if (Unit(*Format) == '\n') {
    Out.Put('\r');
    Out.Put('\n');
    return Format + 1;
  }
  Out.Put('\r');
  return Format;
}

template <typename OutT, typename FmtT>
UINTN Run(OutT* Buffer, UINTN BufferSize, UINTN Flags, const FmtT* Format, Arguments& Args) {
  const bool CountOnly = (Flags & PRINT_COUNT_ONLY) != 0;
  Sink<OutT> Out;
  if (CountOnly) {
    Out.Pos = nullptr;
    Out.End = nullptr;
  } else {
    Out.Pos = Buffer;
    Out.End = Buffer + BufferSize - 1;
  }
  Out.Dropped = 0;
  Flags &= kCallerFlags;

  while (Format != nullptr) {
    UINT32 Ch = Unit(*Format);
    if (Ch == 0) {
      break;
    }
    if (!CountOnly && Out.Pos == Out.End) {
      break; // full: nothing that follows could be written
    }
    if (IsLiteral(Ch)) {
      // A run of plain text, copied in one go.
      if (CountOnly) {
        const FmtT* Start = Format;
        do {
          Format++;
        } while (IsLiteral(Unit(*Format)));
        Out.Dropped += static_cast<UINTN>(Format - Start);
        continue;
      }
      OutT* P = Out.Pos;
      OutT* const Last = Out.End;
      do {
        *P++ = static_cast<OutT>(Ch);
        Ch = Unit(*++Format);
      } while (P < Last && IsLiteral(Ch));
      Out.Pos = P;
      continue;
    }
    if (Ch != '%') {
      Format = EmitLineEnd(Out, Format);
      continue;
    }

    // One directive: flags, width and precision, then the conversion character.
    Field F{Flags, 0, 0};
    Format++;
    for (;;) {
      Ch = Unit(*Format);
      if (Ch == ' ') {
        F.Flags |= PRINT_PREFIX_BLANK;
      } else if (Ch == '+') {
        F.Flags |= PRINT_PREFIX_SIGN;
      } else if (Ch == ',') {
        F.Flags |= PRINT_COMMA;
      } else if (Ch == '-') {
        F.Flags |= PRINT_LEFT_JUSTIFY;
      } else if (Ch == 'l' || Ch == 'L') {
        F.Flags |= PRINT_LONG;
      } else if (Ch == '.') {
        F.Flags |= PRINT_PRECISION;
      } else if (Ch == '*') {
        const UINTN Value = static_cast<UINTN>(Args.Next64());
        if ((F.Flags & PRINT_PRECISION) != 0) {
          F.Precision = Value;
        } else {
          F.Width = Value;
          F.Flags |= PRINT_PAD_TO_WIDTH;
        }
      } else if (Ch >= '0' && Ch <= '9') {
        if (Ch == '0' && (F.Flags & PRINT_PRECISION) == 0) {
          F.Flags |= PRINT_PREFIX_ZERO;
        }
        UINTN Value = 0;
        for (; Ch >= '0' && Ch <= '9'; Ch = Unit(*++Format)) {
          Value = Value * 10 + (Ch - '0');
        }
        if ((F.Flags & PRINT_PRECISION) != 0) {
          F.Precision = Value;
        } else {
          F.Width = Value;
          F.Flags |= PRINT_PAD_TO_WIDTH;
        }
        continue; // Format already stands on the character after the number
      } else {
        break;
      }
      Format++;
    }
    if (Ch == 0) {
      break; // the format ended inside the directive
    }

    CHAR8 Scratch[kScratchSize];
    switch (Ch) {
    case 'a': {
      const CHAR8* Text = static_cast<const CHAR8*>(Args.NextPointer());
      EmitString(Out, F, Text != nullptr ? Text : kNullString);
      break;
    }
    case 's':
    case 'S': {
      const CHAR16* Text = static_cast<const CHAR16*>(Args.NextPointer());
      if (Text != nullptr) {
        EmitString(Out, F, Text);
      } else {
        EmitString(Out, F, kNullString);
      }
      break;
    }
    case 'c': {
      const CHAR16 Character = static_cast<CHAR16>(Args.Next32());
      EmitText(Out, F, &Character, 1);
      break;
    }
    case 'd': {
      const INT64 Value = (F.Flags & PRINT_LONG) != 0 ? static_cast<INT64>(Args.Next64())
                                                      : static_cast<INT64>(Args.Next32());
      CHAR8 Sign = 0;
      UINT64 Magnitude = static_cast<UINT64>(Value);
      if (Value < 0) {
        Sign = '-';
        Magnitude = 0 - Magnitude;
      } else if ((F.Flags & PRINT_PREFIX_SIGN) != 0) {
        Sign = '+';
      } else if ((F.Flags & PRINT_PREFIX_BLANK) != 0) {
        Sign = ' ';
      }
      EmitNumber(Out, F, Magnitude, Sign, false);
      break;
    }
    case 'p':
      F.Flags &= ~(PRINT_PREFIX_BLANK | PRINT_PREFIX_SIGN | PRINT_PREFIX_ZERO);
      F.Flags |= PRINT_LONG;
      [[fallthrough]];
    case 'X':
      F.Flags |= PRINT_PREFIX_ZERO;
      [[fallthrough]];
    case 'x': {
      F.Flags |= PRINT_RADIX_HEX;
      const UINT64 Value = (F.Flags & PRINT_LONG) != 0
                               ? Args.Next64()
                               : static_cast<UINT64>(static_cast<UINT32>(Args.Next32()));
      EmitNumber(Out, F, Value, 0, true);
      break;
    }
    case 'g': {
      const EFI_GUID* Guid = static_cast<const EFI_GUID*>(Args.NextPointer());
      if (Guid == nullptr) {
        EmitText(Out, F, kNullGuid, sizeof(kNullGuid) - 1);
        break;
      }
      const UINT64 Slots[11] = {Guid->Data1,    Guid->Data2,    Guid->Data3,    Guid->Data4[0],
                                Guid->Data4[1], Guid->Data4[2], Guid->Data4[3], Guid->Data4[4],
                                Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]};
      EmitText(Out, F, Scratch, RenderPacked(Scratch, kGuidFormat, Slots));
      break;
    }
    case 't': {
      const EFI_TIME* Time = static_cast<const EFI_TIME*>(Args.NextPointer());
      if (Time == nullptr) {
        EmitText(Out, F, kNullTime, sizeof(kNullTime) - 1);
        break;
      }
      const UINT64 Slots[5] = {Time->Month, Time->Day, Time->Year, Time->Hour, Time->Minute};
      EmitText(Out, F, Scratch, RenderPacked(Scratch, kTimeFormat, Slots));
      break;
    }
    case 'r': {
      const UINT64 Status = Args.Next64();
      const UINT64 ErrorNumber = Status & ~kErrorBit;
      if (Status < 6) {
        EmitText(Out, F, kWarningText[Status], BoundedLength(kWarningText[Status], kNoLimit));
      } else if ((Status & kErrorBit) != 0 && ErrorNumber >= 1 && ErrorNumber <= 33) {
        const CHAR8* Text = kErrorText[ErrorNumber - 1];
        EmitText(Out, F, Text, BoundedLength(Text, kNoLimit));
      } else {
        const UINT64 Slots[1] = {Status};
        EmitText(Out, F, Scratch, RenderPacked(Scratch, kStatusNumberFormat, Slots));
      }
      break;
    }
    case '\n':
    case '\r':
      Format = EmitLineEnd(Out, Format);
      continue;
    default: {
      // "%" and any letter without a meaning print themselves.
      const CHAR16 Character = static_cast<CHAR16>(Ch);
      EmitText(Out, F, &Character, 1);
      break;
    }
    }
    Format++;
  }

  if (CountOnly) {
    return Out.Dropped;
  }
  *Out.Pos = 0;
  return static_cast<UINTN>(Out.Pos - Buffer);
}

template <typename OutT>
UINTN Dispatch(OutT* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format, Arguments& Args) {
  if ((Flags & PRINT_FORMAT_UNICODE) != 0) {
    return Run(Buffer, BufferSize, Flags, static_cast<const CHAR16*>(Format), Args);
  }
  return Run(Buffer, BufferSize, Flags, static_cast<const CHAR8*>(Format), Args);
}

} // namespace

UINTN FormatEngine(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format, VA_LIST Marker,
                   const UINT64* Packed) {
  if ((Flags & PRINT_COUNT_ONLY) == 0 && (Buffer == nullptr || BufferSize == 0)) {
    return 0;
  }
  Arguments Args{&Marker, Packed};
  if ((Flags & PRINT_OUTPUT_UNICODE) != 0) {
    return Dispatch(static_cast<CHAR16*>(Buffer), BufferSize, Flags, Format, Args);
  }
  return Dispatch(static_cast<CHAR8*>(Buffer), BufferSize, Flags, Format, Args);
}

UINTN EFIAPI PrintToBuffer(CHAR8* Buffer, UINTN BufferSize, UINTN Flags, const CHAR8* Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Count = FormatEngine(Buffer, BufferSize, Flags, Format, Marker, nullptr);
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI UnicodePrintToBuffer(CHAR16* Buffer, UINTN BufferSizeInBytes, const CHAR16* Format,
                                  ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Count =
      FormatEngine(Buffer, BufferSizeInBytes / 2, PRINT_OUTPUT_UNICODE | PRINT_FORMAT_UNICODE,
                   Format, Marker, nullptr);
  VA_END(Marker);
  return Count;
}
