/*
 * Drives the completion port through real transfers on temporary files and checks how each outcome
 * is told. A descriptor is tied to a port with a key, overlapped reads and writes are started on
 * it, and executor threads run them. The outcome then comes out as a packet fetched with take, or,
 * once a handler is set, as a call on an executor thread. Tests without a handler check results,
 * errors and offsets packet by packet; those with one use small recorder structs whose static
 * handle function receives the struct as its self pointer. The later tests cut transfers short by
 * dissociating or draining and then count that no record is lost or told twice.
 */
#include "Platform/PlatCompletionPort.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "Platform/PlatError.h"
#include "Platform/PlatFile.h"
#include "Platform/PlatSync.h"

namespace {

// Owns one temporary file for the length of a test. The tests declare it ahead of the port, so at
// the end of a full run the port is closed first and the descriptor and the file go after it.
class TempFd {
 public:
  // Assigned in the body, not in an initializer list: fd_ is declared before path_, so an
  // initializer for fd_ would hand out path_ before that string is constructed.
  TempFd() { fd_ = Plat::createTempFile(nullptr, "pcp", &path_); }
  ~TempFd() {
    Plat::closeFile(fd_);
    Plat::deleteFile(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

// One answer of getCompletion. A failed transfer and an expired wait both have ok false;
// overlapped tells them apart, since the failed transfer still names its record and the expired
// wait leaves null.
struct Got {
  bool ok;
  int error;
  std::uint32_t bytes;
  std::uintptr_t key;
  Plat::Overlapped* overlapped;
};

// Waits without limit unless ms is given, so a lost packet hangs such a test instead of failing
// it; the tests that count packets pass a limit.
Got take(Plat::CompletionPort* port, unsigned ms = Plat::WaitForever) {
  Got g{};
  g.ok = Plat::getCompletion(port, &g.bytes, &g.key, &g.overlapped, ms);
  // Read straight after the call, before another Plat call can replace the value, and only on
  // failure, so that a success shows 0 and not a leftover error.
  g.error = g.ok ? 0 : Plat::lastError();
  return g;
}

// Uses posted packets alone, with no descriptor, so one thread can check order and contents
// without any timing.
TEST(PlatCompletionPortTest, PacketsComeOutInPostingOrderWithTheirErrors) {
  Plat::CompletionPort* port = Plat::createCompletionPort(3, 1);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(Plat::completionPortConcurrency(port), 3);
  EXPECT_EQ(Plat::completionPortExecutorThreads(port), 1);
  Plat::Overlapped a, b;
  ASSERT_TRUE(Plat::postCompletion(port, 5, 11, &a));
  // The last argument makes this a failure packet: getCompletion returns false for it and yet
  // hands over the record, key and bytes.
  ASSERT_TRUE(Plat::postCompletion(port, 0, 12, &b, Plat::kErrorOperationAborted));
  // A null record is a valid packet. It comes out with ok true, which is what separates it from
  // the expired wait checked last.
  ASSERT_TRUE(Plat::postCompletion(port, 0, 0, nullptr));
  Got g = take(port);
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(g.bytes, 5u);
  EXPECT_EQ(g.key, 11u);
  EXPECT_EQ(g.overlapped, &a);
  g = take(port);
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.error, Plat::kErrorOperationAborted);
  EXPECT_EQ(g.overlapped, &b);
  g = take(port);
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(g.overlapped, nullptr);
  // The port is empty by now, so the 10 ms run out. 258 is the error the tests expect whenever a
  // wait ends with no packet.
  g = take(port, 10);
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.overlapped, nullptr);
  EXPECT_EQ(g.error, 258);
  Plat::closeCompletionPort(port);
}

// Success, short read, end of file and empty read all take the same route: the start reports
// pending and the outcome comes only with the packet.
TEST(PlatCompletionPortTest, OverlappedTransfersAlwaysCompleteThroughThePort) {
  TempFd f;
  Plat::CompletionPort* port = Plat::createCompletionPort(2);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 77));
  char out[100];
  // Byte i holds the value i, so data read from a wrong offset cannot match: a read at 10 must
  // begin with 10.
  for (int i = 0; i < 100; ++i) out[i] = static_cast<char>(i);

