// The small UCS-2 formatter: "%" [0] [width] [l] conversion, every argument in one 64-bit slot.
// No precision, justification, sign flags or grouping. GUIDs and status names are rendered by
// one nested call of the same routine.
#include "common/print/print.h"
#include "common/status_name.h"

namespace {

// GUIDs (36 characters) and status texts (at most 34) rendered by the nested call.
constexpr UINTN kScratchSize = 40;

constexpr CHAR16 kGuidFormat[] = u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR16 kNamedStatusFormat[] = u"%S";
constexpr CHAR16 kUnnamedStatusFormat[] = u"%S(%X)";
constexpr CHAR8 kUnnamedStatusText[] = "Status Code";
// The routine is given no text for null pointers; it prints the same placeholders as the full
// engine rather than dereference them.
constexpr CHAR8 kNullString[] = "<null string>";
constexpr CHAR8 kNullGuid[] = "<null guid>";

constexpr CHAR8 kLowerDigits[] = "0123456789abcdef";
constexpr CHAR8 kUpperDigits[] = "0123456789ABCDEF";

inline UINT32 Unit(CHAR8 C) {
  return static_cast<UINT8>(C);
}
inline UINT32 Unit(CHAR16 C) {
  return C;
}

template <typename T> UINTN Length(const T* Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) {
    Count++;
  }
  return Count;
}

// Output cursor: stores while Pos is below End, the character kept for the terminator.
struct Output {
  CHAR16* Pos;
  CHAR16* End;

  bool Full() const { return Pos == End; }
  void Put(UINT32 C) {
    if (Pos < End) {
      *Pos++ = static_cast<CHAR16>(C);
    }
  }
  template <typename T> void Copy(const T* Text, UINTN Count) {
    for (; Count > 0 && Pos < End; Count--) {
      *Pos++ = static_cast<CHAR16>(Unit(*Text++));
    }
  }
  // Pad characters before a text shorter than the width; a negative width pads nothing.
  template <typename T> void Padded(const T* Text, UINTN Count, INT32 Width, CHAR16 Pad) {
    if (Width > 0 && Count < static_cast<UINTN>(Width)) {
      for (UINTN N = static_cast<UINTN>(Width) - Count; N > 0 && Pos < End; N--) {
        *Pos++ = Pad;
      }
    }
    Copy(Text, Count);
  }
};

// A decimal width: blanks and tabs skipped, an optional sign, digits; clamped to 32 bits.
INT32 ReadWidth(const CHAR16*& Format) {
  while (*Format == u' ' || *Format == u'\t') {
    Format++;
  }
  bool Negative = false;
  if (*Format == u'-' || *Format == u'+') {
    Negative = *Format == u'-';
    Format++;
  }
  // Magnitudes past 2^31 saturate, so a long digit run cannot overflow.
  constexpr INT64 kLimit = 0x80000000LL;
  INT64 Value = 0;
  for (; *Format >= u'0' && *Format <= u'9'; Format++) {
    Value = Value * 10 + (*Format - u'0');
    if (Value > kLimit) {
      Value = kLimit;
    }
  }
  if (Negative) {
    return static_cast<INT32>(-Value);
  }
  return Value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<INT32>(Value);
}

// Digits of a number, most significant first, with a leading "-" for a negative decimal.
UINTN RenderNumber(CHAR16 (&Text)[24], UINT64 Value, bool Signed, bool Long, bool Upper, bool Hex) {
  bool Negative = false;
  if (Signed) {
    const INT64 SignedValue =
        Long ? static_cast<INT64>(Value) : static_cast<INT64>(static_cast<INT32>(Value));
    Negative = SignedValue < 0;
    Value = Negative ? 0 - static_cast<UINT64>(SignedValue) : static_cast<UINT64>(SignedValue);
  } else if (!Long) {
    Value = static_cast<UINT32>(Value);
  }
  const CHAR8* Digits = Upper ? kUpperDigits : kLowerDigits;
  CHAR16 Reversed[22];
  UINTN Count = 0;
  do {
    const UINT32 Radix = Hex ? 16 : 10;
    Reversed[Count++] = static_cast<CHAR16>(Digits[Value % Radix]);
    Value /= Radix;
  } while (Value != 0);
  UINTN Out = 0;
  if (Negative) {
    Text[Out++] = u'-';
  }
  while (Count > 0) {
    Text[Out++] = Reversed[--Count];
  }
  return Out;
}

} // namespace

