/*
 * Owns one heap copy of a path, or null for no path, and takes it apart at '/' and '.'. set()
 * stores a copy as given, while setFull() resolves the name first; join() and parent() build their
 * text and hand it to setFull(). baseName() and suffix() both cut at the dot that suffixDot()
 * finds, so they agree for the same n.
 */
#include "IgcIo/IgcPathName.h"

#include <cstring>
#include <string>

#include "Platform/PlatFile.h"

IgcPathName& IgcPathName::operator=(const IgcPathName& other) {
  if (this != &other) set(other.text_);
  return *this;
}

IgcPathName& IgcPathName::operator=(IgcPathName&& other) noexcept {
  if (this != &other) {
    delete[] text_;
    text_ = other.text_;
    other.text_ = nullptr;
  }
  return *this;
}

const char* IgcPathName::set(const char* text) {
  if (text == text_) return text_;
  // Copy first: text may point into the old text.
  char* copy = text ? IgcStrDup(text) : nullptr;
  delete[] text_;
  text_ = copy;
  return text_;
}

const char* IgcPathName::setFull(const char* name) {
  if (!name || !*name) return set(nullptr);
  std::string full;
  // A name that can't be resolved clears the path instead of keeping the old one.
  if (!Plat::fullPathName(name, &full)) return set(nullptr);
  // A full path over the limit is dropped in favour of the name as given, which may be relative.
  if (full.size() > kMaxPath) return set(name);
  return set(full.c_str());
}

const char* IgcPathName::join(const IgcPathName& dir, const char* name) {
  if (!name) return set(nullptr);
  if (dir.isEmpty()) return setFull(name);
  std::string joined(dir.text_);
  if (joined.back() != '/') joined += '/';
  joined += name;
  return setFull(joined.c_str());
}

IgcPathName IgcPathName::parent() const {
  IgcPathName result;
  if (!text_) return result;
  const char* slash = std::strrchr(text_, '/');
  if (!slash) return result;
  // The slash is kept, so the parent of "/a" is resolved from "/" and not from an empty name.
  std::string head(text_, static_cast<std::size_t>(slash - text_) + 1);
  result.setFull(head.c_str());
  return result;
}

const char* IgcPathName::fileName() const noexcept {
  if (!text_) return nullptr;
  const char* slash = std::strrchr(text_, '/');
  return slash ? slash + 1 : text_;
}

long IgcPathName::suffixDot(const char* file, int n) noexcept {
  long len = static_cast<long>(std::strlen(file));
  // Only a suffix of at most n characters counts. With n = 3, "a.txt" searches from index 1 and
  // finds its dot, but "a.html" searches from index 2 and gets -1. A negative n finds no dot at
  // all.
  long first = n < 0 ? len : len - (static_cast<long>(n) + 1);
  // A dot at index 0 belongs to the name, so ".profile" has no suffix.
  if (first < 1) first = 1;
  for (long i = len - 1; i >= first; --i)
    if (file[i] == '.') return i;
  return -1;
}

IgcString IgcPathName::baseName(int n) const {
  const char* file = fileName();
  if (!file) return IgcString();
  long dot = suffixDot(file, n);
  if (dot < 0) return IgcString(file);
  std::string base(file, static_cast<std::size_t>(dot));
  return IgcString(base.c_str());
}

IgcString IgcPathName::suffix(int n) const {
  const char* file = fileName();
  if (!file) return IgcString();
  long dot = suffixDot(file, n);
  // A trailing dot gives an empty suffix, though baseName() still cuts it off.
  if (dot < 0 || file[dot + 1] == '\0') return IgcString();
  return IgcString(file + dot + 1);
}

bool IgcPathName::exists() const noexcept {
  Plat::FileInfo info;
  return !isEmpty() && Plat::fileInfo(text_, &info);
}

bool IgcPathName::isDirectory() const noexcept {
  Plat::FileInfo info;
  return !isEmpty() && Plat::fileInfo(text_, &info) && info.isDirectory;
}

bool IgcPathName::isHidden() const noexcept {
  const char* file = fileName();
  return exists() && file && file[0] == '.';
}

bool operator==(const IgcPathName& a, const IgcPathName& b) noexcept {
  // Two null paths are equal; a null path never equals one with text.
  if (!a.text_ || !b.text_) return a.text_ == b.text_;
  return std::strcmp(a.text_, b.text_) == 0;
}
