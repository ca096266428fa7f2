// pe_check: checks that firmware images are PE/COFF files a UEFI or PI loader accepts, and prints
// their key facts.
//
//   pe_check [--expect <dxe|app|smm|pei>] IMAGE ...
//
// Every image must have: the MZ and PE signatures; a known machine (x64 or IA32) with the
// matching optional-header magic; an EFI subsystem; DYNAMIC_BASE; a well-formed, non-empty base
// relocation directory with relocation types the machine uses; the entry point inside an
// executable section; no import or delay-import directory. With --expect (applies to the next
// image) the machine and subsystem must be those of the image type, and an IA32 PEI image must
// have equal section and file alignment, so it can execute in place from flash.
// Exit status: 0 when every image passes, 1 otherwise, 2 on a usage error.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Standard PE/COFF constants: machine types, optional-header magics, characteristics flags,
// section flags and data-directory indexes.
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMachineIa32 = 0x014C;
constexpr uint16_t kMagicPe32 = 0x010B;
constexpr uint16_t kMagicPe32Plus = 0x020B;
constexpr uint16_t kDynamicBase = 0x0040;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint32_t kScnCode = 0x00000020;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr unsigned kDirImport = 1;
constexpr unsigned kDirBaseReloc = 5;
constexpr unsigned kDirDelayImport = 13;

// What --expect demands of the next image: its machine, its subsystem, and whether it must run in
// place.
struct Expectation {
  uint16_t Machine;
  uint16_t Subsystem;
  bool ExecuteInPlace;
};

// dxe and smm demand the same things, and only pei asks for execute-in-place.
const std::map<std::string, Expectation> kTypes = {
    {"dxe", {kMachineX64, 11, false}},
    {"app", {kMachineX64, 10, false}},
    {"smm", {kMachineX64, 11, false}},
    {"pei", {kMachineIa32, 11, true}},
};

const char* SubsystemName(uint16_t Subsystem) {
  switch (Subsystem) {
  case 10:
    return "application";
  case 11:
    return "boot-service driver";
  case 12:
    return "runtime driver";
  default:
    return "not an EFI subsystem";
  }
}

// One section header's fields, with Name cut at the first NUL or after 8 bytes.
struct Section {
  std::string Name;
  uint32_t VirtualSize, VirtualAddress, RawSize, RawOffset, Characteristics;
};

class Image {
public:
  explicit Image(std::vector<uint8_t> Bytes) : Bytes_(std::move(Bytes)) {}

  // Written as a subtraction, so that Offset + Size cannot overflow. For a 0x200-byte file,
  // Has(0x1FF, 1) is true and Has(0x1FF, 2) is false.
  bool Has(uint64_t Offset, uint64_t Size) const {
    return Offset <= Bytes_.size() && Size <= Bytes_.size() - Offset;
  }
  // Little-endian, with Size from 1 to 4. It does no bounds check of its own, so the caller keeps
  // the bytes within the file.
  uint32_t Read(uint64_t Offset, unsigned Size) const {
    uint32_t Value = 0;
    for (unsigned I = 0; I < Size; I++) {
      Value |= static_cast<uint32_t>(Bytes_[Offset + I]) << (8 * I);
    }
    return Value;
  }
  uint64_t Read64(uint64_t Offset) const {
    // The low 32 bits come first, as in a little-endian 64-bit field.
    return Read(Offset, 4) | (static_cast<uint64_t>(Read(Offset + 4, 4)) << 32);
  }
  size_t Size() const { return Bytes_.size(); }

  // File offset of an RVA, when the RVA lies in a section's raw data.
  bool RvaToOffset(const std::vector<Section>& Sections, uint32_t Rva, uint32_t Length,
                   uint64_t* Offset) const {
    for (const Section& S : Sections) {
      // The whole range must lie in the section's raw data, not just in its virtual size. The
      // first section that holds the RVA decides.
      if (Rva >= S.VirtualAddress && Rva - S.VirtualAddress + uint64_t{Length} <= S.RawSize) {
        *Offset = S.RawOffset + uint64_t{Rva - S.VirtualAddress};
        // Also rejects raw data that the header places past the end of the file.
        return Has(*Offset, Length);
      }
    }
    return false;
  }

private:
  std::vector<uint8_t> Bytes_;
};

