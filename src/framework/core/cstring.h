// CString: the program's string, a thin layer over std::string with the
// operations the dialogs and the engine use.
#pragma once

#include <cstdarg>
#include <string>

class CString {
 public:
  CString() = default;
  CString(const char* s) : s_(s ? s : "") {}  // NOLINT: implicit, as the framework's
  CString(const std::string& s) : s_(s) {}    // NOLINT
  CString(const char* s, int n) : s_(s, static_cast<std::size_t>(n)) {}

  // The string table's entry `id` (resources.h). FALSE, leaving the string
  // empty, when the table has none.
  int LoadString(unsigned int id);

  // printf-style formatting into this string. Pass a CString argument as
  // .GetString() (or (LPCSTR)): a class object cannot travel through "...".
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* fmt, va_list args);

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  char GetAt(int i) const { return s_.at(static_cast<std::size_t>(i)); }
  char operator[](int i) const { return GetAt(i); }
  operator const char*() const { return s_.c_str(); }  // NOLINT: as LPCTSTR
  const char* GetString() const { return s_.c_str(); }
  const std::string& str() const { return s_; }

  CString Left(int n) const;
  CString Mid(int first) const;
  CString Mid(int first, int n) const;
  CString Right(int n) const;
  int Find(char c, int start = 0) const;
  int ReverseFind(char c) const;
  int Compare(const char* other) const;
  int CompareNoCase(const char* other) const;

  CString& operator=(const char* s) {
    s_ = s ? s : "";
    return *this;
  }
  CString& operator+=(const char* s) {
    s_ += s ? s : "";
    return *this;
  }
  CString& operator+=(char c) {
    s_ += c;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const char* b) { return CString(a.s_ + (b ? b : "")); }
  friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.s_); }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const char* b) { return a.s_ == (b ? b : ""); }
  friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
  friend bool operator!=(const CString& a, const char* b) { return a.s_ != (b ? b : ""); }

 private:
  std::string s_;
};
