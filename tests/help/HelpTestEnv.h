// What the help layer's tests share: the files the build made (the help
// control, the help file), a test folder of its own with the layer's system
// and Windows folders and registry file in it, message boxes caught instead
// of printed, and copies of a binary with a version of the test's choice.
#pragma once

#include "help/HelpLog.h"
#include "help/hh.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "support/PeerProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace helptest {

inline std::string ControlPath() {
  return BRV_HELP_CONTROL_PATH;
}
inline std::string HelpFilePath() {
  return BRV_HELP_FILE;
}

struct TBox {
  std::string Text, Caption;
  UINT Flags = 0;
};

// Copies the binary Source (which carries a version resource) to Target with
// the file version a.b.c.d in its fixed file information.
inline void CopyWithVersion(const std::string &Source, const std::string &Target, uint16_t A,
                            uint16_t B, uint16_t C, uint16_t D) {
  std::string Bytes = ReadWholeFile(Source);
  // The resource is the section ".brv_version"; the file version is the
  // third and fourth number of its fixed information after the 16-byte
  // header.
  ASSERT_GE(Bytes.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr Header;
  std::memcpy(&Header, Bytes.data(), sizeof Header);
  std::size_t Block = std::string::npos;
  auto SectionAt = [&](unsigned Index) {
    Elf64_Shdr Section;
    std::memcpy(&Section, Bytes.data() + Header.e_shoff + Index * Header.e_shentsize,
                sizeof Section);
    return Section;
  };
  const Elf64_Shdr Names = SectionAt(Header.e_shstrndx);
  for (unsigned I = 0; I < Header.e_shnum; ++I) {
    const Elf64_Shdr Section = SectionAt(I);
    if (std::strcmp(Bytes.data() + Names.sh_offset + Section.sh_name, ".brv_version") == 0)
      Block = Section.sh_offset;
  }
  ASSERT_NE(Block, std::string::npos) << Source;
  ASSERT_EQ(Bytes.compare(Block, 4, "BRVV"), 0) << Source;
  const uint32_t Ms = uint32_t{A} << 16 | B, Ls = uint32_t{C} << 16 | D;
  for (int I = 0; I < 4; ++I) {
    Bytes[Block + 24 + I] = static_cast<char>(Ms >> (8 * I));
    Bytes[Block + 28 + I] = static_cast<char>(Ls >> (8 * I));
  }
  std::ofstream(Target, std::ios::binary) << Bytes;
}

inline void WriteText(const std::string &Path, const std::string &Text, mode_t Mode = 0644) {
  std::ofstream(Path, std::ios::binary) << Text;
  chmod(Path.c_str(), Mode);
}

// A test with its own system folder, Windows folder, temporary folder and
// registry file; the help control unloaded before and after; boxes caught.
class HelpTest : public ::testing::Test {
protected:
  HelpTest() {
    std::filesystem::create_directories(SystemDir());
    std::filesystem::create_directories(WindowsDir());
    std::filesystem::create_directories(TempFolder());
    SetMessageBoxHook([this](const std::string &Text, const std::string &Caption, UINT Flags) {
      Boxes.push_back({Text, Caption, Flags});
      return IDOK;
    });
    UnloadHelpControl();
  }
  ~HelpTest() override {
    UnloadHelpControl();
    SetMessageBoxHook(nullptr);
  }

  std::string SystemDir() const { return Dir.File("system32"); }
  std::string WindowsDir() const { return Dir.File("windows"); }
  std::string TempFolder() const { return Dir.File("tmp"); }

  // Writes the help control's class entry with Value as its default value.
  static void SetClassEntry(const std::string &Value) {
    TRegistry Reg;
    Reg.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(Reg.OpenKey(HelpControlClassKey, true));
    Reg.WriteString("", Value);
  }

  TTempDir Dir;
  TScopedEnv Registry{"BRV_REGISTRY", Dir.File("registry.reg")};
  TScopedEnv System{"BRV_SYSTEM_DIR", Dir.File("system32")};
  TScopedEnv Windows{"BRV_WINDOWS_DIR", Dir.File("windows")};
  TScopedEnv Temp{"TMPDIR", Dir.File("tmp")};
  std::vector<TBox> Boxes;
};

} // namespace helptest