UINTN EFIAPI CompactFormat(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Count = CompactFormatList(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Count;
}

UINTN CompactFormatList(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, VA_LIST Marker) {
  if (Buffer == nullptr || Format == nullptr) {
    return ~static_cast<UINTN>(0);
  }
  if (BufferSize == 0) {
    return 0; // not even room for the terminator
  }
  Output Out{Buffer, Buffer + BufferSize - 1};

  while (*Format != 0 && !Out.Full()) {
    if (*Format != u'%') {
      Out.Put(*Format++);
      continue;
    }
    Format++;
    if (*Format == u'%') {
      Out.Put(u'%');
      Format++;
      continue;
    }

    CHAR16 Pad = u' ';
    if (*Format == u'0') {
      Pad = u'0';
      Format++;
    }
    INT32 Width;
    if (*Format == u'*') {
      Width = static_cast<INT32>(static_cast<UINT32>(VA_ARG(Marker, UINT64)));
      Format++;
    } else {
      Width = ReadWidth(Format);
    }
    bool Long = false;
    while (*Format == u'l') {
      Long = true;
      Format++;
    }
    const CHAR16 Conversion = *Format;
    if (Conversion == 0) {
      break; // the format ended inside the directive
    }
    Format++;

    CHAR16 Scratch[kScratchSize];
    switch (Conversion) {
    case u's': {
      const CHAR16* Text = VA_ARG(Marker, const CHAR16*);
      if (Text != nullptr) {
        Out.Copy(Text, Length(Text));
      } else {
        Out.Copy(kNullString, sizeof(kNullString) - 1);
      }
      break;
    }
    case u'S':
    case u'a': {
      const CHAR8* Text = VA_ARG(Marker, const CHAR8*);
      if (Text == nullptr) {
        Text = kNullString;
      }
      Out.Padded(Text, Length(Text), Width, Pad);
      break;
    }
    case u'c': {
      const CHAR16 Character = static_cast<CHAR16>(VA_ARG(Marker, UINT64));
      Out.Padded(&Character, 1, Width, Pad);
      break;
    }
    case u'g':
    case u'G': {
      const EFI_GUID* Guid = VA_ARG(Marker, const EFI_GUID*);
      if (Guid == nullptr) {
        Out.Padded(kNullGuid, sizeof(kNullGuid) - 1, Width, Pad);
        break;
      }
      const UINTN Count =
          CompactFormat(Scratch, kScratchSize, kGuidFormat, static_cast<UINT64>(Guid->Data1),
                        static_cast<UINT64>(Guid->Data2), static_cast<UINT64>(Guid->Data3),
                        static_cast<UINT64>(Guid->Data4[0]), static_cast<UINT64>(Guid->Data4[1]),
                        static_cast<UINT64>(Guid->Data4[2]), static_cast<UINT64>(Guid->Data4[3]),
                        static_cast<UINT64>(Guid->Data4[4]), static_cast<UINT64>(Guid->Data4[5]),
                        static_cast<UINT64>(Guid->Data4[6]), static_cast<UINT64>(Guid->Data4[7]));
      if (Conversion == u'G') {
        for (UINTN Index = 0; Index < Count; Index++) {
          if (Scratch[Index] >= u'a' && Scratch[Index] <= u'z') {
            Scratch[Index] = static_cast<CHAR16>(Scratch[Index] - (u'a' - u'A'));
          }
        }
      }
      Out.Padded(Scratch, Count, Width, Pad);
      break;
    }
    case u'r': {
      const EFI_STATUS Status = static_cast<EFI_STATUS>(VA_ARG(Marker, UINT64));
      const CHAR8* Name = StatusName(Status);
      const UINTN Count =
          Name != nullptr
              ? CompactFormat(Scratch, kScratchSize, kNamedStatusFormat, Name)
              : CompactFormat(Scratch, kScratchSize, kUnnamedStatusFormat, kUnnamedStatusText,
                              static_cast<UINT64>(static_cast<UINT32>(Status)));
      Out.Padded(Scratch, Count, Width, Pad);
      break;
    }
    case u'd':
    case u'i':
    case u'x':
    case u'X': {
      CHAR16 Text[24];
      const bool Signed = Conversion == u'd' || Conversion == u'i';
      const UINTN Count =
          RenderNumber(Text, VA_ARG(Marker, UINT64), Signed, Long, Conversion == u'X', !Signed);
      Out.Padded(Text, Count, Width, Pad);
      break;
    }
    default:
      // Unknown directives, "p" among them, drop the "%", flags and width.
      Out.Put(Conversion);
      break;
    }
  }

  *Out.Pos = 0;
  return static_cast<UINTN>(Out.Pos - Buffer);
}