  // The order of the rows matters: the write comes first and gives the file the 100 bytes the
  // reads rely on. The read of 50 at offset 80 then gets 100 - 80 = 20 bytes and still succeeds,
  // while the one at 100 finds none and fails.
  struct Case {
    bool write;
    std::int64_t offset;
    std::uint32_t length;
    bool ok;
    int error;
    std::uint32_t bytes;
  } cases[] = {
      {true, 0, 100, true, 0, 100},                       // write
      {false, 10, 50, true, 0, 50},                       // read inside
      {false, 80, 50, true, 0, 20},                       // short read at the end
      {false, 100, 10, false, Plat::kErrorHandleEof, 0},  // nothing left
      {false, 5, 0, true, 0, 0},                          // empty read
  };
  for (const Case& c : cases) {
    char in[100] = {};
    Plat::Overlapped o;
    o.offset = c.offset;
    bool started = c.write ? Plat::writeFileOverlapped(f.fd(), out, c.length, &o)
                           : Plat::readFileOverlapped(f.fd(), in, c.length, &o);
    // False is the normal return of a start here, even for transfers that succeed; the pending
    // error is what says that the transfer was accepted.
    EXPECT_FALSE(started);
    EXPECT_EQ(Plat::lastError(), Plat::kErrorIoPending);
    // The record and the buffer live only for this iteration, so the packet has to be taken before
    // they go out of scope.
    Got g = take(port);
    EXPECT_EQ(g.ok, c.ok) << c.offset;
    EXPECT_EQ(g.error, c.error) << c.offset;
    EXPECT_EQ(g.bytes, c.bytes) << c.offset;
    EXPECT_EQ(g.key, 77u);
    EXPECT_EQ(g.overlapped, &o);
    // The record carries the same byte count and error as the packet, so either may be consulted
    // after completion.
    EXPECT_EQ(o.bytes, c.bytes);
    EXPECT_EQ(o.status, c.error);
    if (!c.write && c.bytes > 0) {
      EXPECT_EQ(std::memcmp(in, out + c.offset, c.bytes), 0);
    }
  }
  Plat::closeCompletionPort(port);
}

// Three states refuse a start, and no packet follows in any of them: a descriptor not tied yet,
// one tied to a drained port, and one whose port is closed.
TEST(PlatCompletionPortTest, StartsOnUntiedOrClosedDescriptorsFailAtOnce) {
  TempFd f;
  char buf[4];
  Plat::Overlapped o;
  EXPECT_FALSE(Plat::readFileOverlapped(f.fd(), buf, 4, &o));
  EXPECT_EQ(Plat::lastError(), Plat::kErrorInvalidHandle);

  Plat::CompletionPort* port = Plat::createCompletionPort(1);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 1));
  // Draining leaves the descriptor tied but stops new transfers, hence the aborted error here and
  // not the invalid handle one; closing the port then removes the tie.
  Plat::drainCompletionPort(port);
  EXPECT_FALSE(Plat::readFileOverlapped(f.fd(), buf, 4, &o));
  EXPECT_EQ(Plat::lastError(), Plat::kErrorOperationAborted);
  Plat::closeCompletionPort(port);
  EXPECT_FALSE(Plat::readFileOverlapped(f.fd(), buf, 4, &o));
  EXPECT_EQ(Plat::lastError(), Plat::kErrorInvalidHandle);
  EXPECT_FALSE(Plat::associateWithPort(nullptr, f.fd(), 1));
}

