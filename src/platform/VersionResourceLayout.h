// The byte layout of this program's version resource and its compile-time
// builder. The build generates one source per binary that builds the block
// from the project version into the section ".brv_version"; the version
// queries read it back. All numbers are 32-bit little-endian, every record
// starts on a 4-byte boundary:
//
//   header       "BRVV", total size, translation count N, string count M
//   fixed info   13 numbers: the fixed-file-info record
//   translations N numbers: language in the low 16 bits, code page in the high
//   strings      M records: translation, key size, value size (both counting
//                the terminating zero), key, value, padding to 4 bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace VersionLayout {

inline constexpr char SectionName[] = ".brv_version";
inline constexpr char Magic[4] = {'B', 'R', 'V', 'V'};
inline constexpr uint32_t HeaderSize = 16;
inline constexpr uint32_t FixedInfoOffset = HeaderSize;
inline constexpr uint32_t FixedInfoSize = 13 * 4;
inline constexpr uint32_t TranslationsOffset = FixedInfoOffset + FixedInfoSize;
inline constexpr uint32_t StringHeaderSize = 12;
// A resource larger than this is taken as damaged.
inline constexpr uint32_t MaxSize = 1 << 20;

inline constexpr uint32_t FixedSignature = 0xFEEF04BD;
inline constexpr uint32_t FixedStrucVersion = 0x00010000;
inline constexpr uint32_t FixedFlagsMask = 0x3F;
inline constexpr uint32_t FileTypeApp = 1;
inline constexpr uint32_t FileTypeDll = 2;

constexpr uint32_t Align4(uint32_t Size) {
  return (Size + 3u) & ~3u;
}

struct TString {
  std::string_view Key;
  std::string_view Value;
};

// What one binary carries: versions as four parts each, the file type, one
// translation and the strings of that translation.
template <std::size_t Count> struct TContent {
  uint16_t FileVersion[4];
  uint16_t ProductVersion[4];
  uint32_t FileType;
  uint32_t Translation;
  std::array<TString, Count> Strings;
};

template <std::size_t Count> constexpr uint32_t SizeOf(const TContent<Count> &Content) {
  uint32_t Size = TranslationsOffset + 4;
  for (const TString &S : Content.Strings)
    Size += StringHeaderSize + Align4(static_cast<uint32_t>(S.Key.size() + 1 + S.Value.size() + 1));
  return Size;
}

template <std::size_t Size, std::size_t Count>
constexpr std::array<unsigned char, Size> Build(const TContent<Count> &Content) {
  std::array<unsigned char, Size> Out{};
  std::size_t At = 0;
  auto Put = [&](uint32_t Value) {
    for (int I = 0; I < 4; ++I)
      Out[At++] = static_cast<unsigned char>(Value >> (8 * I));
  };
  auto PutText = [&](std::string_view Text) {
    for (char C : Text)
      Out[At++] = static_cast<unsigned char>(C);
    Out[At++] = 0;
  };
  auto High = [](const uint16_t *Parts) { return uint32_t(Parts[0]) << 16 | Parts[1]; };
  auto Low = [](const uint16_t *Parts) { return uint32_t(Parts[2]) << 16 | Parts[3]; };

  for (char C : Magic)
    Out[At++] = static_cast<unsigned char>(C);
  Put(static_cast<uint32_t>(Size));
  Put(1);
  Put(static_cast<uint32_t>(Count));

  Put(FixedSignature);
  Put(FixedStrucVersion);
  Put(High(Content.FileVersion));
  Put(Low(Content.FileVersion));
  Put(High(Content.ProductVersion));
  Put(Low(Content.ProductVersion));
  Put(FixedFlagsMask);
  Put(0); // flags
  Put(0); // operating system: unknown
  Put(Content.FileType);
  Put(0); // subtype
  Put(0); // date, high
  Put(0); // date, low

  Put(Content.Translation);
  for (const TString &S : Content.Strings) {
    Put(Content.Translation);
    Put(static_cast<uint32_t>(S.Key.size() + 1));
    Put(static_cast<uint32_t>(S.Value.size() + 1));
    std::size_t Start = At;
    PutText(S.Key);
    PutText(S.Value);
    At = Start + Align4(static_cast<uint32_t>(At - Start));
  }
  if (At != Size)
    throw "the size given to Build is not SizeOf the content";
  return Out;
}

} // namespace VersionLayout
