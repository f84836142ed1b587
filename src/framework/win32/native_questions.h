// The system's common dialogs for the native layer: Save As (or Open) and
// the folder browser. Bridge types only.
#pragma once

#include <optional>
#include <string>

#include "framework/win32/native_layer.h"

namespace cardlark::win32 {

std::optional<std::string> AskForFile(const FileQuestion& question);
std::optional<std::string> AskForFolder(NativeWindow owner, const std::string& title,
                                        const FolderBrowserHooks& hooks);

}  // namespace cardlark::win32