// With a single executor and 64 reads of 64 KiB, the dissociation is likely to find reads still
// queued. How many is left to timing, so the checks use sums and not fixed counts.
TEST(PlatCompletionPortTest, DissociateAndDrainLeaveNoTransferWithoutItsPacket) {
  TempFd f;
  std::vector<char> data(1 << 16, 'x');
  ASSERT_EQ(Plat::writeFileAt(f.fd(), data.data(), data.size(), 0), static_cast<std::int64_t>(data.size()));
  Plat::CompletionPort* port = Plat::createCompletionPort(1, 1);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 9));
  constexpr int kCount = 64;
  std::vector<Plat::Overlapped> ovs(kCount);
  std::vector<std::vector<char>> bufs(kCount, std::vector<char>(data.size()));
  for (int i = 0; i < kCount; ++i)
    Plat::readFileOverlapped(f.fd(), bufs[i].data(), static_cast<std::uint32_t>(data.size()), &ovs[i]);
  Plat::dissociateFromPort(f.fd());  // the queued ones end with 995, the running one ends
  int done = 0, aborted = 0;
  std::vector<int> seen(kCount, 0);
  for (int i = 0; i < kCount; ++i) {
    Got g = take(port, 5000);
    ASSERT_NE(g.overlapped, nullptr);
    // The distance from the start of ovs is the index of the read. This holds because the vector
    // is not resized while the port has pointers into it.
    ++seen[g.overlapped - ovs.data()];
    if (g.ok && g.bytes == data.size()) ++done;
    if (!g.ok && g.error == Plat::kErrorOperationAborted) ++aborted;
  }
  // A short read or any other error is counted in neither number, so the sum reaches 64 only if
  // every read was complete or aborted.
  EXPECT_EQ(done + aborted, kCount);
  for (int s : seen) EXPECT_EQ(s, 1);
  EXPECT_EQ(take(port, 0).error, 258);  // nothing more
  // The descriptor is free before the running transfer's packet is posted,
  // and the transfer counts as pending until its packet is out: the count
  // reaches 0 once every packet has been taken.
  for (int i = 0; i < 5000 && Plat::completionPortPendingTransfers(port) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Plat::completionPortPendingTransfers(port), 0);
  char b;
  Plat::Overlapped o;
  // The port is still open, but the descriptor is no longer tied to it, so the start fails the
  // same way as on a descriptor that was never tied.
  EXPECT_FALSE(Plat::readFileOverlapped(f.fd(), &b, 1, &o));
  EXPECT_EQ(Plat::lastError(), Plat::kErrorInvalidHandle);
  Plat::closeCompletionPort(port);
}

TEST(PlatCompletionPortTest, OffsetsPastFourGigabytes) {
  TempFd f;
  Plat::CompletionPort* port = Plat::createCompletionPort(1);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 3));
  // 5 * 2^30 + 123 = 5368709243 does not fit in 32 bits; cut to 32 bits it would become
  // 1073741947.
  const std::int64_t offset = (5ll << 30) + 123;  // a sparse file
  const char text[] = "beyond four gigabytes";
  Plat::Overlapped w;
  w.offset = offset;
  Plat::writeFileOverlapped(f.fd(), text, sizeof text, &w);
  Got g = take(port);
  ASSERT_TRUE(g.ok);
  // The size catches a truncated offset that reading back would miss, because a read cut the same
  // way would find the text at the wrong place. Expected is 5368709243 plus 22 bytes, the
  // terminating null included.
  EXPECT_EQ(Plat::fileSizeOf(f.fd()), offset + static_cast<std::int64_t>(sizeof text));
  char in[sizeof text] = {};
  Plat::Overlapped r;
  r.offset = offset;
  Plat::readFileOverlapped(f.fd(), in, sizeof in, &r);
  g = take(port);
  ASSERT_TRUE(g.ok);
  EXPECT_STREQ(in, text);
  Plat::closeCompletionPort(port);
}

// On Linux, writes to /dev/full fail for lack of space, which gives a real write error without
// filling a disk. The start must still report pending and leave the failure to the packet.
TEST(PlatCompletionPortTest, AWriteToAFullDeviceGivesAFailurePacket) {
  int fd = Plat::openFile("/dev/full", Plat::kFileReadWrite);
  ASSERT_GE(fd, 0);
  Plat::CompletionPort* port = Plat::createCompletionPort(1);
  ASSERT_TRUE(Plat::associateWithPort(port, fd, 5));
  char data[4096] = {};
  Plat::Overlapped o;
  EXPECT_FALSE(Plat::writeFileOverlapped(fd, data, sizeof data, &o));
  EXPECT_EQ(Plat::lastError(), Plat::kErrorIoPending);
  Got g = take(port, 5000);
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.overlapped, &o);
  EXPECT_EQ(g.error, Plat::kErrorDiskFull);
  EXPECT_EQ(o.status, Plat::kErrorDiskFull);
  EXPECT_EQ(o.bytes, 0u);
  // Untied while the descriptor is still open, so the port holds no tie to a number that the
  // system may hand out again after the close.
  Plat::dissociateFromPort(fd);
  Plat::closeFile(fd);
  Plat::closeCompletionPort(port);
}

