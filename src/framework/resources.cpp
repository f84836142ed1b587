/*
 * Keeps dialog templates and icons in two maps from id to the caller's own record, so lookups
 * return the registered address and an icon handle is that address cast.
 */
#include "framework/resources.h"

#include <map>

namespace cardlark {
namespace {

struct ResourceTables {
  std::map<UINT, const DialogTemplate*> dialogs;
  std::map<UINT, const IconResource*> icons;
};

// Built on first use, so registering from another file's static initialiser works too.
ResourceTables& Tables() {
  static ResourceTables tables;
  return tables;
}

}  // namespace

void AddDialogTemplate(const DialogTemplate& t) { Tables().dialogs[t.id] = &t; }
void AddIcon(const IconResource& icon) { Tables().icons[icon.id] = &icon; }

const DialogTemplate* FindDialogTemplate(UINT id) {
  // find adds no null entry for an unknown id, as operator[] would.
  auto it = Tables().dialogs.find(id);
  return it == Tables().dialogs.end() ? nullptr : it->second;
}

const IconResource* FindIcon(UINT id) {
  auto it = Tables().icons.find(id);
  return it == Tables().icons.end() ? nullptr : it->second;
}

}  // namespace cardlark

HICON LoadIconResource(UINT id) {
  // The handle is the resource record itself; nothing is allocated.
  return reinterpret_cast<HICON>(const_cast<IconResource*>(cardlark::FindIcon(id)));
}

const IconResource* IconFromHandle(HICON icon) {
  return reinterpret_cast<const IconResource*>(icon);
}
