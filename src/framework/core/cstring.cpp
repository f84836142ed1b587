/*
 * Formats, cuts, searches and compares text held in one std::string. Positions and counts come in
 * as int and are checked before they become unsigned, so odd values give an empty or shortened
 * result, and a search that finds nothing gives -1. Format only wraps FormatV.
 */
#include "framework/core/cstring.h"

#include <cstdio>
#include <vector>

#include "framework/core/stringtable.h"
#include "platform/paths.h"

void CString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args);
  va_end(args);
}

void CString::FormatV(const char* fmt, va_list args) {
  // Most texts (a list row's date, a count, a message line) fit a small
  // buffer on the stack: one formatting pass, no allocation. Longer ones are
  // measured there and formatted again at their length.
  char small[256];
  // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
  // second pass.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
    return;
  }
  // vsnprintf returns the full length without the terminator: 255 characters fit here, 256 need
  // the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    s_.assign(small, static_cast<std::size_t>(n));
    return;
  }
  std::vector<char> buf(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), fmt, args);
  s_.assign(buf.data(), static_cast<std::size_t>(n));
}

CString CString::Left(int n) const {
  if (n <= 0) return CString();
  return CString(s_.substr(0, static_cast<std::size_t>(n)));
}

CString CString::Mid(int first) const {
  if (first < 0) first = 0;
  if (static_cast<std::size_t>(first) >= s_.size()) return CString();
  // substr throws when the start lies beyond the end, hence the check above.
  return CString(s_.substr(static_cast<std::size_t>(first)));
}

CString CString::Mid(int first, int n) const {
  if (first < 0) first = 0;
  if (n <= 0 || static_cast<std::size_t>(first) >= s_.size()) return CString();
  return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(n)));
}

CString CString::Right(int n) const {
  if (n <= 0) return CString();
  // Without this test the subtraction below would wrap round for a large n.
  if (static_cast<std::size_t>(n) >= s_.size()) return *this;
  return CString(s_.substr(s_.size() - static_cast<std::size_t>(n)));
}

int CString::Find(char c, int start) const {
  if (start < 0) start = 0;
  const auto pos = s_.find(c, static_cast<std::size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char c) const {
  const auto pos = s_.rfind(c);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Compare(const char* other) const { return s_.compare(other ? other : ""); }

int CString::CompareNoCase(const char* other) const {
  // Qualified, because the plain name would find this member instead.
  return cardlark::CompareNoCase(s_, other ? other : "");
}

int CString::LoadString(unsigned int id) {
  const char* text = cardlark::FindString(id);
  s_ = text ? text : "";
  return text != nullptr ? 1 : 0;
}