// Completions given to a handler on the executor thread, in the order they
// arrive.
struct Recorder {
  // Guards the three vectors, whose entries at one index belong to the same completion. Handlers
  // may run on several executors at once.
  std::mutex m;
  std::vector<Plat::Overlapped*> order;
  std::vector<int> errors;
  std::vector<std::thread::id> threads;
  // Raised after the entry is stored and the lock released, so whoever reads n here knows that n
  // entries are in the vectors.
  std::atomic<int> count{0};
  static void handle(void* self, std::uint32_t, std::uintptr_t, Plat::Overlapped* o, int error) {
    Recorder* r = static_cast<Recorder*>(self);
    {
      std::lock_guard<std::mutex> lock(r->m);
      r->order.push_back(o);
      r->errors.push_back(error);
      r->threads.push_back(std::this_thread::get_id());
    }
    r->count.fetch_add(1);
  }
  // Polls for about five seconds at least and returns either way, so callers check count
  // afterwards to tell arrival from a timeout.
  void waitFor(int n) {
    for (int i = 0; i < 5000 && count.load() < n; ++i) Plat::sleepMs(1);
  }
  // Every completion so far was a success, the i-th for ovs[i].
  void expectSuccessesInOrder(const Plat::Overlapped* ovs) {
    std::lock_guard<std::mutex> lock(m);
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(order[i], &ovs[i]) << i;
      EXPECT_EQ(errors[i], 0) << i;
    }
  }
};

// The handler is set before the descriptor is tied and before any transfer starts, so no
// completion can come out as a packet first.
TEST(PlatCompletionPortTest, AHandlerTakesTheCompletionsOnTheExecutorInsteadOfPackets) {
  TempFd f;
  Plat::CompletionPort* port = Plat::createCompletionPort(1, 2);
  Recorder rec;
  Plat::setCompletionHandler(port, &Recorder::handle, &rec);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 4));
  char data[64] = "handled";
  Plat::Overlapped w, r;
  Plat::writeFileOverlapped(f.fd(), data, sizeof data, &w);
  // The read needs the bytes of the write. Waiting here makes the order certain and also fixes the
  // positions of the two entries in the record.
  rec.waitFor(1);
  char in[64] = {};
  Plat::readFileOverlapped(f.fd(), in, sizeof in, &r);
  rec.waitFor(2);
  // Lets the executors finish before the vectors are read below without the mutex.
  Plat::drainCompletionPort(port);
  ASSERT_EQ(rec.count.load(), 2);
  EXPECT_EQ(rec.order[0], &w);
  EXPECT_EQ(rec.order[1], &r);
  EXPECT_EQ(rec.errors[0], 0);
  EXPECT_NE(rec.threads[0], std::this_thread::get_id());
  EXPECT_STREQ(in, "handled");
  EXPECT_EQ(take(port, 0).error, 258);  // no packet besides
  Plat::closeCompletionPort(port);
}

// Four executors serve the port, so the order cannot come merely from there being a single thread.
TEST(PlatCompletionPortTest, WritesOfOneDescriptorRunOneAfterAnotherInTheOrderStarted) {
  TempFd f;
  Plat::CompletionPort* port = Plat::createCompletionPort(1, 4);
  Recorder rec;
  Plat::setCompletionHandler(port, &Recorder::handle, &rec);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 4));
  // Every write covers the same bytes: only in order does the last one win.
  constexpr int kCount = 120;
  std::vector<std::vector<char>> bufs;
  // Each buffer is filled with its own index; 119, the highest, still fits a signed char, so the
  // final contents name the write that came last.
  for (int i = 0; i < kCount; ++i) bufs.emplace_back(1 << 18, static_cast<char>(i));
  std::vector<Plat::Overlapped> ovs(kCount);
  for (int i = 0; i < kCount; ++i)
    Plat::writeFileOverlapped(f.fd(), bufs[i].data(), static_cast<std::uint32_t>(bufs[i].size()), &ovs[i]);
  rec.waitFor(kCount);
  ASSERT_EQ(rec.count.load(), kCount);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(rec.order[i], &ovs[i]) << i;
  std::vector<char> in(1 << 18);
  ASSERT_EQ(Plat::readFileAt(f.fd(), in.data(), in.size(), 0), static_cast<std::int64_t>(in.size()));
  EXPECT_EQ(in, bufs.back());
  Plat::closeCompletionPort(port);
}

