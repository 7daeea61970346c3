// Asynchronous transfers of open files, on both I/O roads.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "IgcAsyncTestSupport.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcFileRaw_Path.h"
#include "IgcIo/IgcIoRequest.h"
#include "IgcIo/Support/IgcIoTestFiles.h"
#include "Platform/PlatCompletionPort.h"

namespace fs = std::filesystem;
using IgcIoTest::readFile;
using IgcIoTest::TempDir;
using IgcIoTest::writeFile;
using iotest::Receiver;
using iotest::RequestPtr;
using FilePtr = IgcSmartPointer<IgcFileRaw>;

namespace {

FilePtr openPath(const std::string& path, int mode) { return IgcFileRaw::open(IgcPathName(path.c_str()), mode); }

// Copies the bytes into the request's own buffer, so the string may go away while the transfer is
// still running.
RequestPtr request(std::int64_t offset, const std::string& bytes) {
  RequestPtr r = iotest::newRequest(offset, static_cast<int>(bytes.size()));
  std::memcpy(r->data(), bytes.data(), bytes.size());
  return r;
}

// An unchecked cast: it holds because the files it is given here were opened by path.
IgcFileRaw_Path* pathFile(const FilePtr& f) { return static_cast<IgcFileRaw_Path*>(f.get()); }

std::string bytesOf(IgcIoRequest* r) { return std::string(static_cast<char*>(r->data()), r->length()); }

// Both roads: the completion port, and the posted-I/O threads.
class IgcFileRawAsyncTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Exceptions left by an earlier test would be counted as this test's own, so the queue is
    // emptied first. The road is set before the matching I/O side is started.
    IgcClearExceptionQueue();
    posted_ = GetParam();
    IgcSetWin9xRoad(posted_);
    if (posted_)
      IgcIoPost_Start();
    else
      IgcIoNt_Start();
  }
  void TearDown() override {
    if (posted_)
      IgcIoPost_Stop();
    else
      IgcIoNt_Stop();
    // The road is a process-wide setting and goes back to its default only after the I/O side
    // started under it has stopped. The handle count can be zero here because the tests' file
    // pointers are locals and are already gone.
    IgcSetWin9xRoad(false);
    EXPECT_EQ(IgcFileRaw::openHandleCount(), 0);
    IgcClearExceptionQueue();
  }

  bool posted_ = false;
  TempDir dir_;
};

