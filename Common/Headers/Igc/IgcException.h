#pragma once
// Engine exceptions: counted objects thrown by pointer, with the place they
// were raised, a description and an optional cause.

#include <cstdint>

#include "Igc/IgcDumpable.h"
#include "Igc/IgcRefCount.h"

// Where an exception or log event was made.
class IgcWhere : public IgcDumpable {
 public:
  IgcWhere(const char* file, int line, unsigned threadId) noexcept : file_(file), line_(line), threadId_(threadId) {}
  void dump(std::ostream& os, int detail, IgcDumpContext context) const override;

  const char* file() const noexcept { return file_; }
  int line() const noexcept { return line_; }
  unsigned threadId() const noexcept { return threadId_; }

  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

 private:
  const char* file_;
  int line_;
  unsigned threadId_;
};

// The location used where no allocation may happen: "(StaticNowhere, no filename)".
IgcWhere* IgcStaticNowhere() noexcept;
// A new location for the calling thread; the static one when allocation fails.
IgcWhere* IgcNewWhere(const char* file, int line) noexcept;
void IgcDeleteWhere(IgcWhere* where) noexcept;

#define IgcHere IgcNewWhere(__FILE__, __LINE__)

class IgcException : public IgcRefCount, public IgcDumpable {
 public:
  explicit IgcException(IgcWhere* where, IgcException* cause = nullptr) noexcept;
  IgcException(IgcWhere* where, const char* text, IgcException* cause = nullptr) noexcept;
  ~IgcException() override;
  IgcException(const IgcException&) = delete;
  IgcException& operator=(const IgcException&) = delete;

  // The text shown for the exception.
  virtual const char* description() const;
  void dump(std::ostream& os, int detail, IgcDumpContext context) const override;

  IgcSmartPointer<IgcException> cause() const noexcept { return IgcSmartPointer<IgcException>(cause_); }
  IgcException* causePtr() const noexcept { return cause_; }
  IgcException* rootCause() noexcept;
  const IgcWhere* where() const noexcept { return where_; }
  const char* rawDescription() const noexcept { return description_; }

 private:
  IgcWhere* where_;
  char* description_ = nullptr;
  IgcException* cause_ = nullptr;
};

using IgcExceptionPtr = IgcSmartPointer<IgcException>;

// An exception whose text is a printf format filled at construction.
class IgcFormattedException : public IgcException {
 public:
  const char* description() const override { return text_ ? text_ : IgcException::description(); }
  ~IgcFormattedException() override;

 protected:
  IgcFormattedException(IgcWhere* where, IgcException* cause) noexcept : IgcException(where, cause) {}
  IgcFormattedException(IgcWhere* where, const char* text, IgcException* cause) noexcept
      : IgcException(where, text, cause) {}
  // Sets the text from a printf format.
  void format(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

 private:
  char* text_ = nullptr;
};

// "Unsupported: %s"
class IgcEx_Unsupported : public IgcFormattedException {
 public:
  IgcEx_Unsupported(IgcWhere* where, const char* text = nullptr, IgcException* cause = nullptr) noexcept;
};

// "Internal Logic Error: %s"
class IgcEx_LogicError : public IgcFormattedException {
 public:
  IgcEx_LogicError(IgcWhere* where, const char* text = nullptr, IgcException* cause = nullptr) noexcept;
};

// "Out of memory"
class IgcEx_Alloc : public IgcException {
 public:
  explicit IgcEx_Alloc(IgcWhere* where, IgcException* cause = nullptr) noexcept : IgcException(where, cause) {}
  const char* description() const override { return "Out of memory"; }
};

// "Computation overflowed"
class IgcEx_Overflow : public IgcException {
 public:
  explicit IgcEx_Overflow(IgcWhere* where, IgcException* cause = nullptr) noexcept : IgcException(where, cause) {}
  const char* description() const override { return "Computation overflowed"; }
};

// "Unknown failure."
class IgcEx_Unknown : public IgcException {
 public:
  explicit IgcEx_Unknown(IgcWhere* where, IgcException* cause = nullptr) noexcept : IgcException(where, cause) {}
  const char* description() const override { return "Unknown failure."; }
};

[[noreturn]] void IgcThrowUnsupported(IgcWhere* where, const char* text);
[[noreturn]] void IgcThrowLogicError(IgcWhere* where, const char* text);
[[noreturn]] void IgcRaiseAlloc();

// The fatal handler: prints "Unrecoverable condition at " with the location and ends the process.
[[noreturn]] void IgcUnrecoverable(IgcWhere* where) noexcept;
#define IgcUnrecoverableHere() IgcUnrecoverable(IgcHere)