// The handler of the first write holds its thread until the second write's
// bytes are in the file: the next write of a descriptor does not wait for the
// delivery of the one before, and deliveries keep the order of the writes.
struct HeldDelivery {
  int fd = -1;
  std::atomic<bool> sawNext{false};
  Recorder rec;
  static void handle(void* self, std::uint32_t bytes, std::uintptr_t key, Plat::Overlapped* o, int error) {
    HeldDelivery* h = static_cast<HeldDelivery*>(self);
    // Count is still 0 only during the first delivery, because Recorder::handle raises it at the
    // end of this function. Later deliveries skip the wait.
    if (h->rec.count.load() == 0) {
      char in[4] = {};
      // Bounded, so that a port which runs the next write only after this delivery leaves sawNext
      // false and fails the test instead of hanging it.
      for (int i = 0; i < 5000 && !h->sawNext.load(); ++i) {
        // Offset 4096 is where the second write begins, right behind the 4096 bytes of the first.
        // Until it has run, the read gets fewer than 4 bytes or other contents.
        if (Plat::readFileAt(h->fd, in, sizeof in, 4096) == 4 && std::memcmp(in, "next", 4) == 0)
          h->sawNext.store(true);
        else
          Plat::sleepMs(1);
      }
    }
    // Recorded only after the wait, so a later delivery that overtook this one would stand before
    // it in order.
    Recorder::handle(&h->rec, bytes, key, o, error);
  }
};

// Needs two executors: one is held inside the first handler while the other runs the writes behind
// it.
TEST(PlatCompletionPortTest, TheNextWriteRunsWhileTheLastOneIsDeliveredInOrder) {
  TempFd f;
  Plat::CompletionPort* port = Plat::createCompletionPort(1, 2);
  HeldDelivery held;
  held.fd = f.fd();
  Plat::setCompletionHandler(port, &HeldDelivery::handle, &held);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 4));
  std::vector<char> first(4096, 'a');
  char next[4] = {'n', 'e', 'x', 't'};
  char last[4] = {'l', 'a', 's', 't'};
  Plat::Overlapped ovs[3];
  ovs[1].offset = 4096;
  ovs[2].offset = 8192;
  Plat::writeFileOverlapped(f.fd(), first.data(), static_cast<std::uint32_t>(first.size()), &ovs[0]);
  Plat::writeFileOverlapped(f.fd(), next, sizeof next, &ovs[1]);
  Plat::writeFileOverlapped(f.fd(), last, sizeof last, &ovs[2]);
  held.rec.waitFor(3);
  Plat::drainCompletionPort(port);
  EXPECT_TRUE(held.sawNext.load());
  ASSERT_EQ(held.rec.count.load(), 3);
  held.rec.expectSuccessesInOrder(ovs);
  EXPECT_EQ(Plat::completionPortPendingTransfers(port), 0);
  EXPECT_EQ(take(port, 0).error, 258);  // no packet besides
  Plat::closeCompletionPort(port);
}

// Writes that ran are delivered even when their descriptor is untied before
// an executor takes the delivery.
TEST(PlatCompletionPortTest, WritesThatRanAreDeliveredAfterADissociation) {
  TempFd f;
  Plat::CompletionPort* port = Plat::createCompletionPort(1, 2);
  Recorder rec;
  Plat::setCompletionHandler(port, &Recorder::handle, &rec);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 8));
  // 32 MiB keeps the first write busy long enough for the hold to be set. The small writes go to
  // 33554432 and 33554436, so the file ends at 33554440 once all three have run.
  std::vector<char> big(32 << 20, 'b');
  char small[2][4] = {{'o', 'n', 'e', '1'}, {'t', 'w', 'o', '2'}};
  Plat::Overlapped ovs[3];
  ovs[1].offset = static_cast<std::int64_t>(big.size());
  ovs[2].offset = ovs[1].offset + 4;
  Plat::writeFileOverlapped(f.fd(), big.data(), static_cast<std::uint32_t>(big.size()), &ovs[0]);
  Plat::writeFileOverlapped(f.fd(), small[0], 4, &ovs[1]);
  Plat::writeFileOverlapped(f.fd(), small[1], 4, &ovs[2]);
  // Once the first write runs, no executor takes new work: the writes behind
  // it still run, their delivery waits.
  while (Plat::fileSizeOf(f.fd()) == 0) std::this_thread::yield();
  Plat::holdCompletionPortExecutors(port, true);
  for (int i = 0; i < 5000 && Plat::fileSizeOf(f.fd()) < ovs[2].offset + 4; ++i) Plat::sleepMs(1);
  // The file size shows that the bytes have arrived, not that the executor is done with the write;
  // this leaves it a moment to finish.
  Plat::sleepMs(10);
  // Untied while the executors are held, so the waiting deliveries are still outstanding at this
  // moment; only then is the hold lifted.
  Plat::dissociateFromPort(f.fd());
  Plat::holdCompletionPortExecutors(port, false);
  rec.waitFor(3);
  ASSERT_EQ(rec.count.load(), 3);
  Plat::drainCompletionPort(port);
  rec.expectSuccessesInOrder(ovs);
  EXPECT_EQ(take(port, 0).error, 258);  // none aborted
  Plat::closeCompletionPort(port);
}

