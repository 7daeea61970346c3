#pragma once
// Engine exceptions: counted objects thrown by pointer, with the place they
// were raised, a description and an optional cause.

#include <atomic>
#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDumpable.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcSysErrno.h"

// Where an exception or log event was made. Allocated from the pools.
class IgcWhere : public IgcDumpable, public IgcAllocPoolCDT {
 public:
  IgcWhere(const char* file, int line, unsigned threadId) noexcept : file_(file), line_(line), threadId_(threadId) {}
  // file " (" line ") [Thread " threadId "]"
  void dump(std::ostream& os, int detail, IgcDumpContext context) const override;

  const char* file() const noexcept { return file_; }
  int line() const noexcept { return line_; }
  unsigned threadId() const noexcept { return threadId_; }

 private:
  const char* file_;  // static text, never freed
  int line_;
  unsigned threadId_;
};

// The location used where no allocation may happen: "(StaticNowhere, no filename)".
IgcWhere* IgcStaticNowhere() noexcept;
// A new location for the calling thread; the static one when allocation fails.
IgcWhere* IgcNewWhere(const char* file, int line) noexcept;
// Deletes a location unless it is the static one.
void IgcDeleteWhere(IgcWhere* where) noexcept;

// A new location named by the source file it is written in, without its
// folders (__FILE_NAME__), so that no dump carries a path of the build
// machine. Raise sites whose unit has a name of its own write
// IgcNewWhere("Name", __LINE__).
#define IgcHere IgcNewWhere(__FILE_NAME__, __LINE__)

class IgcException : public IgcRefCount, public IgcDumpable {
 public:
  // Takes over where; adopts an unowned cause, adds a reference to an owned one.
  explicit IgcException(IgcWhere* where, IgcException* cause = nullptr) noexcept;
  IgcException(IgcWhere* where, const char* text, IgcException* cause = nullptr) noexcept;
  ~IgcException() override;
  IgcException(const IgcException&) = delete;
  IgcException& operator=(const IgcException&) = delete;

  // The text shown for the exception: the given text or "[no description given]".
  virtual const char* description() const;
  // detail 0: the description. Otherwise also the location, the class and the
  // cause chain, each cause one indent level deeper.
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

// A text formatted on first use and kept; safe to build from several threads
// at once (one result wins, the others are freed).
class IgcCachedText {
 public:
  IgcCachedText() noexcept = default;
  ~IgcCachedText();
  IgcCachedText(const IgcCachedText&) = delete;
  IgcCachedText& operator=(const IgcCachedText&) = delete;

  // The kept text, formatting it from fmt first when there is none yet; null
  // when it could not be allocated.
  const char* get(const char* fmt, ...) const noexcept __attribute__((format(printf, 2, 3)));

 private:
  mutable std::atomic<char*> text_{nullptr};
};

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

// "AllocPool memory failure (line %d)." The text lives in the object, so the
// raise needs no allocation besides the exception itself.
class IgcEx_AllocPool : public IgcEx_Alloc {
 public:
  IgcEx_AllocPool(IgcWhere* where, int line, IgcException* cause = nullptr) noexcept;
  const char* description() const override { return text_; }
  int line() const noexcept { return line_; }

 private:
  int line_;
  char text_[48];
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

// "System error %d: %s" with the code and its system text, built on first use.
class IgcEx_System : public IgcException {
 public:
  IgcEx_System(IgcSysErrno sysErrno, IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause), sysErrno_(sysErrno) {}
  const char* description() const override;
  int code() const noexcept { return sysErrno_.code(); }
  const IgcSysErrno& sysErrno() const noexcept { return sysErrno_; }

 private:
  IgcCachedText text_;
  IgcSysErrno sysErrno_;
};

// "Unrecognized system error number: %d", built on first use.
class IgcEx_UnrecognizedSysErrno : public IgcException {
 public:
  IgcEx_UnrecognizedSysErrno(int code, IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause), code_(code) {}
  const char* description() const override;
  int code() const noexcept { return code_; }

 private:
  IgcCachedText text_;
  int code_;
};

// "Semaphore wait failed"
class IgcEx_SemaphoreWaitFailed : public IgcException {
 public:
  explicit IgcEx_SemaphoreWaitFailed(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause) {}
  const char* description() const override { return "Semaphore wait failed"; }
};

[[noreturn]] void IgcThrowUnsupported(IgcWhere* where, const char* text);
[[noreturn]] void IgcThrowLogicError(IgcWhere* where, const char* text);
// Throws a new IgcEx_Alloc at the static location.
[[noreturn]] void IgcRaiseAlloc();
// Posts an IgcEx_UnrecognizedSysErrno for the code to "Ex Queue" (never throws).
void IgcPostUnrecognizedSysErrno(int code) noexcept;

// The fatal handler: prints "Unrecoverable condition at " with the location
// (and by default both exception queues) and ends the process. Its settings
// are in Igc/IgcUnrecoverable.h.
[[noreturn]] void IgcUnrecoverable(IgcWhere* where) noexcept;
#define IgcUnrecoverableHere() IgcUnrecoverable(IgcHere)
