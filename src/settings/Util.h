// Process-wide helpers: the version information of the running executable and
// the escaping of text for XML.
#pragma once

#include "settings/VersInfo.h"

#include <string>

// The TVersionInfo of the running executable, created by InitVersionInfo at
// start-up and never destroyed; null before.
extern TVersionInfo *VersionInfo;

// Creates VersionInfo (once; later calls keep the first). Called by the
// start-up routine after the platform layer is ready and before the settings
// are loaded; an error reading the version resource goes to the caller.
void InitVersionInfo();

// The "FileVersion" string of the running executable. Needs InitVersionInfo.
std::string GetFileVersion();

// Text with & < > " ' replaced by their entities, safe as XML character data
// or attribute value.
std::string XMLEscape(const std::string &Text);
