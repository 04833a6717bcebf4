// Router definitions: how the router lookup reads the public address from a
// router model's status page. One process-wide list, RouterDefs, holds the
// built-in definitions and those that Routers.xml beside the executable adds.
// It is built once by InitRouters, in the main thread before any other thread
// starts, and only read afterwards (by every thread, without a lock).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct TRouterDef {
  int32_t UID = 0;                     // 0 = None, 16 = UPnP; unique in the list
  std::string SortString;              // key of the list order
  std::string Description;             // shown in the router list, stored as RouterType
  std::string DefaultURL;              // the model's status page
  bool UseFormsAuthentication = false; // form login before the status page
  std::string FAMethod;                // form-login method ("Post" or "Get")
  std::string FAURL;                   // form-login address
  std::string FAParameters;            // form-login parameters
  std::string PrecedingString;         // expression for the text before the address
  std::string FollowingString;         // expression for the text after the address
};

// The list's index error.
class EListError : public std::out_of_range {
public:
  using std::out_of_range::out_of_range;
};

class TRouterDefs {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

  // The definition at Index (from 0); raises EListError
  // "List index out of bounds (%d)" outside 0 .. Count - 1.
  const TRouterDef *GetRouter(int32_t Index) const;

  // The definition with that UID, or null.
  const TRouterDef *FindByUID(int32_t UID) const;
  // The definition whose Description equals Description under
  // CompareRouterText, or null.
  const TRouterDef *FindByDescription(std::string_view Description) const;

  // Appends Def and returns its position; returns -1 and drops Def when its
  // UID, or else its Description, is taken.
  int32_t AddRouter(std::unique_ptr<TRouterDef> Def);
  // Makes a definition of the ten values and adds it; a refusal is ignored.
  void AddBuiltIn(int32_t UID, std::string_view SortString, std::string_view Description,
                  std::string_view DefaultURL, std::string_view PrecedingString,
                  std::string_view FollowingString, bool UseFormsAuthentication,
                  std::string_view FAMethod, std::string_view FAURL, std::string_view FAParameters);

  // Adds the definitions of Routers.xml in the folder of the executable.
  void LoadFromFile();
  // Adds the definitions of the given file; does nothing when it does not
  // exist. Raises std::runtime_error "Reading routers from file failed:  ..."
  // when the file cannot be used; what was added before the error stays.
  void LoadFromFile(const std::string &FileName);

  // Puts the list in ascending CompareRouters order.
  void Sort();

private:
  std::vector<std::unique_ptr<TRouterDef>> FItems;
};

// The comparison of descriptions and sort keys: byte by byte, with only the
// ASCII letters a-z folded to capitals; the difference of the first differing
// pair of bytes, else the difference of the lengths.
int32_t CompareRouterText(std::string_view A, std::string_view B);
// The sort comparison: CompareRouterText of the two SortStrings.
int32_t CompareRouters(const TRouterDef *Item1, const TRouterDef *Item2);

// The path of Routers.xml: the folder of the executable and the file name;
// empty when the executable's path cannot be read.
std::string RoutersFileName();

// The start-up sequence on a given list: the built-in definitions, then the
// definitions of FileName, then the sort. An error of the file is logged at
// information level and start-up goes on with what was added before it.
void BuildRouterDefs(TRouterDefs &Defs, const std::string &FileName);

// The process-wide list. Never released, so that no thread can outlive it.
extern TRouterDefs &RouterDefs;

// Builds RouterDefs from the built-in definitions and Routers.xml beside the
// executable. Called once by the program's start-up, before the settings are
// loaded; a second call does nothing.
void InitRouters();