TEST_P(IgcFileRawAsyncTest, WritesAndReadsArriveWhole) {
  std::string path = dir_.file("f");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  std::vector<std::string> blocks = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  std::vector<RequestPtr> writes;
  // Held by pointer because the requests keep the receiver's address, which must not change when
  // the vector grows.
  std::vector<std::unique_ptr<Receiver>> heard;
  // Blocks start every 8 bytes and the longest, "epsilon", has 7, so none overlap in whatever
  // order they complete. The sixth starts at 40 and has 4 bytes, hence the size of 44.
  std::int64_t at = 0;
  for (const std::string& b : blocks) {
    writes.push_back(request(at, b));
    heard.push_back(std::make_unique<Receiver>());
    writes.back()->attachReceiver(heard.back().get());
    f->issueWrite(writes.back().get());
    at += 8;
  }
  // The recorded size grows at the issue.
  EXPECT_EQ(f->size(), 40 + 4);
  for (auto& h : heard) EXPECT_EQ(h->waitDone(), IgcIoRequestState::Done);
  std::string disk = readFile(path);
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(disk.substr(i * 8, blocks[i].size()), blocks[i]);

  // Appended where the size says.
  RequestPtr tail = request(0, "tail");
  Receiver tailHeard;
  tail->attachReceiver(&tailHeard);
  // 44 is already a multiple of 4, so no padding is added. The offset 0 given to the request is
  // not where it lands: the append picks the place and returns it.
  EXPECT_EQ(f->issueAppend(tail.get(), 4, 0), 44);
  EXPECT_EQ(tailHeard.waitDone(), IgcIoRequestState::Done);

  std::vector<RequestPtr> reads;
  // These receivers have had their dispose call, so they can be destroyed although the write
  // requests still exist.
  heard.clear();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    reads.push_back(iotest::newRequest(static_cast<std::int64_t>(i) * 8, static_cast<int>(blocks[i].size())));
    heard.push_back(std::make_unique<Receiver>());
    reads.back()->attachReceiver(heard.back().get());
    f->issueRead(reads.back().get());
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(heard[i]->waitDone(), IgcIoRequestState::Done);
    EXPECT_EQ(bytesOf(reads[i].get()), blocks[i]);
  }
  EXPECT_EQ(readFile(path).substr(44), "tail");
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST_P(IgcFileRawAsyncTest, AReadPastFourGigabytes) {
  std::string path = dir_.file("big");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  // 5 GiB needs more than 32 bits; an offset cut to 32 bits would land at 1 GiB, and the file size
  // below would show it.
  const std::int64_t at = 5ll << 30;
  RequestPtr w = request(at, "far away");
  Receiver wHeard;
  w->attachReceiver(&wHeard);
  f->issueWrite(w.get());
  EXPECT_EQ(wHeard.waitDone(), IgcIoRequestState::Done);
  EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(at + 8));
  // Starts 4 bytes into "far away", so the expected text proves that the exact offset was used,
  // not just the right region.
  RequestPtr r = iotest::newRequest(at + 4, 4);
  Receiver rHeard;
  r->attachReceiver(&rHeard);
  f->issueRead(r.get());
  EXPECT_EQ(rHeard.waitDone(), IgcIoRequestState::Done);
  EXPECT_EQ(bytesOf(r.get()), "away");
}

TEST_P(IgcFileRawAsyncTest, AClosedFileReopensForAReadAfterItsCheck) {
  std::string path = dir_.file("f");
  writeFile(path, "0123456789");
  FilePtr f = openPath(path, IgcFileRaw::ModeRead);
  f->closeHandle();
  RequestPtr r = iotest::newRequest(2, 3);
  Receiver heard;
  r->attachReceiver(&heard);
  // The descriptor is closed, so the read has to reopen the file first. Nothing changed on disk,
  // and bytes 2 to 4 arrive.
  f->issueRead(r.get());
  EXPECT_EQ(heard.waitDone(), IgcIoRequestState::Done);
  EXPECT_EQ(bytesOf(r.get()), "234");

  // Changed behind its back: the issuer hears it, nothing is transferred.
  f->closeHandle();
  writeFile(path, "abcdefghij");
  // The new text has the old length and may be written within the same clock tick, so the time is
  // moved by an hour to make the change certain to show.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  RequestPtr late = iotest::newRequest(0, 3);
  Receiver lateHeard;
  late->attachReceiver(&lateHeard);
  bool modified = false;
  try {
    f->issueRead(late.get());
  } catch (IgcException* e) {
    // Takes over the thrown pointer, so the exception is freed when the handler ends.
    IgcExceptionPtr drop(e);
    modified = dynamic_cast<IgcIoEx_ReadFileModifiedWhileClosed*>(e) != nullptr;
  }
  if (posted_) {
    // The posted road reads synchronously on its own thread, without the
    // check, as on the systems it stands for.
    EXPECT_FALSE(modified);
    EXPECT_EQ(lateHeard.waitDone(), IgcIoRequestState::Done);
    EXPECT_EQ(bytesOf(late.get()), "abc");
  } else {
    EXPECT_TRUE(modified);
    // The test gives up its reference before it waits, and the receiver must then hear Aborted.
    // Left to the end of the scope, the receiver would be destroyed before the request, as it was
    // declared later.
    late.release();
    EXPECT_EQ(lateHeard.waitDone(), IgcIoRequestState::Aborted);
  }
  // Neither outcome may leave a transfer counted as issued.
  EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 0);
}

