// Version information of a file: the version resource that the build puts
// into every binary of this program (an ELF section of its own, see
// VersionResourceLayout.h), read from any file by its path. The calls behave
// like their Windows namesakes.
#pragma once

#include "platform/WinTypes.h"

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812; // no sections at all
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813; // no version section

// The fixed part of a version resource.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;        // 0xFEEF04BD
  DWORD dwStrucVersion;     // 0x00010000
  DWORD dwFileVersionMS;    // file version, parts 1 and 2
  DWORD dwFileVersionLS;    // file version, parts 3 and 4
  DWORD dwProductVersionMS; // product version, parts 1 and 2
  DWORD dwProductVersionLS; // product version, parts 3 and 4
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType; // 1 application, 2 shared library
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// The size in bytes of the version information of FileName, and *Handle = 0.
// 0 with the last error set when the file cannot be read (2, 3, 5), is not an
// ELF file this layer reads (193), or carries no version resource (1812, 1813).
DWORD GetFileVersionInfoSize(const char *FileName, DWORD *Handle);

// Copies the version information of FileName into Data (Len bytes). A buffer
// smaller than the information gets its first Len bytes, marked as that long,
// so that the queries stay inside it. Handle is ignored. False with the last
// error set when the file has no version information or Len cannot hold even
// the header (122).
BOOL GetFileVersionInfo(const char *FileName, DWORD Handle, DWORD Len, void *Data);

// Finds a value in a block from GetFileVersionInfo:
//   "\"                           the VS_FIXEDFILEINFO; Len is its size
//   "\VarFileInfo\Translation"    the translation list, DWORDs with the language
//                                 in the low 16 bits and the code page in the
//                                 high 16 bits; Len in bytes
//   "\StringFileInfo\llllcccc\Key" the zero-terminated text of Key in the table
//                                 of language llll and code page cccc (hex);
//                                 Len counts its characters and the zero
// Names match in any letter case. *Buffer points into Block. False (with
// *Buffer null and *Len 0) when the value is not there or Block is damaged.
BOOL VerQueryValue(const void *Block, const char *SubBlock, void **Buffer, UINT *Len);
