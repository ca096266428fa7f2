// hii_compiler: turns a readable string source (JSON) into an HII package list, written both as
// the raw list (what the simulator publishes on a host module's image handle) and as a Win32
// resource file whose one resource, of type "HII", lld-link places in the image's resource
// section, where a UEFI loader finds it and publishes it on the image handle.
//
//   hii_compiler SOURCE.json [--list OUT.hii] [--res OUT.res]
//
// The source names the package list GUID and, per language, the strings in id order (ids count
// from 1). Each language becomes one string package: an empty language window, language-name
// id 1, one UCS-2 string block per string and the end block. An end package closes the list.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Bytes = std::vector<uint8_t>;

void Put8(Bytes& B, uint8_t V) {
  B.push_back(V);
}
void Put16(Bytes& B, uint16_t V) {
  B.push_back(static_cast<uint8_t>(V));
  B.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(Bytes& B, uint32_t V) {
  Put16(B, static_cast<uint16_t>(V));
  Put16(B, static_cast<uint16_t>(V >> 16));
}
void Set32(Bytes& B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; I++) {
    B[At + I] = static_cast<uint8_t>(V >> (8 * I));
  }
}
void Align4(Bytes& B) {
  while (B.size() % 4 != 0) {
    B.push_back(0);
  }
}

// UTF-8 to UCS-2: characters outside the basic multilingual plane have no UCS-2 form.
std::u16string ToUcs2(const std::string& Text) {
  std::u16string Out;
  for (size_t I = 0; I < Text.size();) {
    const auto C = static_cast<uint8_t>(Text[I]);
    uint32_t Code;
    size_t Extra;
    if (C < 0x80) {
      Code = C;
      Extra = 0;
    } else if ((C & 0xE0) == 0xC0) {
      Code = C & 0x1F;
      Extra = 1;
    } else if ((C & 0xF0) == 0xE0) {
      Code = C & 0x0F;
      Extra = 2;
    } else {
      throw std::runtime_error("a character outside UCS-2 in \"" + Text + "\"");
    }
    if (I + Extra >= Text.size() && Extra != 0) {
      throw std::runtime_error("truncated UTF-8 in \"" + Text + "\"");
    }
    for (size_t K = 1; K <= Extra; K++) {
      const auto Next = static_cast<uint8_t>(Text[I + K]);
      if ((Next & 0xC0) != 0x80) {
        throw std::runtime_error("bad UTF-8 in \"" + Text + "\"");
      }
      Code = (Code << 6) | (Next & 0x3F);
    }
    if (Code >= 0xD800 && Code <= 0xDFFF) {
      throw std::runtime_error("a surrogate in \"" + Text + "\"");
    }
    Out.push_back(static_cast<char16_t>(Code));
    I += Extra + 1;
  }
  return Out;
}

void PutGuid(Bytes& B, const std::string& Text) {
  unsigned A, Bw, Cw, D[8];
  if (std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &A, &Bw, &Cw, &D[0], &D[1],
                  &D[2], &D[3], &D[4], &D[5], &D[6], &D[7]) != 11 ||
      Text.size() != 36) {
    throw std::runtime_error("bad GUID " + Text);
  }
  Put32(B, A);
  Put16(B, static_cast<uint16_t>(Bw));
  Put16(B, static_cast<uint16_t>(Cw));
  for (unsigned V : D) {
    Put8(B, static_cast<uint8_t>(V));
  }
}

Bytes StringPackage(const nlohmann::json& Package) {
  const std::string Language = Package.at("language").get<std::string>();
  Bytes P;
  Put32(P, 0); // length and type, set below
  const uint32_t HdrSize = 46 + static_cast<uint32_t>(Language.size()) + 1;
  Put32(P, HdrSize);
  Put32(P, HdrSize);
  for (int I = 0; I < 16; I++) {
    Put16(P, 0); // language window
  }
  Put16(P, 1); // the language's name is string 1
  for (char C : Language) {
    Put8(P, static_cast<uint8_t>(C));
  }
  Put8(P, 0);
  for (const auto& S : Package.at("strings")) {
    Put8(P, 0x14); // one UCS-2 string
    for (char16_t C : ToUcs2(S.get<std::string>())) {
      Put16(P, C);
    }
    Put16(P, 0);
  }
  Put8(P, 0x00); // end of the string blocks
  if (P.size() >= (1U << 24)) {
    throw std::runtime_error("string package " + Language + " exceeds 16 MiB");
  }
  Set32(P, 0, static_cast<uint32_t>(P.size()) | (0x04U << 24));
  return P;
}

Bytes PackageList(const nlohmann::json& Source) {
  Bytes L;
  PutGuid(L, Source.at("package_list_guid").get<std::string>());
  Put32(L, 0);
  for (const auto& Package : Source.at("packages")) {
    const Bytes P = StringPackage(Package);
    L.insert(L.end(), P.begin(), P.end());
  }
  Put32(L, 4U | (0xDFU << 24)); // end package
  Set32(L, 16, static_cast<uint32_t>(L.size()));
  return L;
}

// A Win32 resource file: the empty entry every such file starts with, then one resource of the
// named type "HII", integer name 1, language neutral.
Bytes ResourceFile(const Bytes& Data) {
  Bytes R;
  auto Entry = [&R](const Bytes& Body, bool Named) {
    Bytes Header;
    if (Named) {
      for (char16_t C : std::u16string(u"HII")) {
        Put16(Header, C);
      }
      Put16(Header, 0);
      Put16(Header, 0xFFFF);
      Put16(Header, 1);
    } else {
      Put16(Header, 0xFFFF);
      Put16(Header, 0);
      Put16(Header, 0xFFFF);
      Put16(Header, 0);
    }
    Align4(Header);
    Put32(Header, 0);                  // data version
    Put16(Header, Named ? 0x0030 : 0); // memory flags: moveable, pure
    Put16(Header, 0);                  // language
    Put32(Header, 0);                  // version
    Put32(Header, 0);                  // characteristics
    Put32(R, static_cast<uint32_t>(Body.size()));
    Put32(R, static_cast<uint32_t>(Header.size() + 8));
    R.insert(R.end(), Header.begin(), Header.end());
    R.insert(R.end(), Body.begin(), Body.end());
    Align4(R);
  };
  Entry({}, false);
  Entry(Data, true);
  return R;
}

void Write(const std::string& Path, const Bytes& B) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
  if (!Out) {
    throw std::runtime_error("cannot write " + Path);
  }
}

} // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      throw std::runtime_error("usage: hii_compiler SOURCE.json [--list OUT.hii] [--res OUT.res]");
    }
    std::ifstream In(argv[1]);
    if (!In) {
      throw std::runtime_error(std::string("cannot read ") + argv[1]);
    }
    const Bytes List = PackageList(nlohmann::json::parse(In));
    for (int I = 2; I + 1 < argc; I += 2) {
      const std::string Option = argv[I];
      if (Option == "--list") {
        Write(argv[I + 1], List);
      } else if (Option == "--res") {
        Write(argv[I + 1], ResourceFile(List));
      } else {
        throw std::runtime_error("unknown option " + Option);
      }
    }
    return 0;
  } catch (const std::exception& E) {
    std::cerr << "hii_compiler: " << E.what() << "\n";
    return 1;
  }
}