// A handler that unties the descriptor at the first write's completion: the
// writes that ran are delivered to it, those that never ran come back as
// aborted packets, and every record is told exactly once.
struct DissociateAtFirst {
  int fd = -1;
  Recorder rec;
  static void handle(void* self, std::uint32_t bytes, std::uintptr_t key, Plat::Overlapped* o, int error) {
    DissociateAtFirst* d = static_cast<DissociateAtFirst*>(self);
    // Has to be read before the call below, which raises count.
    bool first = d->rec.count.load() == 0;
    Recorder::handle(&d->rec, bytes, key, o, error);
    // Runs inside the handler, so the dissociation happens while this very delivery is still under
    // way on an executor thread.
    if (first) Plat::dissociateFromPort(d->fd);
  }
};

TEST(PlatCompletionPortTest, DissociatingInAWriteHandlerTellsEveryWriteOnce) {
  TempFd f;
  Plat::CompletionPort* port = Plat::createCompletionPort(1, 3);
  DissociateAtFirst d;
  d.fd = f.fd();
  Plat::setCompletionHandler(port, &DissociateAtFirst::handle, &d);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 6));
  constexpr int kCount = 32;
  std::vector<char> data(1 << 18, 'w');
  std::vector<Plat::Overlapped> ovs(kCount);
  // A write started after the dissociation fails to start (untied).
  int started = 0;
  // Races with the handler's dissociation. Once the descriptor is untied all later starts fail, so
  // the accepted writes are exactly the indices below started.
  for (int i = 0; i < kCount; ++i) {
    Plat::writeFileOverlapped(f.fd(), data.data(), static_cast<std::uint32_t>(data.size()), &ovs[i]);
    if (Plat::lastError() == Plat::kErrorIoPending)
      ++started;
    else
      EXPECT_EQ(Plat::lastError(), Plat::kErrorInvalidHandle);
  }
  std::vector<int> seen(kCount, 0);
  int packets = 0;
  // Deliveries and packets together must reach started. Each pass waits up to 20 ms for a packet
  // and then looks at the handler's count again.
  for (int i = 0; i < 500 && d.rec.count.load() + packets < started; ++i) {
    Got g = take(port, 20);
    if (!g.overlapped) continue;
    EXPECT_EQ(g.error, Plat::kErrorOperationAborted);
    ++seen[g.overlapped - ovs.data()];
    ++packets;
  }
  Plat::drainCompletionPort(port);
  EXPECT_EQ(take(port, 0).error, 258);  // nothing told twice
  EXPECT_EQ(Plat::completionPortPendingTransfers(port), 0);
  // Delivered in the order written, before every aborted one.
  d.rec.expectSuccessesInOrder(ovs.data());
  // Locked only after expectSuccessesInOrder has returned, because that function takes the same
  // mutex and std::mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> lock(d.rec.m);
  for (Plat::Overlapped* o : d.rec.order) ++seen[o - ovs.data()];
  EXPECT_EQ(static_cast<int>(d.rec.order.size()) + packets, started);
  // Adds up both routes. With 10 writes started, 4 delivered and 6 aborted, entries 0 to 9 must be
  // 1 and entries 10 to 31 must be 0.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], i < started ? 1 : 0) << i;
  Plat::closeCompletionPort(port);
}

