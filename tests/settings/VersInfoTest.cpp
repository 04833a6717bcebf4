#include "settings/VersInfo.h"

#include "platform/VersionResourceLayout.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

// A control that publishes the string properties it is given.
class TTestControl : public TControl {
public:
  TTestControl(TComponent *AOwner, std::initializer_list<const char *> Properties)
      : TControl(AOwner) {
    for (const char *Name : Properties)
      Values[Name] = "untouched";
  }
  bool HasStringProperty(std::string_view Name) const override {
    return Values.count(std::string(Name)) != 0;
  }
  void SetStringProperty(std::string_view Name, const std::string &Value) override {
    auto It = Values.find(std::string(Name));
    if (It != Values.end())
      It->second = Value;
  }
  std::map<std::string, std::string> Values;
};

const std::pair<const char *, std::string> Expected[8] = {
    {"CompanyName", "Tamsorin"},
    {"FileDescription", "Brisvane settings tests"},
    {"FileVersion", BRV_PROJECT_VERSION},
    {"InternalName", "settings_tests"},
    {"LegalCopyRight", "Copyright (C) Tamsorin"},
    {"OriginalFileName", "settings_tests"},
    {"ProductName", "Brisvane"},
    {"ProductVersion", BRV_PROJECT_VERSION},
};

TEST(VersionInfo, ReadsTheStringsOfTheRunningExecutable) {
  TVersionInfo Info(nullptr);
  for (int Index = 1; Index <= 8; ++Index) {
    const auto &[Key, Value] = Expected[Index - 1];
    EXPECT_STREQ(VersionKeys[Index - 1], Key);
    EXPECT_EQ(Info.GetVersionStringByIndex(Index), Value) << Key;
    EXPECT_EQ(Info.GetVersionString(Key), Value) << Key;
  }
  EXPECT_EQ(Info.GetVersionString("productname"), "Brisvane");
  EXPECT_EQ(Info.GetVersionString("Comments"), "");
  EXPECT_EQ(Info.GetVersionString(""), "");
}

TEST(VersionInfo, IndexOutsideOneToEightIsARangeError) {
  TVersionInfo Info(nullptr);
  TTestControl Label(nullptr, {"Caption"});
  for (int Index : {0, 9, -1, 1000}) {
    EXPECT_THROW(Info.GetVersionStringByIndex(Index), ERangeError) << Index;
    EXPECT_THROW(Info.GetCtl(Index), ERangeError) << Index;
    EXPECT_THROW(Info.SetCtl(Index, &Label), ERangeError) << Index;
  }
  EXPECT_EQ(Label.Values["Caption"], "untouched");
}

// A link shows its string at once: in "Caption" when the control has one,
// else in "Text", else nowhere.
TEST(VersionInfo, SettingALinkShowsTheStringAtOnce) {
  TComponent Form(nullptr);
  auto *Info = new TVersionInfo(&Form);
  auto *Label = new TTestControl(&Form, {"Caption"});
  auto *Edit = new TTestControl(&Form, {"Text"});
  auto *Both = new TTestControl(&Form, {"Caption", "Text"});
  auto *Neither = new TTestControl(&Form, {"Hint"});

  Info->CtlCompanyName(Label);
  EXPECT_EQ(Label->Values["Caption"], "Tamsorin");
  Info->CtlFileVersion(Edit);
  EXPECT_EQ(Edit->Values["Text"], BRV_PROJECT_VERSION);
  Info->CtlProductName(Both);
  EXPECT_EQ(Both->Values["Caption"], "Brisvane");
  EXPECT_EQ(Both->Values["Text"], "untouched");
  Info->CtlInternalName(Neither);
  EXPECT_EQ(Neither->Values["Hint"], "untouched");

  EXPECT_EQ(Info->CtlCompanyName(), Label);
  EXPECT_EQ(Info->GetCtl(3), Edit);
  EXPECT_EQ(Info->CtlProductVersion(), nullptr);
}

TEST(VersionInfo, RemovedControlLosesEveryLinkToIt) {
  TComponent Form(nullptr);
  auto *Info = new TVersionInfo(&Form);
  auto *Shared = new TTestControl(&Form, {"Caption"});
  auto *Kept = new TTestControl(&Form, {"Caption"});
  TTestControl *Unowned = new TTestControl(nullptr, {"Text"});

  Info->CtlFileVersion(Shared);
  Info->CtlProductVersion(Shared);
  Info->CtlCompanyName(Kept);
  Info->CtlProductName(Unowned);
  EXPECT_EQ(Shared->Values["Caption"], BRV_PROJECT_VERSION);

  delete Shared;
  EXPECT_EQ(Info->CtlFileVersion(), nullptr);
  EXPECT_EQ(Info->CtlProductVersion(), nullptr);
  EXPECT_EQ(Info->CtlCompanyName(), Kept);

  // A control of no common owner is forgotten all the same.
  delete Unowned;
  EXPECT_EQ(Info->CtlProductName(), nullptr);
  Info->UpdateControls(); // touches only what is left
  EXPECT_EQ(Kept->Values["Caption"], "Tamsorin");
}

