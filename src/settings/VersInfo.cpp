/*
 * Loads a file's version resource into a byte buffer, picks the translation whose string table is
 * read, and copies eight standard strings into controls linked by index 1 to 8. LoadVersionInfo
 * fills the buffer and the translation, then refreshes the controls. SetCtl links a control and
 * refreshes them too. Notification drops a link when its control is removed.
 */
#include "settings/VersInfo.h"

#include "platform/Paths.h"
#include "platform/VersionResource.h"

#include <cstring>
#include <fmt/format.h>
#include <stdexcept>

const std::array<const char *, 8> VersionKeys = {
    "CompanyName",    "FileDescription",  "FileVersion", "InternalName",
    "LegalCopyRight", "OriginalFileName", "ProductName", "ProductVersion"};

namespace {
// Each accessor that takes an Index runs this before subtracting 1, so FCtl and VersionKeys are
// indexed only from 0 to 7.
void CheckIndex(int Index) {
  if (Index < 1 || Index > 8)
    throw ERangeError();
}
} // namespace

TVersionInfo::TVersionInfo(TComponent *AOwner) : TComponent(AOwner) {
  LoadVersionInfo("");
}

TVersionInfo::~TVersionInfo() = default;

void TVersionInfo::LoadVersionInfo(const std::string &FileName) {
  // Cleared before any early return, so a file without a resource keeps none of the previous
  // file's strings.
  FVersionData.clear();
  FFirstTranslation = 0;
  const std::string File = FileName.empty() ? ExeFileName() : FileName;

  DWORD Handle = 0;
  DWORD Size = GetFileVersionInfoSize(File.c_str(), &Handle);
  if (Size == 0)
    return;
  std::vector<BYTE> Data(Size);
  if (!GetFileVersionInfo(File.c_str(), Handle, Size, Data.data()))
    throw std::runtime_error("Cannot retrieve Version Information for " + File);
  // Stored only once the copy has succeeded; if it throws, the buffer stays empty.
  FVersionData = std::move(Data);

  // Without a translation list the strings are looked for in the table of the
  // default translation.
  void *List = nullptr;
  UINT Len = 0;
  if (VerQueryValue(FVersionData.data(), "\\VarFileInfo\\Translation", &List, &Len) && Len >= 4)
    std::memcpy(&FFirstTranslation, List, 4);
  else
    FFirstTranslation = (FDefaultTranslation & 0xFFFF) << 16 | FDefaultTranslation >> 16;
  UpdateControls();
}

std::string TVersionInfo::GetVersionString(const std::string &Key) const {
  if (FVersionData.empty())
    return "";
  // The entry is read as unsigned, so a code page of 8000 hex or above names
  // its table like any other.
  std::string Path = fmt::format("\\StringFileInfo\\{:04X}{:04X}\\{}", FFirstTranslation & 0xFFFF,
                                 FFirstTranslation >> 16, Key);
  void *Value = nullptr;
  UINT Len = 0;
  if (!VerQueryValue(FVersionData.data(), Path.c_str(), &Value, &Len) || Len == 0)
    return "";
  // strnlen ends the string at its terminator and never reads past the Len characters reported.
  return std::string(static_cast<const char *>(Value),
                     strnlen(static_cast<const char *>(Value), Len));
}

std::string TVersionInfo::GetVersionStringByIndex(int Index) const {
  CheckIndex(Index);
  return GetVersionString(VersionKeys[Index - 1]);
}

TControl *TVersionInfo::GetCtl(int Index) const {
  CheckIndex(Index);
  return FCtl[Index - 1];
}

void TVersionInfo::SetCtl(int Index, TControl *Value) {
  CheckIndex(Index);
  FCtl[Index - 1] = Value;
  // The control may belong to another owner; its removal must reach us all
  // the same, or the link would outlive it.
  if (Value != nullptr)
    Value->FreeNotification(this);
  UpdateControls();
}

void TVersionInfo::UpdateControls() {
  for (int Index = 1; Index <= 8; ++Index) {
    TControl *Ctl = FCtl[Index - 1];
    if (Ctl == nullptr)
      continue;
    if (Ctl->HasStringProperty("Caption"))
      Ctl->SetStringProperty("Caption", GetVersionStringByIndex(Index));
    else if (Ctl->HasStringProperty("Text"))
      Ctl->SetStringProperty("Text", GetVersionStringByIndex(Index));
  }
}

// Clears every slot holding the removed control, since one control may fill several slots; the
// other controls are not refreshed.
void TVersionInfo::Notification(TComponent *AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove)
    return;
  for (TControl *&Ctl : FCtl)
    if (Ctl == AComponent)
      Ctl = nullptr;
}
