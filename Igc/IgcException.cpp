/*
 * Implements exceptions that are thrown as pointers to heap objects and carry a location, a text
 * and an optional cause, which forms a chain that rootCause and dump follow. An exception owns its
 * location and description and holds a reference on its cause until its destructor. Reporting has
 * to work when memory is short, so locations fall back to one static object and text building
 * yields null instead of throwing. Formatted texts are made in the constructor or, through
 * IgcCachedText, when description is first called.
 */
#include "Igc/IgcException.h"

#include <cxxabi.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcString.h"
#include "Platform/PlatThread.h"

namespace {

// Formats twice: the first pass only measures, the second writes n characters and the zero. One
// pass uses up a va_list, hence the copy. Gives null when formatting or malloc fails; otherwise
// the caller must free the text.
char* vformatText(const char* fmt, va_list ap) noexcept {
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  char* text = nullptr;
  if (n >= 0) {
    text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (text) std::vsnprintf(text, static_cast<size_t>(n) + 1, fmt, ap2);
  }
  va_end(ap2);
  return text;
}

constexpr const char* kNoDescription = "(no description available - logic error)";

// Made while the library loads; never destroyed, so late dumps stay valid.
alignas(IgcWhere) unsigned char gNowhereStorage[sizeof(IgcWhere)];
IgcWhere* makeNowhere() noexcept { return ::new (gNowhereStorage) IgcWhere("(StaticNowhere, no filename)", 0, 0); }
[[maybe_unused]] IgcWhere* const gNowhereAtLoad = IgcStaticNowhere();

}  // namespace

// ---- locations ----

void IgcWhere::dump(std::ostream& os, int, IgcDumpContext context) const {
  IgcDumpPrefix(os, context);
  os << file_ << " (" << line_ << ") [Thread " << threadId_ << "]" << std::endl;
}

// The local static is built by whichever call comes first, even one from another file's
// initialiser that runs before gNowhereAtLoad is set.
IgcWhere* IgcStaticNowhere() noexcept {
  static IgcWhere* const nowhere = makeNowhere();
  return nowhere;
}

IgcWhere* IgcNewWhere(const char* file, int line) noexcept {
  try {
    return new IgcWhere(file, line, Plat::currentThreadId());
  } catch (IgcException* e) {
    // Exceptions arrive as pointers, so the handler has to take this one over for it to be
    // released.
    IgcExceptionPtr drop(e);
  } catch (...) {
  }
  return IgcStaticNowhere();
}

// The shared location lives in static storage and must never reach delete.
void IgcDeleteWhere(IgcWhere* where) noexcept {
  if (where && where != IgcStaticNowhere()) delete where;
}

// ---- exceptions ----

IgcException::IgcException(IgcWhere* where, IgcException* cause) noexcept : where_(where) {
  if (cause) {
    // Paired with the release in the destructor.
    cause->adoptOrAddRef();
    cause_ = cause;
  }
}

IgcException::IgcException(IgcWhere* where, const char* text, IgcException* cause) noexcept
    : IgcException(where, cause) {
  description_ = text ? IgcStrDupMalloc(text) : nullptr;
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

// Detail 0 stops after the description. Other values add the location, the class name and the
// chain of causes, each one indent deeper.
void IgcException::dump(std::ostream& os, int detail, IgcDumpContext context) const {
  IgcDumpPrefix(os, context);
  os << description() << std::endl;
  if (detail == 0) return;
  IgcDumpPrefix(os, context);
  os << (where_ ? where_->file() : "") << " (" << (where_ ? where_->line() : 0) << ")" << std::endl;
  IgcDumpPrefix(os, context);
  int status = 0;
  const char* mangled = typeid(*this).name();
  // The result is malloc'ed, or null on failure; std::free accepts both.
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  os << "IgcIdStr: class " << (status == 0 && name ? name : mangled) << std::endl;
  std::free(name);
  if (cause_) {
    IgcDumpPrefix(os, context);
    os << "Cause:" << std::endl;
    cause_->dump(os, detail, context.deeper());
  }
}

// ---- texts ----

IgcCachedText::~IgcCachedText() { std::free(text_.load(std::memory_order_relaxed)); }

// Keeps the first text made, so later calls ignore their arguments. Threads may build it at the
// same time, but one text is kept and all of them return it. The pointer is valid as long as this
// object.
const char* IgcCachedText::get(const char* fmt, ...) const noexcept {
  if (char* kept = text_.load(std::memory_order_acquire)) return kept;
  va_list ap;
  va_start(ap, fmt);
  char* made = vformatText(fmt, ap);
  va_end(ap);
  if (!made) return nullptr;
  char* expected = nullptr;
  // On failure the exchange leaves the other thread's text in expected.
  if (text_.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
  std::free(made);  // another thread was first
  return expected;
}

IgcFormattedException::~IgcFormattedException() { std::free(text_); }

void IgcFormattedException::format(const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  char* text = vformatText(fmt, ap);
  va_end(ap);
  // The old text is freed only once the new one exists, so a failure keeps it and it may itself be
  // among the arguments.
  if (text) {
    std::free(text_);
    text_ = text;
  }
}

// ---- the core's exception classes ----

IgcEx_Unsupported::IgcEx_Unsupported(IgcWhere* where, const char* text, IgcException* cause) noexcept
    : IgcFormattedException(where, text, cause) {
  format("Unsupported: %s", text ? text : kNoDescription);
}

IgcEx_LogicError::IgcEx_LogicError(IgcWhere* where, const char* text, IgcException* cause) noexcept
    : IgcFormattedException(where, text, cause) {
  format("Internal Logic Error: %s", text ? text : kNoDescription);
}

IgcEx_AllocPool::IgcEx_AllocPool(IgcWhere* where, int line, IgcException* cause) noexcept
    : IgcEx_Alloc(where, cause), line_(line) {
  // Written into an array inside the object, since another allocation could fail as well.
  std::snprintf(text_, sizeof text_, "AllocPool memory failure (line %d).", line);
}

const char* IgcEx_System::description() const {
  // get returns null when the text cannot be built, and the fixed text below takes its place.
  const char* text = text_.get("System error %d: %s", sysErrno_.code(), sysErrno_.text());
  return text ? text : "System error";
}

const char* IgcEx_UnrecognizedSysErrno::description() const {
  const char* text = text_.get("Unrecognized system error number: %d", code_);
  return text ? text : "Unrecognized system error number";
}

void IgcThrowUnsupported(IgcWhere* where, const char* text) { throw new IgcEx_Unsupported(where, text); }

void IgcThrowLogicError(IgcWhere* where, const char* text) { throw new IgcEx_LogicError(where, text); }

// The static location avoids asking the heap for one just after an allocation has failed.
void IgcRaiseAlloc() { throw new IgcEx_Alloc(IgcStaticNowhere()); }

void IgcPostUnrecognizedSysErrno(int code) noexcept {
  IgcException* e = nullptr;
  try {
    e = new IgcEx_UnrecognizedSysErrno(code, IgcNewWhere("IgcException", __LINE__));
  } catch (...) {
    // Posted empty, like any exception whose own allocation failed.
  }
  IgcPostException(e);
}