// Collects every failure of an image, so one run reports them all. A check returns early only
// where the later reads depend on the missing part.
struct Checker {
  std::vector<std::string> Failures;
  void Fail(const std::string& Message) { Failures.push_back(Message); }
};

std::string Hex(uint64_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Checks one image; prints its facts and returns the failures.
std::vector<std::string> CheckImage(const std::string& Path, const Expectation* Expect) {
  Checker C;
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    C.Fail("cannot open the file");
    return C.Failures;
  }
  const Image Img(std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {}));

  // 0x40 bytes cover the DOS header up to and including e_lfanew at 0x3C.
  if (!Img.Has(0, 0x40) || Img.Read(0, 2) != 0x5A4D) {
    C.Fail("no MZ signature");
    return C.Failures;
  }
  const uint32_t Pe = Img.Read(0x3C, 4);
  // 24 bytes are the 4-byte "PE\0\0" signature plus the 20-byte COFF header read next.
  if (!Img.Has(Pe, 24) || Img.Read(Pe, 4) != 0x00004550) {
    C.Fail("no PE signature at " + Hex(Pe));
    return C.Failures;
  }
  const uint64_t Coff = Pe + 4;
  const uint16_t Machine = Img.Read(Coff, 2);
  const uint16_t SectionCount = Img.Read(Coff + 2, 2);
  const uint16_t OptionalSize = Img.Read(Coff + 16, 2);
  const uint16_t Characteristics = Img.Read(Coff + 18, 2);
  const uint64_t Opt = Coff + 20;
  // At least the 2-byte magic must be inside the declared optional header.
  if (!Img.Has(Opt, OptionalSize) || OptionalSize < 2) {
    C.Fail("truncated optional header");
    return C.Failures;
  }
  const uint16_t Magic = Img.Read(Opt, 2);
  const bool Plus = Magic == kMagicPe32Plus;
  // A wrong pairing is recorded, but the checks go on whenever the magic itself is known.
  if (Machine == kMachineX64 && Magic != kMagicPe32Plus) {
    C.Fail("x64 image without the PE32+ magic (" + Hex(Magic) + ")");
  } else if (Machine == kMachineIa32 && Magic != kMagicPe32) {
    C.Fail("IA32 image without the PE32 magic (" + Hex(Magic) + ")");
  } else if (Machine != kMachineX64 && Machine != kMachineIa32) {
    C.Fail("machine " + Hex(Machine) + " is neither x64 nor IA32");
  }
  // Every optional-header offset below depends on the magic, so an unknown magic stops here.
  if (Magic != kMagicPe32 && Magic != kMagicPe32Plus) {
    return C.Failures;
  }
  // In PE32+ the data directories start at 112 and their count at 108. PE32 has these 16 bytes
  // earlier, at 96 and 92.
  const uint64_t DirOffset = Opt + (Plus ? 112 : 96);
  const uint32_t DirCount = Img.Read(Opt + (Plus ? 108 : 92), 4);
  if (OptionalSize < (Plus ? 112 : 96) || DirOffset + uint64_t{DirCount} * 8 > Opt + OptionalSize) {
    C.Fail("optional header too short for its data directories");
    return C.Failures;
  }
  const uint32_t Entry = Img.Read(Opt + 16, 4);
  // PE32+ has an 8-byte ImageBase at 24. PE32 keeps BaseOfData at 24 and a 4-byte ImageBase at 28.
  const uint64_t ImageBase = Plus ? Img.Read64(Opt + 24) : Img.Read(Opt + 28, 4);
  const uint32_t SectionAlignment = Img.Read(Opt + 32, 4);
  const uint32_t FileAlignment = Img.Read(Opt + 36, 4);
  const uint32_t SizeOfImage = Img.Read(Opt + 56, 4);
  const uint16_t Subsystem = Img.Read(Opt + 68, 2);
  const uint16_t DllCharacteristics = Img.Read(Opt + 70, 2);
  // A directory whose index is not below DirCount reads as empty, with RVA 0 and size 0.
  auto Directory = [&](unsigned Index, uint32_t* Rva, uint32_t* Size) {
    *Rva = Index < DirCount ? Img.Read(DirOffset + 8 * Index, 4) : 0;
    *Size = Index < DirCount ? Img.Read(DirOffset + 8 * Index + 4, 4) : 0;
  };

  std::vector<Section> Sections;
  // The section table follows the optional header at its declared size, not at a fixed size for
  // the magic.
  const uint64_t Table = Opt + OptionalSize;
  if (!Img.Has(Table, uint64_t{SectionCount} * 40)) {
    C.Fail("truncated section table");
    return C.Failures;
  }
  for (unsigned I = 0; I < SectionCount; I++) {
    const uint64_t S = Table + 40 * I;
    std::string Name;
    for (unsigned K = 0; K < 8 && Img.Read(S + K, 1) != 0; K++) {
      Name += static_cast<char>(Img.Read(S + K, 1));
    }
    Sections.push_back({Name, Img.Read(S + 8, 4), Img.Read(S + 12, 4), Img.Read(S + 16, 4),
                        Img.Read(S + 20, 4), Img.Read(S + 36, 4)});
  }

  if ((Characteristics & kExecutableImage) == 0) {
    C.Fail("not marked as an executable image");
  }
  if ((Characteristics & kRelocsStripped) != 0) {
    C.Fail("relocations stripped");
  }
  // Only 10, 11 and 12 are accepted. SubsystemName names the same three.
  if (Subsystem < 10 || Subsystem > 12) {
    C.Fail("subsystem " + std::to_string(Subsystem) + " is not an EFI subsystem");
  }
  if ((DllCharacteristics & kDynamicBase) == 0) {
    C.Fail("DYNAMIC_BASE not set");
  }

  // The entry point must be in an executable section.
  const Section* EntrySection = nullptr;
  for (const Section& S : Sections) {
    // Either the code flag or the execute flag is enough. If sections overlap, the last match is
    // kept.
    if (Entry >= S.VirtualAddress && Entry < S.VirtualAddress + S.VirtualSize &&
        (S.Characteristics & (kScnCode | kScnExecute)) != 0) {
      EntrySection = &S;
    }
  }
  if (EntrySection == nullptr) {
    C.Fail("entry point " + Hex(Entry) + " is not inside an executable section");
  }

  // Imports would need a dynamic linker that firmware does not have.
  uint32_t Rva, Size;
  Directory(kDirImport, &Rva, &Size);
  if (Rva != 0 || Size != 0) {
    C.Fail("has an import directory (DLL dependencies)");
  }
  Directory(kDirDelayImport, &Rva, &Size);
  if (Rva != 0 || Size != 0) {
    C.Fail("has a delay-import directory");
  }

  // Base relocations: blocks of a page RVA, a block size and 16-bit entries (type in the top
  // four bits). x64 images use DIR64 (10), IA32 images HIGHLOW (3); ABSOLUTE (0) pads a block.
  unsigned Fixups = 0;
  Directory(kDirBaseReloc, &Rva, &Size);
  uint64_t Offset = 0;
  if (Rva == 0 || Size == 0) {
    C.Fail("no base relocation directory: the image cannot be relocated");
  } else if (!Img.RvaToOffset(Sections, Rva, Size, &Offset)) {
    C.Fail("base relocation directory outside the section data");
  } else {
    // The one relocation type counted for this machine. ABSOLUTE (0) entries are skipped, and any
    // other type fails.
    const unsigned Wanted = Machine == kMachineX64 ? 10 : 3;
    for (uint32_t Pos = 0; Pos < Size;) {
      const uint32_t Page = Img.Read(Offset + Pos, 4);
      const uint32_t BlockSize = Img.Read(Offset + Pos + 4, 4);
      // A block needs at least its 8-byte header, an even size for whole entries, and must fit in
      // what is left of the directory. For example, a 12-byte block holds two entries.
      if (Size - Pos < 8 || BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Size - Pos) {
        C.Fail("malformed base relocation block at " + Hex(Pos));
        break;
      }
      for (uint32_t E = 8; E < BlockSize; E += 2) {
        const uint16_t Fixup = Img.Read(Offset + Pos + E, 2);
        const unsigned Type = Fixup >> 12;
        if (Type == Wanted) {
          Fixups++;
          // The target is the block's page RVA plus the low 12 bits, and it must fall below
          // SizeOfImage.
          if (Page + (Fixup & 0xFFF) >= SizeOfImage) {
            C.Fail("relocation target " + Hex(Page + (Fixup & 0xFFF)) + " outside the image");
          }
        } else if (Type != 0) {
          C.Fail("relocation type " + std::to_string(Type) + " not used on this machine");
        }
      }
      // BlockSize is at least 8 here, so every pass moves forward and the loop ends.
      Pos += BlockSize;
    }
  }

  if (Expect != nullptr) {
    if (Machine != Expect->Machine) {
      C.Fail("machine " + Hex(Machine) + ", expected " + Hex(Expect->Machine));
    }
    if (Subsystem != Expect->Subsystem) {
      C.Fail("subsystem " + std::to_string(Subsystem) + ", expected " +
             std::to_string(Expect->Subsystem));
    }
    // Only the pei expectation sets ExecuteInPlace.
    if (Expect->ExecuteInPlace && SectionAlignment != FileAlignment) {
      C.Fail("section alignment " + Hex(SectionAlignment) + " differs from file alignment " +
             Hex(FileAlignment) + ": cannot execute in place");
    }
  }

  // The facts are printed even when checks failed, as long as the image was not rejected early.
  std::printf("%s\n", Path.c_str());
  std::printf("  %zu bytes in the file, %u bytes in memory (SizeOfImage)\n", Img.Size(),
              SizeOfImage);
  std::printf("  machine %s, %s, subsystem %u (%s)\n",
              Machine == kMachineX64    ? "x64"
              : Machine == kMachineIa32 ? "IA32"
                                        : Hex(Machine).c_str(),
              Plus ? "PE32+" : "PE32", Subsystem, SubsystemName(Subsystem));
  std::printf("  image base %s, section alignment %s, file alignment %s\n", Hex(ImageBase).c_str(),
              Hex(SectionAlignment).c_str(), Hex(FileAlignment).c_str());
  std::printf("  entry %s in %s, %u base relocations, DllCharacteristics %s\n", Hex(Entry).c_str(),
              EntrySection != nullptr ? EntrySection->Name.c_str() : "?", Fixups,
              Hex(DllCharacteristics).c_str());
  std::printf("  sections:");
  for (const Section& S : Sections) {
    std::printf(" %s(%u)", S.Name.c_str(), S.VirtualSize);
  }
  std::printf("\n");
  return C.Failures;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pe_check [--expect <dxe|app|smm|pei>] IMAGE ...\n");
    return 2;
  }
  int Failed = 0;
  int Checked = 0;
  const Expectation* Expect = nullptr;
  for (int I = 1; I < argc; I++) {
    const std::string Arg = argv[I];
    if (Arg == "--expect") {
      // An unknown type, or --expect as the last argument, is a usage error, even when earlier
      // images were already checked.
      if (I + 1 >= argc || kTypes.count(argv[I + 1]) == 0) {
        std::fprintf(stderr, "pe_check: --expect takes one of dxe, app, smm, pei\n");
        return 2;
      }
      Expect = &kTypes.at(argv[++I]);
      continue;
    }
    const std::vector<std::string> Failures = CheckImage(Arg, Expect);
    // An expectation applies only to the image right after it.
    Expect = nullptr;
    Checked++;
    for (const std::string& F : Failures) {
      std::printf("  FAIL %s: %s\n", Arg.c_str(), F.c_str());
    }
    // Counts images, not failures, so an image with three failures adds 1.
    Failed += Failures.empty() ? 0 : 1;
  }
  // Reached when the arguments held only --expect options.
  if (Checked == 0) {
    std::fprintf(stderr, "pe_check: no image given\n");
    return 2;
  }
  std::printf("%d of %d images pass\n", Checked - Failed, Checked);
  return Failed == 0 ? 0 : 1;
}