// No handler is set, so finished and aborted writes alike come out as packets. All 32 starts
// precede the dissociation, hence exactly 32 packets are due.
TEST(PlatCompletionPortTest, DissociatingEndsTheWritesWaitingBehindARunningOne) {
  TempFd f;
  Plat::CompletionPort* port = Plat::createCompletionPort(1, 2);
  ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 9));
  constexpr int kCount = 32;
  std::vector<char> data(1 << 20, 'w');
  std::vector<Plat::Overlapped> ovs(kCount);
  for (int i = 0; i < kCount; ++i)
    Plat::writeFileOverlapped(f.fd(), data.data(), static_cast<std::uint32_t>(data.size()), &ovs[i]);
  Plat::dissociateFromPort(f.fd());
  std::vector<int> seen(kCount, 0);
  for (int i = 0; i < kCount; ++i) {
    Got g = take(port, 5000);
    ASSERT_NE(g.overlapped, nullptr);
    ++seen[g.overlapped - ovs.data()];
    EXPECT_TRUE(g.ok || g.error == Plat::kErrorOperationAborted);
  }
  for (int s : seen) EXPECT_EQ(s, 1);
  Plat::drainCompletionPort(port);
  EXPECT_EQ(Plat::completionPortPendingTransfers(port), 0);
  EXPECT_EQ(take(port, 0).error, 258);
  Plat::closeCompletionPort(port);
}

// A read that a handler starts runs next on the same executor thread; one
// that a dissociation ends before it ran comes back as an aborted packet.
struct Chain {
  int fd = -1;
  char buf[64] = {};
  std::vector<Plat::Overlapped> ovs = std::vector<Plat::Overlapped>(8);
  // Index of the next read to start. It begins at 1 because the test itself starts the read of
  // ovs[0].
  std::atomic<int> next{1};
  std::mutex m;
  std::vector<std::thread::id> threads;
  std::vector<int> errors;
  bool dissociateAtLast = false;
  static void handle(void* self, std::uint32_t, std::uintptr_t, Plat::Overlapped*, int error) {
    Chain* c = static_cast<Chain*>(self);
    {
      std::lock_guard<std::mutex> lock(c->m);
      c->threads.push_back(std::this_thread::get_id());
      c->errors.push_back(error);
    }
    int i = c->next.fetch_add(1);
    // With 8 records, the delivery of the last read draws index 8 and ends the chain.
    if (i >= static_cast<int>(c->ovs.size())) return;
    Plat::readFileOverlapped(c->fd, c->buf, sizeof c->buf, &c->ovs[i]);
    // The last read has only just been started and this handler still occupies its executor, so
    // the dissociation reaches the read before it runs.
    if (c->dissociateAtLast && i == static_cast<int>(c->ovs.size()) - 1) Plat::dissociateFromPort(c->fd);
  }
};

TEST(PlatCompletionPortTest, AReadStartedByAHandlerRunsOnItsThreadUnlessADissociationEndsIt) {
  for (bool dissociate : {false, true}) {
    TempFd f;
    char data[64] = "chained";
    ASSERT_EQ(Plat::writeFileAt(f.fd(), data, sizeof data, 0), 64);
    Plat::CompletionPort* port = Plat::createCompletionPort(1, 4);
    Chain chain;
    chain.fd = f.fd();
    chain.dissociateAtLast = dissociate;
    Plat::setCompletionHandler(port, &Chain::handle, &chain);
    ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 2));
    Plat::readFileOverlapped(f.fd(), chain.buf, sizeof chain.buf, &chain.ovs[0]);
    // When cut, the eighth read is not handed to the handler, so 7 deliveries are expected and the
    // last record comes back as a packet.
    const std::size_t handled = dissociate ? chain.ovs.size() - 1 : chain.ovs.size();
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard<std::mutex> lock(chain.m);
        if (chain.threads.size() >= handled) break;
      }
      Plat::sleepMs(1);
    }
    // Drained before the mutex is taken: a handler needs chain.m to record itself, so draining
    // with the lock held could block both.
    Plat::drainCompletionPort(port);
    std::lock_guard<std::mutex> lock(chain.m);
    ASSERT_EQ(chain.threads.size(), handled) << dissociate;
    for (std::size_t i = 0; i < handled; ++i) {
      // Any of the four executors may take the first read, but the rest of the chain must stay on
      // that one.
      EXPECT_EQ(chain.threads[i], chain.threads[0]) << i;
      EXPECT_EQ(chain.errors[i], 0) << i;
    }
    if (dissociate) {
      Got g = take(port, 5000);
      EXPECT_EQ(g.overlapped, &chain.ovs.back());
      EXPECT_EQ(g.error, Plat::kErrorOperationAborted);
    }
    EXPECT_EQ(take(port, 0).error, 258);
    Plat::closeCompletionPort(port);
  }
}

