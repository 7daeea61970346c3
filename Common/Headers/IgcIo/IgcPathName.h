#pragma once
// The engine's path string: an owned copy of a path, or no text at all, with
// the operations the file layer needs. '/' is the separator; names compare
// exactly (file systems here tell case apart).

#include <cstddef>

#include "Igc/IgcString.h"

class IgcPathName {
 public:
  // The longest full path that setFull stores (PATH_MAX less the terminator);
  // a longer one leaves the name as given, and the system calls on it then
  // fail with their file-name-too-long error.
  static constexpr std::size_t kMaxPath = 4095;

  IgcPathName() noexcept = default;
  // A copy of text (null: no text).
  explicit IgcPathName(const char* text) { set(text); }
  IgcPathName(const IgcPathName& other) { set(other.text_); }
  IgcPathName(IgcPathName&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  IgcPathName& operator=(const IgcPathName& other);
  IgcPathName& operator=(IgcPathName&& other) noexcept;
  ~IgcPathName() { delete[] text_; }

  // The text, null when there is none.
  const char* text() const noexcept { return text_; }
  // No text, or an empty one.
  bool isEmpty() const noexcept { return !text_ || !*text_; }

  // Stores a copy of text (null clears); returns the new text.
  const char* set(const char* text);
  // The full path of name (the current folder joined with a relative name,
  // "." and ".." collapsed, links not resolved). A null or empty name, or one
  // whose full path cannot be made, clears; a full path longer than kMaxPath
  // stores the name unchanged. Returns the new text.
  const char* setFull(const char* name);
  // setFull of dir/name: a '/' goes between them unless dir ends with one. A
  // null name clears; a dir without text gives setFull of the name.
  const char* join(const IgcPathName& dir, const char* name);

  // The text up to and including its last '/', made full (a text ending in
  // '/' stays whole); empty for a text without '/' or without text.
  IgcPathName parent() const;
  // The part after the last '/' (the whole text when it has none); null when
  // there is no text.
  const char* fileName() const noexcept;
  // The file name without its suffix: the suffix starts at the last dot
  // among the file name's last n + 1 characters, never at its first
  // character. Without such a dot, the whole file name.
  IgcString baseName(int n) const;
  // The characters after that dot; null when there is no such dot or the
  // file name ends with it.
  IgcString suffix(int n) const;

  // The text is not empty and names something on disk (links followed).
  bool exists() const noexcept;
  // The text names a directory.
  bool isDirectory() const noexcept;
  // The file name starts with a dot (this platform's hidden files).
  bool isHidden() const noexcept;

  // Exact comparison; two paths without text are equal.
  friend bool operator==(const IgcPathName& a, const IgcPathName& b) noexcept;

 private:
  // The position of the suffix dot in the file name, or -1.
  static long suffixDot(const char* file, int n) noexcept;

  char* text_ = nullptr;  // from IgcStrDup
};
