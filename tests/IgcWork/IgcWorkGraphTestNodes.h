#pragma once
// Nodes and a fixture shared by the work graph tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkException.h"
#include "IgcWork/IgcWorkNode.h"
#include "IgcWork/IgcWorkScheduler.h"

namespace graphtest {

// Live test nodes, with a wake-up for tests that wait for all of them to go.
struct LiveNodes {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;

  void up() {
    std::lock_guard<std::mutex> l(m);
    ++count;
  }
  void down() {
    std::lock_guard<std::mutex> l(m);
    if (--count == 0) cv.notify_all();
  }
  int live() {
    std::lock_guard<std::mutex> l(m);
    return count;
  }
  // Waits until no test node is left; false after the time limit.
  bool waitNone(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, limit, [this] { return count == 0; });
  }
};

inline LiveNodes& liveNodes() {
  static LiveNodes n;
  return n;
}

// A node whose result is its id plus the results of its inputs. The inputs
// are attached on its first run (the run with no suppliers), in a batch or in
// order; a serial node adds one input's result per run. Its memory cost is
// 0, so runs never wait for memory unless a test asks for it.
class TestNode : public IgcWorkNode {
 public:
  explicit TestNode(int64_t id = 0) : id_(id), acc_(id) { liveNodes().up(); }
  ~TestNode() override { liveNodes().down(); }

  // Inputs attached on the first run; the test keeps them alive.
  std::vector<IgcWork__*> inputs;
  bool serialInputs = false;
  // doWork throws an engine exception (or, with foreign, an int).
  bool throwInRun = false;
  bool throwForeign = false;
  // doWork returns non-null: the run continues until RunCompleted.
  bool async = false;
  int64_t cost = 0;
  // Kept after its last strong release, the way a cache keeps a tile with
  // pixels for a lookup to take back (addRefOrRevive); otherwise the last
  // release makes it a zombie.
  bool kept = false;
  void lastRefReleased() override {
    if (!kept) becomeZombie();
  }

  void* doWork(SupplierIter first, SupplierIter end) override {
    if (first == end && !inputs.empty() && !attached_) {
      attached_ = true;
      SupplierList edges;
      for (IgcWork__* w : inputs) edges.append(new IgcWorkSupplierNode(w));
      if (serialInputs)
        addSuppliersInOrder(edges);
      else
        addSuppliers(edges);
      acc_ = id_;
      return nullptr;
    }
    if (throwForeign) throw 42;
    if (throwInRun) throw new IgcEx_LogicError(IgcHere, "run failed");
    int64_t v = isSerial() ? acc_ : id_;
    int n = 0;
    for (SupplierIter it = first; it != end; ++it, ++n) {
      auto* s = static_cast<TestNode*>(it->supplier());
      v += s->value_;
      if (!s->isDone()) suppliedNotDone = true;
      std::lock_guard<std::mutex> l(logMutex_);
      supplierLog_.push_back(s);
    }
    if (isSerial()) acc_ = v;
    value_ = v;
    lastRangeSize = n;
    runs.fetch_add(1);
    return async ? this : nullptr;
  }
  void cleanup() override {
    value_ = -1;
    acc_ = id_;
    attached_ = false;
    cleanups.fetch_add(1);
  }
  void failed(IgcException* e) override {
    std::lock_guard<std::mutex> l(logMutex_);
    failure_ = e;
    failedCalls.fetch_add(1);
  }
  int64_t memoryCost() const override { return cost; }

  int64_t value() const { return value_; }
  int64_t id() const { return id_; }
  IgcExceptionPtr failure() {
    std::lock_guard<std::mutex> l(logMutex_);
    return failure_;
  }
  std::vector<IgcWork__*> supplierLog() {
    std::lock_guard<std::mutex> l(logMutex_);
    return supplierLog_;
  }

  std::atomic<int> runs{0};
  std::atomic<int> cleanups{0};
  std::atomic<int> failedCalls{0};
  int lastRangeSize = -1;
  bool suppliedNotDone = false;

 private:
  int64_t id_;
  int64_t value_ = -1;
  int64_t acc_ = 0;
  bool attached_ = false;
  std::mutex logMutex_;
  IgcExceptionPtr failure_;
  std::vector<IgcWork__*> supplierLog_;
};

using TestNodePtr = IgcSmartPointer<TestNode>;

inline TestNodePtr makeNode(int64_t id, std::vector<IgcWork__*> inputs = {}, bool serial = false) {
  TestNodePtr n(new TestNode(id));
  n->inputs = std::move(inputs);
  n->serialInputs = serial;
  return n;
}

inline int64_t memoryUseZero() { return 0; }

// Runs the scheduler either by stepping on the test thread (workers 0) or
// with worker threads; memory use reads 0 so that runs are admitted.
class GraphFixture {
 public:
  void setUpGraph(int workers) {
    workers_ = workers;
    IgcWorkScheduler& s = IgcWorkScheduler::instance();
    s.stop();
    s.setWorkerCount(0);
    IgcWorkStepLoop();
    IgcClearExceptionQueue();
    IgcPurger_Static::setMemoryUseOverride(&memoryUseZero);
    if (workers > 0) {
      s.setWorkerCount(workers);
      s.start();
    }
  }
  // The test has released its nodes: waits for them to go (with workers),
  // stops the scheduler and steps what is left.
  void tearDownGraph() {
    IgcWorkScheduler& s = IgcWorkScheduler::instance();
    if (workers_ > 0) {
      EXPECT_TRUE(liveNodes().waitNone());
    }
    s.stop();
    s.setWorkerCount(0);
    IgcWorkStepLoop();
    IgcPurger_Static::setMemoryUseOverride(nullptr);
    EXPECT_EQ(liveNodes().live(), 0);
    EXPECT_EQ(IgcWorkScheduler::runningNodes().load(), 0);
  }

  // Steps until pred holds, at most max steps; whether it held.
  static bool stepUntil(const std::function<bool()>& pred, int max = 100000) {
    for (int i = 0; i < max; ++i) {
      if (pred()) return true;
      IgcWorkStep();
    }
    return pred();
  }

  // Until pred holds: stepping on this thread, or waiting for the workers
  // (at most 10 s); whether it held.
  bool settle(const std::function<bool()>& pred) const {
    if (workers_ == 0) return stepUntil(pred);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

 protected:
  int workers_ = 0;
};

}  // namespace graphtest