// A copy of this test binary whose version section holds Block instead (same
// size, so that the section can be replaced in place).
std::string BinaryWithBlock(const TTempDir &Dir, std::vector<unsigned char> Block) {
  std::string Blob = Dir.File("block"), Copy = Dir.File("binary");
  std::string Original = "/proc/" + std::to_string(::getpid()) + "/exe";
  std::string Dump = "objcopy --dump-section .brv_version=" + Blob + " " + Original + " " + Copy;
  EXPECT_EQ(std::system(Dump.c_str()), 0);
  std::ifstream In(Blob, std::ios::binary | std::ios::ate);
  auto Size = static_cast<std::size_t>(In.tellg());
  EXPECT_LE(Block.size(), Size);
  Block.resize(Size, 0);
  std::ofstream(Blob, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(Block.data()), static_cast<std::streamsize>(Size));
  std::string Update = "objcopy --update-section .brv_version=" + Blob + " " + Copy;
  EXPECT_EQ(std::system(Update.c_str()), 0);
  return Copy;
}

constexpr VersionLayout::TContent<2> HighCodePage{
    {2, 3, 4, 5},
    {2, 3, 4, 5},
    1,
    0xFDE90409,
    {{{"CompanyName", "Wide"}, {"FileVersion", "2.3.4.5"}}}};
constexpr VersionLayout::TContent<2> LatinTable{
    {2, 3, 4, 5},
    {2, 3, 4, 5},
    1,
    0x04E40409,
    {{{"CompanyName", "Latin"}, {"FileVersion", "2.3.4.5"}}}};

template <const auto &Content> std::vector<unsigned char> Bytes() {
  constexpr auto Built = VersionLayout::Build<VersionLayout::SizeOf(Content)>(Content);
  return std::vector<unsigned char>(Built.begin(), Built.end());
}

// A code page of 8000 hex or above makes the translation entry negative as a
// signed number; its table is read all the same.
TEST(VersionInfo, HighCodePageTableIsRead) {
  TTempDir Dir;
  TVersionInfo Info(nullptr);
  Info.LoadVersionInfo(BinaryWithBlock(Dir, Bytes<HighCodePage>()));
  EXPECT_EQ(Info.GetVersionString("CompanyName"), "Wide");
  EXPECT_EQ(Info.GetVersionStringByIndex(3), "2.3.4.5");
}

// Without a translation list the strings come from the table 040904E4.
TEST(VersionInfo, NoTranslationListReadsTheDefaultTable) {
  std::vector<unsigned char> Block = Bytes<LatinTable>();
  // Take the one translation out: count 0, the records move up by 4 bytes.
  const std::size_t ListAt = VersionLayout::TranslationsOffset;
  Block.erase(Block.begin() + ListAt, Block.begin() + ListAt + 4);
  Block[8] = 0;
  Block[4] = static_cast<unsigned char>(Block.size());
  Block[5] = static_cast<unsigned char>(Block.size() >> 8);

  TTempDir Dir;
  TVersionInfo Info(nullptr);
  Info.LoadVersionInfo(BinaryWithBlock(Dir, Block));
  EXPECT_EQ(Info.GetVersionString("CompanyName"), "Latin");
}

// A file without a version resource: every string empty, the linked
// controls left as they were.
TEST(VersionInfo, FileWithoutResourceGivesEmptyStrings) {
  TTempDir Dir;
  std::ofstream(Dir.File("plain.txt")) << "no version here";
  TComponent Form(nullptr);
  auto *Info = new TVersionInfo(&Form);
  auto *Label = new TTestControl(&Form, {"Caption"});
  Info->CtlCompanyName(Label);

  for (const std::string &File : {Dir.File("plain.txt"), Dir.File("missing")}) {
    Info->LoadVersionInfo(File);
    for (int Index = 1; Index <= 8; ++Index)
      EXPECT_EQ(Info->GetVersionStringByIndex(Index), "") << File << " " << Index;
    EXPECT_EQ(Label->Values["Caption"], "Tamsorin");
  }
}

} // namespace
