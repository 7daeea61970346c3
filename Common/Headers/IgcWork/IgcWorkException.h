#pragma once
// Failures inside the work graph: each wraps the exception a computation,
// cleanup or notification threw, carries the code of the failed step and
// remembers the node ids it has passed, so that a node forwards it once.
// The two worker-thread warnings of the watchdog are here too.

#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"

// One visited node id.
class IgcWorkExNode__ : public IgcDqNode<IgcWorkExNode__>, public IgcAllocPool {
 public:
  explicit IgcWorkExNode__(int32_t id) noexcept : id_(id) {}
  int32_t id() const noexcept { return id_; }

 private:
  int32_t id_;
};

class IgcWorkException : public IgcException {
 public:
  // Codes of the failed step.
  enum Code : int32_t {
    AttachFailed = 0,
    RunFailed = 1,
    PurgeFailed = 2,
    CleanupFailed = 3,
    NotifyDoneFailed = 4,
    DeliverResultFailed = 5,
    KillStubFailed = 6,
  };

  IgcWorkException(int32_t code, IgcWhere* where, IgcException* cause = nullptr) noexcept;
  // Deletes the visit list.
  ~IgcWorkException() override;

  // "Work graph failure."
  const char* description() const override;
  int32_t code() const noexcept { return code_; }

  // Under the exception's lock: true when id was visited before; otherwise
  // records it (at the head of the list) and returns false. An id that cannot
  // be recorded for want of memory is not recorded, and false is returned.
  bool visit(int32_t id) noexcept;
  // The number of recorded ids.
  int visitCount() const noexcept;

  // A new exception of the class for code (1 to 6; any other code gives
  // IgcWorkEx_AttachFailed with that code) at the static location, unowned.
  static IgcWorkException* forCode(int32_t code, IgcException* cause);

  // Creates the exception for code with cause at the static location, takes
  // the first reference, hands it to the work's onCatchException and drops
  // the reference. Work is any class with onCatchException(IgcException*).
  template <class Work>
  static void failWork(Work* work, int32_t code, IgcException* cause) {
    IgcSmartPointer<IgcException> e(forCode(code, cause));
    work->onCatchException(e.get());
  }

 private:
  int32_t code_;
  mutable IgcMutex lock_;
  IgcDqNodeRoot__<IgcWorkExNode__> visits_;
};

class IgcWorkEx_AttachFailed : public IgcWorkException {
 public:
  explicit IgcWorkEx_AttachFailed(IgcWhere* where, IgcException* cause = nullptr, int32_t code = AttachFailed) noexcept
      : IgcWorkException(code, where, cause) {}
};

class IgcWorkEx_RunFailed : public IgcWorkException {
 public:
  explicit IgcWorkEx_RunFailed(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcWorkException(RunFailed, where, cause) {}
};

class IgcWorkEx_PurgeFailed : public IgcWorkException {
 public:
  explicit IgcWorkEx_PurgeFailed(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcWorkException(PurgeFailed, where, cause) {}
};

class IgcWorkEx_CleanupFailed : public IgcWorkException {
 public:
  explicit IgcWorkEx_CleanupFailed(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcWorkException(CleanupFailed, where, cause) {}
};

class IgcWorkEx_NotifyDoneFailed : public IgcWorkException {
 public:
  explicit IgcWorkEx_NotifyDoneFailed(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcWorkException(NotifyDoneFailed, where, cause) {}
};

class IgcWorkEx_DeliverResultFailed : public IgcWorkException {
 public:
  explicit IgcWorkEx_DeliverResultFailed(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcWorkException(DeliverResultFailed, where, cause) {}
};

class IgcWorkEx_KillStubFailed : public IgcWorkException {
 public:
  explicit IgcWorkEx_KillStubFailed(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcWorkException(KillStubFailed, where, cause) {}
};

// "Worker thread restarted": the watchdog replaced a worker stuck in one step.
class IgcWorkEx_WorkerRestarted : public IgcEx_LogicError {
 public:
  explicit IgcWorkEx_WorkerRestarted(IgcWhere* where) noexcept : IgcEx_LogicError(where, "Worker thread restarted") {}
  const char* description() const override { return "Worker thread restarted"; }
};

// "Worker thread returned late": a replaced worker finally left its step.
class IgcWorkEx_WorkerLateReturn : public IgcEx_LogicError {
 public:
  explicit IgcWorkEx_WorkerLateReturn(IgcWhere* where) noexcept
      : IgcEx_LogicError(where, "Worker thread returned late") {}
  const char* description() const override { return "Worker thread returned late"; }
};
