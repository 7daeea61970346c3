// Asynchronous requests of real files end on both I/O roads with each
// receiver told exactly once, whatever the outcome.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Igc/IgcHeapAlloc.h"
#include "IgcIo/IgcAsyncTestSupport.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcIoSettings.h"

using iotest::newRequest;
using iotest::Receiver;
using iotest::RecordingDevice;
using iotest::RequestPtr;
using iotest::TempFile;
using S = IgcIoRequestState;
using FilePtr = IgcSmartPointer<IgcFileRaw>;

namespace {

// Holds the one completion thread inside a receiver until opened.
class GateReceiver : public IgcIoReceiver {
 public:
  void requestIssued(IgcIoRequest*) override {}
  // Sets entered_ before waiting, and the wait lets go of m_, so waitEntered() and open() can both
  // get in. Both conditions share one variable and are kept as flags, so an open() that comes
  // first is not lost: the wait then returns at once.
  void requestDone(IgcIoRequest*) override {
    std::unique_lock<std::mutex> lock(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void dispose(IgcIoRequest*) override {}
  void waitEntered() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readAll(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// Byte i is 'a' + i % 23, so the letters run from 'a' to 'w' and a read from the wrong place
// shows: offset 100 starts with 'i' (100 % 23 = 8), offset 0 with 'a'.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Counts the transfers between their start and their completion.
class CountingDevice : public iotest::FdDevice {
 public:
  static IgcSmartPointer<CountingDevice> create(int fd) {
    return IgcSmartPointer<CountingDevice>(new CountingDevice(fd));
  }
  void startTransfer(IgcIoRequest* r) override {
    // Counted before the base call, since the transfer may complete before that call returns.
    // fetch_add gives the old value, hence the + 1.
    int now = running().fetch_add(1) + 1;
    int seen = max().load();
    // Raises the maximum without a lock. A failed exchange reloads seen with the current maximum,
    // so the loop ends once this thread has stored now or another has stored at least as much.
    while (now > seen && !max().compare_exchange_weak(seen, now)) {
    }
    iotest::FdDevice::startTransfer(r);
  }
  void completed(IgcIoRequest* r, int bytes) override {
    // Taken off before the base call, so that a transfer started from within it is not counted
    // together with this one.
    running().fetch_sub(1);
    iotest::FdDevice::completed(r, bytes);
  }
  static int maxRunning() { return max().load(); }

 private:
  explicit CountingDevice(int fd) : iotest::FdDevice(fd) {}
  // One count for all devices, because the limit under test is shared between them and not kept
  // per file.
  static std::atomic<int>& running() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<int>& max() {
    static std::atomic<int> n{0};
    return n;
  }
};

// The parameter picks the road: true for the posted threads, false for the completion port. Each
// test starts with that road running, and TearDown expects that no request is left issued, so a
// test has to end or release all it issued.
class IgcAsyncIoTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A folder of this process's own: the roads' test processes run side by side.
    std::string pattern = (std::filesystem::temp_directory_path() / "IgcAsyncIoTestXXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so dir_ is taken from the buffer only
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    IgcHeapInit();
    IgcClearExceptionQueue();
    posted_ = GetParam();
    IgcSetWin9xRoad(posted_);
    // One completion thread, so that a gate can hold every completion back.
    IgcIoSettings::instance().setCompletionThreads(1);
    start();
  }
  void TearDown() override {
    // Stopped before the checks below, so that no thread of the road still changes the counts
    // while they are read.
    stop();
    IgcIoSettings::instance().setCompletionThreads(0);
    IgcSetWin9xRoad(false);
    EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 0);
    EXPECT_EQ(IgcIoDeviceFile::topClass(), -1);
    IgcClearExceptionQueue();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void start() {
    if (posted_)
      IgcIoPost_Start();
    else
      IgcIoNt_Start();
  }
  void stop() {
    if (posted_)
      IgcIoPost_Stop();
    else
      IgcIoNt_Stop();
  }

  // From freeze to thaw, transfers that were started stay in flight: the
  // posted threads are stopped, or the port's executor and its completion
  // thread are held.
  void freeze() {
    if (posted_) {
      IgcIoPost_Stop();
      return;
    }
    // The executor is held first, so a transfer issued after the freeze cannot run. The gate then
    // takes up the only completion thread. The gate's own completion is posted by hand, and
    // waitEntered() makes sure the thread is inside the gate before the test goes on.
    Plat::holdCompletionPortExecutors(IgcIoNt_FilePort(), true);
    gate_ = std::make_unique<GateReceiver>();
    gateDevice_ = RecordingDevice::create();
    gateRequest_ = newRequest(0, 1);
    gateRequest_->attachReceiver(gate_.get());
    gateDevice_->issueRead(gateRequest_.get());
    Plat::postCompletion(IgcIoNt_FilePort(), 1, 1, gateRequest_->overlapped());
    gate_->waitEntered();
  }
  void thaw() {
    if (posted_) {
      IgcIoPost_Start();
      return;
    }
    Plat::holdCompletionPortExecutors(IgcIoNt_FilePort(), false);
    gate_->open();
  }

  // Four transfers that end only when released hold every place.
  void block() {
    blocker_ = RecordingDevice::create();
    // With every place taken, the next request issued has to stay Queued, which the queued cases
    // check before they cancel or kill it.
    for (int i = 0; i < IgcIoDeviceFile::maxIssuedRequests; ++i) {
      blocked_.push_back(newRequest(i, 1));
      blocker_->issueRead(blocked_.back().get());
    }
  }
  void unblock() {
    for (RequestPtr& r : blocked_) iotest::complete(r.get(), 1);
    blocked_.clear();
  }

  std::string file(const std::string& bytes) {
    std::string path = dir_ + "/f" + std::to_string(++files_);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  bool posted_ = false;
  std::string dir_;
  int files_ = 0;
  // Stays empty on the posted road, where freeze() just stops the threads.
  std::unique_ptr<GateReceiver> gate_;
  IgcSmartPointer<RecordingDevice> gateDevice_;
  RequestPtr gateRequest_;
  IgcSmartPointer<RecordingDevice> blocker_;
  std::vector<RequestPtr> blocked_;
};

TEST_P(IgcAsyncIoTest, EveryOutcomeTellsEachReceiverOnce) {
  enum Action { Read, Write, ReadCutFile, CancelQueued, CancelInFlight, KillQueued, KillInFlight, DestroyUnissued };
  struct Case {
    const char* name;
    Action action;
    S state;
  } cases[] = {
      {"read", Read, S::Done},
      {"write", Write, S::Done},
      {"read of a file cut behind its back", ReadCutFile, S::Aborted},
      {"cancel while queued", CancelQueued, S::CancelledQueued},
      {"cancel in flight", CancelInFlight, S::CancelledInFlight},
      {"kill while queued", KillQueued, S::CancelledQueued},
      {"kill in flight", KillInFlight, S::CancelledInFlight},
      {"destroyed unissued", DestroyUnissued, S::Aborted},
  };
  const std::string content = pattern(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = file(content);
    FilePtr f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeReadWrite);
    // Declared before the request, so they outlive it when the scope ends: the request was given
    // bare pointers to them.
    Receiver one, two;
    RequestPtr r = newRequest(100, 200);
    r->attachReceiver(&one);
    r->attachReceiver(&two);
    bool frozen = false;
    switch (c.action) {
      case Read:
        f->issueRead(r.get());
        break;
      case Write:
        // The pattern has only small letters, so a 'W' found in the file can only come from this
        // write.
        std::memset(r->data(), 'W', 200);
        f->issueWrite(r.get());
        break;
      case ReadCutFile:
        // The request covers bytes 100 to 299. That lies within the recorded 1000, but only bytes
        // 100 to 149 are left, so the transfer comes up 150 bytes short and is expected to end
        // Aborted.
        std::filesystem::resize_file(path, 150);  // the recorded size stays 1000
        f->issueRead(r.get());
        break;
      case CancelQueued:
      case KillQueued:
        block();
        f->issueRead(r.get());
        EXPECT_EQ(r->state(), S::Queued);
        // The places are freed only after this, otherwise the request could start and end Done
        // instead of CancelledQueued.
        if (c.action == CancelQueued)
          r->cancel();
        else
          f->kill();
        unblock();
        break;
      case CancelInFlight:
      case KillInFlight:
        freeze();
        frozen = true;
        f->issueRead(r.get());
        EXPECT_EQ(r->state(), S::InFlight);
        if (c.action == CancelInFlight)
          r->cancel();
        else
          f->kill();
        break;
      case DestroyUnissued:
        // Drops the request without issuing it; both receivers must still hear of its end, as
        // Aborted. The checks on its data below are for other actions, so the empty pointer is not
        // used there.
        r.release();
        break;
    }
    // Thawed before the waits, since a completion still held back could leave waitDone() waiting
    // for it.
    if (frozen) thaw();
    EXPECT_EQ(one.waitDone(), c.state);
    EXPECT_EQ(two.waitDone(), c.state);
    if (c.action == Read) {
      EXPECT_EQ(std::string(static_cast<char*>(r->data()), 200), content.substr(100, 200));
    }
    if (c.action == Write) {
      EXPECT_EQ(readAll(path).substr(100, 200), std::string(200, 'W'));
    }
    // Nothing more reaches them, however the request and the file end.
    f.release();
    r.release();
    stop();  // every thread ended: no late call can still come
    // Let go here because the next freeze() replaces gate_ before gateRequest_, and the old
    // request was given a bare pointer to the old gate.
    gateRequest_.release();
    gateDevice_.release();
    EXPECT_EQ(one.done(), 1);
    EXPECT_EQ(two.done(), 1);
    EXPECT_EQ(one.disposed(), 1);
    EXPECT_EQ(two.disposed(), 1);
    EXPECT_EQ(IgcIoDeviceFile::issuedCount(), 0);
    // The next case, and TearDown's own stop(), expect a running road.
    start();
    std::filesystem::remove(path);
    IgcClearExceptionQueue();
  }
}

// Many requests of several devices at once, with every kind of priority, on
// offsets around 4 GiB of sparse files: each ends Done with its bytes, and
// never more than four transfers run at a time.
TEST_P(IgcAsyncIoTest, ManyRequestsAroundFourGigabytesKeepFourInFlight) {
  constexpr int kFiles = 3, kPerFile = 150, kLength = 4096;
  // The 225 writes make 75 blocks per file. Blocks 0 to 39 lie below 2^32, block 40 starts exactly
  // on it and 41 to 74 lie above, so an offset cut to 32 bits would land at the start of the file.
  const std::int64_t base = (4ll << 30) - 40 * kLength;  // straddles 2^32
  std::vector<std::unique_ptr<TempFile>> files;
  std::vector<IgcSmartPointer<CountingDevice>> devices;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(std::make_unique<TempFile>());
    ASSERT_TRUE(Plat::setFileSize(files.back()->fd(), base + 100 * kLength));
    devices.push_back(CountingDevice::create(files.back()->fd()));
  }
  std::mt19937 random(7);
  // The draws below use random() % 6, which has to match the number of entries here.
  const std::int32_t priorities[] = {0x08000000, 0x18000000, 0x28000000, 0x38000000, -3, 0x50000000};
  struct Item {
    RequestPtr request;
    // Held by pointer so that its address stays the same while items move into the vector and are
    // shuffled; the request keeps being told at that address.
    std::unique_ptr<Receiver> receiver;
    int file;
    std::int64_t offset;
    char fill;
  };
  std::vector<Item> writes;
  for (int i = 0; i < kFiles * kPerFile / 2; ++i) {
    Item it;
    it.file = i % kFiles;
    it.offset = base + static_cast<std::int64_t>(i / kFiles) * kLength;  // distinct blocks per file
    // Neighbouring blocks of a file have i three apart and so differ in letter. For example, i =
    // 100 is file 1, block 33, filled with 'W' (100 % 26 = 22).
    it.fill = static_cast<char>('A' + i % 26);
    it.request = newRequest(it.offset, kLength, priorities[random() % 6]);
    std::memset(it.request->data(), it.fill, kLength);
    it.receiver = std::make_unique<Receiver>();
    it.request->attachReceiver(it.receiver.get());
    writes.push_back(std::move(it));
  }
  for (Item& it : writes) devices[it.file]->issueAs(it.request.get(), IgcIoRequestKind::Write);
  // All writes must be done before the first read is issued, as requests of mixed priority give no
  // promise that a read comes after the write of its block.
  for (Item& it : writes) EXPECT_EQ(it.receiver->waitDone(), S::Done);
  std::vector<Item> reads;
  for (const Item& w : writes) {
    Item it;
    it.file = w.file;
    it.offset = w.offset;
    it.fill = w.fill;
    it.request = newRequest(w.offset, kLength, priorities[random() % 6]);
    it.receiver = std::make_unique<Receiver>();
    it.request->attachReceiver(it.receiver.get());
    reads.push_back(std::move(it));
  }
  std::shuffle(reads.begin(), reads.end(), random);
  for (Item& it : reads) devices[it.file]->issueAs(it.request.get(), IgcIoRequestKind::Read);
  for (Item& it : reads) {
    ASSERT_EQ(it.receiver->waitDone(), S::Done);
    const char* p = static_cast<const char*>(it.request->data());
    EXPECT_EQ(std::count(p, p + kLength, it.fill), kLength) << it.offset;
  }
  EXPECT_LE(CountingDevice::maxRunning(), IgcIoDeviceFile::maxIssuedRequests);
  // At least two must have overlapped, or the upper limit would hold without having been tried.
  EXPECT_GE(CountingDevice::maxRunning(), 2);
  reads.clear();
  writes.clear();
}

INSTANTIATE_TEST_SUITE_P(Roads, IgcAsyncIoTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Posted" : "Port"; });

}  // namespace