TEST_P(IgcFileRawAsyncTest, AShortReadIsPostedAndTheNextTransferStillRuns) {
  std::string path = dir_.file("f");
  writeFile(path, "0123456789");
  FilePtr f = openPath(path, IgcFileRaw::ModeRead);
  // Cut behind the file's back while it is open: its recorded size stays 10.
  fs::resize_file(path, 5);
  // Bytes 0 to 9 fit the recorded size, so the check at the issue passes and only the transfer
  // itself meets the early end.
  RequestPtr r = iotest::newRequest(0, 10);
  Receiver heard;
  r->attachReceiver(&heard);
  f->issueRead(r.get());
  EXPECT_EQ(heard.waitDone(), IgcIoRequestState::Aborted);
  // The port reports the count it read; the posted road reads synchronously.
  if (posted_)
    EXPECT_EQ(iotest::drainExceptions<IgcIoEx_Unexpected_EndOfFile>(), 1);
  else
    EXPECT_EQ(iotest::drainExceptions<IgcIoEx_ReadFailure>(), 1);
  // Bytes 1 to 3 lie within the 5 that are left. Their arrival shows that the failure did not stop
  // the I/O side.
  RequestPtr next = iotest::newRequest(1, 3);
  Receiver nextHeard;
  next->attachReceiver(&nextHeard);
  f->issueRead(next.get());
  EXPECT_EQ(nextHeard.waitDone(), IgcIoRequestState::Done);
  EXPECT_EQ(bytesOf(next.get()), "123");
}

TEST_P(IgcFileRawAsyncTest, AFailedWriteIsAWriteFailure) {
  // On Linux /dev/full opens normally and refuses each write for lack of space, so the error
  // arises in the transfer and not at the open.
  FilePtr full = openPath("/dev/full", IgcFileRaw::ModeReadWrite);
  RequestPtr w = request(0, "abc");
  Receiver heard;
  w->attachReceiver(&heard);
  full->issueWrite(w.get());
  EXPECT_EQ(heard.waitDone(), IgcIoRequestState::Aborted);
  // Both types are counted, as a failed transfer must be reported by its direction and not as a
  // read failure by default.
  int writeFailures = 0, readFailures = 0;
  while (!IgcExceptionQueueEmpty()) {
    IgcExceptionPtr e = IgcPopException();
    writeFailures += dynamic_cast<IgcIoEx_WriteFailure*>(e.get()) != nullptr;
    readFailures += dynamic_cast<IgcIoEx_ReadFailure*>(e.get()) != nullptr;
  }
  EXPECT_EQ(writeFailures, 1);
  EXPECT_EQ(readFailures, 0);
}

TEST_P(IgcFileRawAsyncTest, AWriteToAFileRemovedWhileOpenEndsAborted) {
  std::string path = dir_.file("gone");
  FilePtr f = openPath(path, IgcFileRaw::ModeTruncate);
  RequestPtr first = request(0, "kept");
  Receiver firstHeard;
  first->attachReceiver(&firstHeard);
  f->issueWrite(first.get());
  EXPECT_EQ(firstHeard.waitDone(), IgcIoRequestState::Done);
  // On POSIX systems a descriptor outlives the file's name, so the system alone would accept the
  // next write and its data would vanish with the last close.
  fs::remove(path);
  RequestPtr w = request(4, "lost");
  Receiver heard;
  w->attachReceiver(&heard);
  f->issueWrite(w.get());
  EXPECT_EQ(heard.waitDone(), IgcIoRequestState::Aborted);
  // The failure must reach the receiver once, not once from the start and again from the end of
  // the transfer.
  EXPECT_EQ(heard.done(), 1);
  // Reported once, as a write failure.
  int writeFailures = 0, reports = 0;
  while (!IgcExceptionQueueEmpty()) {
    IgcExceptionPtr e = IgcPopException();
    ++reports;
    writeFailures += dynamic_cast<IgcIoEx_WriteFailure*>(e.get()) != nullptr;
  }
  EXPECT_EQ(writeFailures, 1);
  EXPECT_EQ(reports, 1);
}

