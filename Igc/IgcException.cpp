#include "Igc/IgcException.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <iostream>
#include <new>
#include <typeinfo>

#include "Platform/PlatThread.h"

namespace {

char* dupText(const char* text) noexcept {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

constexpr const char* kNoDescription = "(no description available - logic error)";

}  // namespace

// ---- locations ----

void* IgcWhere::operator new(std::size_t size) {
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void IgcWhere::operator delete(void* p) noexcept { std::free(p); }

void IgcWhere::dump(std::ostream& os, int, IgcDumpContext context) const {
  IgcDumpPrefix(os, context);
  os << file_ << " (" << line_ << ") [Thread " << threadId_ << "]" << std::endl;
}

IgcWhere* IgcStaticNowhere() noexcept {
  static IgcWhere nowhere("(StaticNowhere, no filename)", 0, 0);
  return &nowhere;
}

IgcWhere* IgcNewWhere(const char* file, int line) noexcept {
  try {
    return new IgcWhere(file, line, Plat::currentThreadId());
  } catch (...) {
    return IgcStaticNowhere();
  }
}

void IgcDeleteWhere(IgcWhere* where) noexcept {
  if (where && where != IgcStaticNowhere()) delete where;
}

// ---- exceptions ----

IgcException::IgcException(IgcWhere* where, IgcException* cause) noexcept : where_(where) {
  if (cause) {
    if (cause->isUnowned())
      cause->adopt();
    else
      cause->addRef();
    cause_ = cause;
  }
}

IgcException::IgcException(IgcWhere* where, const char* text, IgcException* cause) noexcept
    : IgcException(where, cause) {
  description_ = dupText(text);
}

IgcException::~IgcException() {
  IgcDeleteWhere(where_);
  std::free(description_);
  if (cause_) cause_->release();
}

const char* IgcException::description() const { return description_ ? description_ : "[no description given]"; }

IgcException* IgcException::rootCause() noexcept {
  IgcException* e = this;
  while (e->cause_) e = e->cause_;
  return e;
}

void IgcException::dump(std::ostream& os, int detail, IgcDumpContext context) const {
  IgcDumpPrefix(os, context);
  os << description() << std::endl;
  if (detail == 0) return;
  IgcDumpPrefix(os, context);
  os << (where_ ? where_->file() : "") << " (" << (where_ ? where_->line() : 0) << ")" << std::endl;
  IgcDumpPrefix(os, context);
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
  os << "IgcIdStr: class " << (status == 0 && name ? name : typeid(*this).name()) << std::endl;
  std::free(name);
  if (cause_) {
    IgcDumpPrefix(os, context);
    os << "Cause:" << std::endl;
    cause_->dump(os, detail, context.deeper());
  }
}

IgcFormattedException::~IgcFormattedException() { std::free(text_); }

void IgcFormattedException::format(const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n >= 0) {
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (text) {
      std::vsnprintf(text, static_cast<size_t>(n) + 1, fmt, ap2);
      std::free(text_);
      text_ = text;
    }
  }
  va_end(ap2);
}

IgcEx_Unsupported::IgcEx_Unsupported(IgcWhere* where, const char* text, IgcException* cause) noexcept
    : IgcFormattedException(where, text, cause) {
  format("Unsupported: %s", text ? text : kNoDescription);
}

IgcEx_LogicError::IgcEx_LogicError(IgcWhere* where, const char* text, IgcException* cause) noexcept
    : IgcFormattedException(where, text, cause) {
  format("Internal Logic Error: %s", text ? text : kNoDescription);
}

void IgcThrowUnsupported(IgcWhere* where, const char* text) { throw new IgcEx_Unsupported(where, text); }

void IgcThrowLogicError(IgcWhere* where, const char* text) { throw new IgcEx_LogicError(where, text); }

void IgcRaiseAlloc() { throw new IgcEx_Alloc(IgcStaticNowhere()); }

void IgcUnrecoverable(IgcWhere* where) noexcept {
  std::cout << "Unrecoverable condition at " << (where ? where->file() : "") << " (" << (where ? where->line() : 0)
            << ")" << std::endl;
  std::abort();
}