// Four chains of reads (each handler starts the next one, kept for its
// executor) cut by a dissociation or a drain at a random moment: every read
// that started is told exactly once, none runs after a dissociation has
// returned (the file is overwritten then), and nothing is told after a drain
// has returned.
struct Race {
  // Upper bound for one round. Each read gets its own record, buffer and counters, so a double or
  // missing report can be pinned to a single read.
  static constexpr int kReads = 4000;
  int fd = -1;
  std::vector<Plat::Overlapped> ovs = std::vector<Plat::Overlapped>(kReads);
  std::vector<std::array<char, 64>> bufs = std::vector<std::array<char, 64>>(kReads);
  std::vector<std::atomic<int>> started = std::vector<std::atomic<int>>(kReads);
  std::vector<std::atomic<int>> told = std::vector<std::atomic<int>>(kReads);
  std::atomic<int> next{0};
  std::atomic<int> handled{0};
  int index(Plat::Overlapped* o) const { return static_cast<int>(o - ovs.data()); }
  void start() {
    // Handlers of different chains call this at the same time; the atomic increment gives each
    // call a slot of its own.
    int i = next.fetch_add(1);
    if (i >= kReads) return;
    // The flag is set after the start returns, and by then another thread may already have told
    // the read. Started and told are therefore compared only after the drain.
    if (!Plat::readFileOverlapped(fd, bufs[i].data(), 64, &ovs[i]) && Plat::lastError() == Plat::kErrorIoPending)
      started[i] = 1;
  }
  static void handle(void* self, std::uint32_t, std::uintptr_t, Plat::Overlapped* o, int) {
    Race* r = static_cast<Race*>(self);
    // Counted, not just flagged, so a read told twice shows as 2.
    ++r->told[r->index(o)];
    ++r->handled;
    r->start();
  }
};

TEST(PlatCompletionPortTest, ChainedReadsCutByADissociationOrADrainAreEachToldOnce) {
  // A fixed seed repeats the same sequence of delays in every run; the thread timing around them
  // still varies.
  std::mt19937 random(7);
  for (int round = 0; round < 120; ++round) {
    const bool drain = round % 2 == 1;
    TempFd f;
    std::array<char, 64> before;
    before.fill('a');
    ASSERT_EQ(Plat::writeFileAt(f.fd(), before.data(), 64, 0), 64);
    Plat::CompletionPort* port = Plat::createCompletionPort(1, 4);
    Race race;
    race.fd = f.fd();
    Plat::setCompletionHandler(port, &Race::handle, &race);
    ASSERT_TRUE(Plat::associateWithPort(port, f.fd(), 3));
    for (int c = 0; c < 4; ++c) race.start();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    int handledAtCut = 0;
    if (drain) {
      Plat::drainCompletionPort(port);
      // Taken once the drain has returned, so any handler call after that makes the later
      // comparison fail.
      handledAtCut = race.handled.load();
    } else {
      Plat::dissociateFromPort(f.fd());
      std::array<char, 64> after;
      after.fill('b');
      // A read that still ran after the dissociation would pick up 'b', which the buffer check at
      // the end detects.
      ASSERT_EQ(Plat::writeFileAt(f.fd(), after.data(), 64, 0), 64);
      Plat::drainCompletionPort(port);
    }
    // Gives a stray delivery time to show itself before the counts are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (drain) {
      EXPECT_EQ(race.handled.load(), handledAtCut) << round;
    }
    // Takes packets until a wait of 0 ms finds none. Successful reads go to the handler, so what
    // is left here must be aborted ones.
    for (Got g; (g = take(port, 0)).overlapped;) {
      EXPECT_EQ(g.error, Plat::kErrorOperationAborted) << round;
      ++race.told[race.index(g.overlapped)];
    }
    int startedCount = 0;
    for (int i = 0; i < Race::kReads; ++i) {
      startedCount += race.started[i];
      // Covers both directions: an accepted read must be told once (1 and 1), a refused or unused
      // slot not at all (0 and 0).
      ASSERT_EQ(race.told[i].load(), race.started[i].load()) << round << " read " << i;
      // Only a read that succeeded has filled its buffer; an aborted one has no contents to
      // compare.
      if (race.told[i] && race.ovs[i].status == 0) {
        EXPECT_EQ(race.bufs[i][0], 'a') << round << " read " << i;
      }
    }
    // The four starts made by the test precede the cut, so at least these must have been accepted.
    EXPECT_GE(startedCount, 4) << round;
    Plat::closeCompletionPort(port);
  }
}

}  // namespace
