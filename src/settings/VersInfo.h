// TVersionInfo: the standard strings of a file's version resource (by
// default the running executable's), and links that show them in controls.
#pragma once

#include "platform/WinTypes.h"
#include "settings/Controls.h"

#include <array>
#include <string>
#include <vector>

// The eight standard string names, by index 1 to 8.
extern const std::array<const char *, 8> VersionKeys;

class TVersionInfo : public TComponent {
public:
  // Reads the version resource of the running executable. Raises
  // "Cannot retrieve Version Information for " + the file name when the
  // resource is announced but cannot be copied.
  explicit TVersionInfo(TComponent *AOwner);
  ~TVersionInfo() override;

  // Reads the version resource of FileName (the running executable when
  // empty) in place of the one held, then updates the linked controls. A file
  // without a resource leaves every string empty and the controls as they are.
  void LoadVersionInfo(const std::string &FileName);

  // The string Key of the first translation; empty when there is none.
  std::string GetVersionString(const std::string &Key) const;
  // GetVersionString of VersionKeys[Index]; Index outside 1 to 8 raises
  // ERangeError.
  std::string GetVersionStringByIndex(int Index) const;

  // The control links, index 1 to 8 as in VersionKeys. Setting one shows the
  // string in the control at once.
  TControl *GetCtl(int Index) const;
  void SetCtl(int Index, TControl *Value);

  TControl *CtlCompanyName() const { return GetCtl(1); }
  void CtlCompanyName(TControl *Value) { SetCtl(1, Value); }
  TControl *CtlFileDescription() const { return GetCtl(2); }
  void CtlFileDescription(TControl *Value) { SetCtl(2, Value); }
  TControl *CtlFileVersion() const { return GetCtl(3); }
  void CtlFileVersion(TControl *Value) { SetCtl(3, Value); }
  TControl *CtlInternalName() const { return GetCtl(4); }
  void CtlInternalName(TControl *Value) { SetCtl(4, Value); }
  TControl *CtlLegalCopyRight() const { return GetCtl(5); }
  void CtlLegalCopyRight(TControl *Value) { SetCtl(5, Value); }
  TControl *CtlOriginalFileName() const { return GetCtl(6); }
  void CtlOriginalFileName(TControl *Value) { SetCtl(6, Value); }
  TControl *CtlProductName() const { return GetCtl(7); }
  void CtlProductName(TControl *Value) { SetCtl(7, Value); }
  TControl *CtlProductVersion() const { return GetCtl(8); }
  void CtlProductVersion(TControl *Value) { SetCtl(8, Value); }

  // Puts the string of its key into every linked control: its "Caption" when
  // it has one, else its "Text", else nothing.
  void UpdateControls();

protected:
  // The removal of a linked control clears every link to it.
  void Notification(TComponent *AComponent, TOperation Operation) override;

private:
  // Language 0409 in the high and code page 04E4 in the low 16 bits: the
  // table that a resource without a translation list is read from.
  DWORD FDefaultTranslation = 0x040904E4;
  std::vector<BYTE> FVersionData; // the whole resource; empty when none
  // The translation whose strings are read: language in the low, code page in
  // the high 16 bits, as the resource lists it.
  DWORD FFirstTranslation = 0;
  std::array<TControl *, 8> FCtl{}; // links 1 to 8 at 0 to 7
};
