// The program's resources as data: dialog templates, the string table and
// icons. The resource folder (src/res) defines them and installs them once at
// start-up; dialogs find their template by id when DoModal creates them.
//
// A template reads like a resource script: each control with its window class
// ("Button", "Static", "Edit", "ComboBox", "SysListView32",
// "msctls_progress32"), text, position and size in dialog units, and styles.
// The controls' order is the template order, which is also the tab order.
#pragma once

#include <cstddef>
#include <string>

#include "framework/core/stringtable.h"
#include "framework/winuser.h"

struct DialogItemTemplate {
  int id;                 // -1 (IDC_STATIC) for controls the code never addresses
  const char* className;  // "Button", "Static", "Edit", "ComboBox", "SysListView32", ...
  const char* text;       // caption; for an SS_ICON static the icon resource id in decimal
  short x, y, cx, cy;     // dialog units
  DWORD style;            // WS_VISIBLE, WS_DISABLED, WS_TABSTOP, kind bits (BS_*, SS_*, ...)
  DWORD exStyle;
};

struct DialogTemplate {
  UINT id;
  const char* caption;
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;  // dialog units
  const char* fontName;
  WORD pointSize;
  const DialogItemTemplate* items;
  std::size_t itemCount;
};

constexpr int IDC_STATIC = -1;

// One size of an icon as a PNG file's bytes.
struct IconImage {
  int size;  // pixels, width and height
  const unsigned char* png;
  std::size_t length;
};

// An icon: an XPM image (the rows of its text form) and, where the icon has
// them, PNG images of several sizes that windows prefer.
struct IconResource {
  UINT id;
  const char* const* xpm;
  std::size_t xpmLines;
  const IconImage* images = nullptr;
  std::size_t imageCount = 0;
};

// The version the build stamps into the program ("3, 0, 0, 0").
struct VersionResource {
  WORD major, minor, patch, build;
};

namespace cardlark {

// Registers resources; a later registration of the same id replaces the earlier
// one. The data must outlive the program (static tables). The string table's
// AddString and FindString are in framework/core/stringtable.h.
void AddDialogTemplate(const DialogTemplate& t);
void AddIcon(const IconResource& icon);

// Null when no template of that id is installed.
const DialogTemplate* FindDialogTemplate(UINT id);
// Null when no icon of that id is installed.
const IconResource* FindIcon(UINT id);

}  // namespace cardlark

// Icon handles are the installed IconResource records; null when absent.
HICON LoadIconResource(UINT id);
const IconResource* IconFromHandle(HICON icon);
