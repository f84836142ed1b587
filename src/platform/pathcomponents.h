// A path's components, for the shared part and for both host parts (standard
// types only, so that a host file that includes its system's headers may
// include it too).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cardlark {

// The names between separators (any character of `separators`); doubled and
// trailing separators give no empty names.
inline std::vector<std::string> PathComponents(const std::string& path,
                                               std::string_view separators) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char c : path) {
    if (separators.find(c) != std::string_view::npos) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

}  // namespace cardlark