TEST_P(IgcFileRawAsyncTest, KillCancelsWaitingRequests) {
  // Four transfers that never end hold every slot.
  IgcSmartPointer<iotest::RecordingDevice> busy = iotest::RecordingDevice::create();
  std::vector<RequestPtr> held;
  // The recording device never ends these by itself, so they keep the slots and the read issued
  // below has to stay Queued.
  for (int i = 0; i < IgcIoDeviceFile::maxIssuedRequests; ++i) {
    held.push_back(iotest::newRequest(i, 1));
    busy->issueRead(held.back().get());
  }
  std::string path = dir_.file("f");
  writeFile(path, "0123456789");
  FilePtr f = openPath(path, IgcFileRaw::ModeRead);
  RequestPtr waiting = iotest::newRequest(0, 4);
  Receiver heard;
  waiting->attachReceiver(&heard);
  f->issueRead(waiting.get());
  EXPECT_EQ(waiting->state(), IgcIoRequestState::Queued);
  f->kill();
  EXPECT_EQ(heard.waitDone(), IgcIoRequestState::CancelledQueued);
  EXPECT_FALSE(pathFile(f)->isOpen());
  RequestPtr late = iotest::newRequest(0, 4);
  bool dead = false;
  try {
    // Either call may raise the error; whichever throws first leaves the block, and its text must
    // name the dead file.
    f->issueRead(late.get());
    f->read(late->data(), 4, 0);
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    dead = std::string(e->description()).find("File is dead: " + path) != std::string::npos;
  }
  EXPECT_TRUE(dead);
  // One byte is the full length of these requests, so they end normally and give their slots back
  // before the next test.
  for (IgcIoRequest* r : busy->started()) iotest::complete(r, 1);
}

TEST_P(IgcFileRawAsyncTest, AnotherUsersCloseLeavesAReadInFlightToFinish) {
  std::string path = dir_.file("f");
  writeFile(path, "0123456789");
  FilePtr reader = openPath(path, IgcFileRaw::ModeRead);
  FilePtr other = openPath(path, IgcFileRaw::ModeRead);
  ASSERT_EQ(reader.get(), other.get());
  // The read is given to the system and held there, not yet begun.
  if (posted_)
    IgcIoPost_Stop();
  else
    Plat::holdCompletionPortExecutors(IgcIoNt_FilePort(), true);
  RequestPtr r = iotest::newRequest(3, 4);
  Receiver heard;
  r->attachReceiver(&heard);
  reader->issueRead(r.get());
  EXPECT_EQ(r->state(), IgcIoRequestState::InFlight);
  // Both pointers name one object, so this would take the descriptor from under the reader's
  // transfer. The call must leave it open while a request is in flight.
  other->closeHandle();
  EXPECT_TRUE(pathFile(other)->isOpen());
  if (posted_)
    IgcIoPost_Start();
  else
    Plat::holdCompletionPortExecutors(IgcIoNt_FilePort(), false);
  EXPECT_EQ(heard.waitDone(), IgcIoRequestState::Done);
  EXPECT_EQ(bytesOf(r.get()), "3456");
  // With nothing in flight the close goes through, and the next read opens
  // the file again.
  other->closeHandle();
  EXPECT_FALSE(pathFile(other)->isOpen());
  RequestPtr again = iotest::newRequest(0, 2);
  Receiver againHeard;
  again->attachReceiver(&againHeard);
  reader->issueRead(again.get());
  EXPECT_EQ(againHeard.waitDone(), IgcIoRequestState::Done);
  EXPECT_EQ(bytesOf(again.get()), "01");
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

// The parameter is the value SetUp passes on: false runs a test on the port, true on the posted
// road.
INSTANTIATE_TEST_SUITE_P(Roads, IgcFileRawAsyncTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Posted" : "Port"; });

}  // namespace
