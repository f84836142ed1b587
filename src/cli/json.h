// JSON output of cardlark-cli: one object per run, on one line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace cardlark::cli {

// The object as one line. Bytes that are no UTF-8 (a path in another
// encoding) become U+FFFD instead of ending the run.
inline std::string DumpJson(const nlohmann::ordered_json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace cardlark::cli
