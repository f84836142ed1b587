/*
 * Keeps the texts in one map from id to pointer; the characters themselves are not copied.
 */
#include "framework/core/stringtable.h"

#include <map>

namespace cardlark {
namespace {

std::map<UINT, const char*>& Strings() {
  // Built at the first call, so it exists however early AddString runs.
  static std::map<UINT, const char*> strings;
  return strings;
}

}  // namespace

void AddString(UINT id, const char* text) { Strings()[id] = text; }

const char* FindString(UINT id) {
  auto it = Strings().find(id);
  return it == Strings().end() ? nullptr : it->second;
}

}  // namespace cardlark
