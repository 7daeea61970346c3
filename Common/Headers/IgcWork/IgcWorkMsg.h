#pragma once
// Scheduler messages: small pooled objects posted to a work and delivered by
// a worker, one at a time and in posting order, by calling the work's
// handler slot with the payload. Each class has a literal name and a kind
// bit (powers of two in the alphabetical order of the names).

#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcException.h"
#include "Igc/IgcRefCount.h"
#include "IgcWork/IgcWorkResultHolder.h"

class IgcWork__;

enum IgcWorkMsgKind : unsigned {
  IgcWorkMsgKind_Attach = 1,
  IgcWorkMsgKind_CatchException = 2,
  IgcWorkMsgKind_DeliverResult = 4,
  IgcWorkMsgKind_Destroy = 8,
  IgcWorkMsgKind_Detach = 16,
  IgcWorkMsgKind_DropSuppliers = 32,
  IgcWorkMsgKind_Finalize = 64,
  IgcWorkMsgKind_Purge = 128,
  IgcWorkMsgKind_RunCompleted = 256,
  IgcWorkMsgKind_SupplyIsDone = 512,
  IgcWorkMsgKind_SupplyIsNotDone = 1024,
  IgcWorkMsgKind_SupplyStolen = 2048,
  IgcWorkMsgKind_TryRun = 4096,
};

class IgcWorkMsg_types_ {};

class IgcWorkMsg : public IgcWorkMsg_types_, public IgcAllocPoolCDT {
 public:
  IgcWorkMsg() noexcept = default;
  virtual ~IgcWorkMsg() = default;
  IgcWorkMsg(const IgcWorkMsg&) = delete;
  IgcWorkMsg& operator=(const IgcWorkMsg&) = delete;

  // Calls the work's handler with the payload: 2 for TryRun, 1 otherwise.
  virtual int deliver(IgcWork__* work) = 0;
  virtual const char* name() const noexcept = 0;
  virtual unsigned kindBit() const noexcept = 0;

  // The work's message list; changed under the work's message lock.
  IgcWorkMsg* next_ = nullptr;
};

// The name and kind bit of one class.
template <unsigned Kind>
class IgcWorkMsgOf_ : public IgcWorkMsg {
 public:
  static constexpr unsigned kKind = Kind;
  unsigned kindBit() const noexcept override { return Kind; }
};

class IgcWorkMsg_Attach final : public IgcWorkMsgOf_<IgcWorkMsgKind_Attach> {
 public:
  IgcWorkMsg_Attach(IgcWork__* consumer, int32_t offset, int32_t generation) noexcept
      : consumer_(consumer), offset_(offset), generation_(generation) {}
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "Attach"; }

  IgcWork__* consumer_;
  int32_t offset_;
  int32_t generation_;
};

class IgcWorkMsg_CatchException final : public IgcWorkMsgOf_<IgcWorkMsgKind_CatchException> {
 public:
  // Holds one reference on the exception.
  explicit IgcWorkMsg_CatchException(IgcException* e) noexcept : exception_(e) {}
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "CatchException"; }

  IgcExceptionPtr exception_;
};

class IgcWorkMsg_DeliverResult final : public IgcWorkMsgOf_<IgcWorkMsgKind_DeliverResult> {
 public:
  // Holds one reference on the holder.
  explicit IgcWorkMsg_DeliverResult(IgcWorkResultHolder* holder) noexcept : holder_(holder) {}
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "DeliverResult"; }

  IgcWorkResultHolderPtr holder_;
};

class IgcWorkMsg_Destroy final : public IgcWorkMsgOf_<IgcWorkMsgKind_Destroy> {
 public:
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "Destroy"; }
};

class IgcWorkMsg_Detach final : public IgcWorkMsgOf_<IgcWorkMsgKind_Detach> {
 public:
  explicit IgcWorkMsg_Detach(IgcWork__* consumer) noexcept : consumer_(consumer) {}
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "Detach"; }

  IgcWork__* consumer_;
};

class IgcWorkMsg_DropSuppliers final : public IgcWorkMsgOf_<IgcWorkMsgKind_DropSuppliers> {
 public:
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "DropSuppliers"; }
};

// Runs the work's finalize step (the recomputation of its ranks).
class IgcWorkMsg_Finalize final : public IgcWorkMsgOf_<IgcWorkMsgKind_Finalize> {
 public:
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "Finalize"; }
};

class IgcWorkMsg_Purge final : public IgcWorkMsgOf_<IgcWorkMsgKind_Purge> {
 public:
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "Purge"; }
};

class IgcWorkMsg_RunCompleted final : public IgcWorkMsgOf_<IgcWorkMsgKind_RunCompleted> {
 public:
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "RunCompleted"; }
};

class IgcWorkMsg_SupplyIsDone final : public IgcWorkMsgOf_<IgcWorkMsgKind_SupplyIsDone> {
 public:
  explicit IgcWorkMsg_SupplyIsDone(int32_t generation) noexcept : generation_(generation) {}
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "SupplyIsDone"; }

  int32_t generation_;
};

class IgcWorkMsg_SupplyIsNotDone final : public IgcWorkMsgOf_<IgcWorkMsgKind_SupplyIsNotDone> {
 public:
  explicit IgcWorkMsg_SupplyIsNotDone(int32_t generation) noexcept : generation_(generation) {}
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "SupplyIsNotDone"; }

  int32_t generation_;
};

class IgcWorkMsg_SupplyStolen final : public IgcWorkMsgOf_<IgcWorkMsgKind_SupplyStolen> {
 public:
  explicit IgcWorkMsg_SupplyStolen(IgcWork__* stealer) noexcept : stealer_(stealer) {}
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "SupplyStolen"; }

  IgcWork__* stealer_;
};

class IgcWorkMsg_TryRun final : public IgcWorkMsgOf_<IgcWorkMsgKind_TryRun> {
 public:
  int deliver(IgcWork__* work) override;
  const char* name() const noexcept override { return "TryRun"; }
};
