#include "Platform/PlatThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <type_traits>

namespace Plat {

namespace {
thread_local unsigned tThreadId = 0;
// The thread of a forked child has an id of its own.
void forgetThreadIdInChild() noexcept { tThreadId = 0; }
}  // namespace

unsigned currentThreadId() noexcept {
  if (tThreadId == 0) {
    static const bool forgetsAtFork = pthread_atfork(nullptr, nullptr, &forgetThreadIdInChild) == 0;
    (void)forgetsAtFork;
    tThreadId = static_cast<unsigned>(syscall(SYS_gettid));
  }
  return tThreadId;
}

namespace {

// Set before any ordinary static initialiser of the library runs.
unsigned loaderId = 0;
int baseNice = 0;

__attribute__((constructor(101))) void recordLoader() {
  loaderId = currentThreadId();
  errno = 0;
  int n = getpriority(PRIO_PROCESS, 0);
  baseNice = (n == -1 && errno != 0) ? 0 : n;
}

std::atomic<bool> failNextStart{false};

}  // namespace

unsigned loaderThreadId() noexcept { return loaderId; }

// ---- threads ----

struct Thread {
  pthread_t thread{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  // 0 created, 1 parked at the gate (id known), 2 released, 3 entry returned
  // (the kernel id may go to another thread from then on).
  int state = 0;
  // The handle and the running thread: whichever lets go last frees it.
  std::atomic<int> refs{2};
  unsigned id = 0;
  ThreadEntry entry = nullptr;
  void* arg = nullptr;

  ~Thread() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
};

namespace {

void unref(Thread* t) noexcept {
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
}

void* threadStart(void* p) {
  Thread* t = static_cast<Thread*>(p);
  pthread_mutex_lock(&t->mutex);
  t->id = currentThreadId();
  t->state = 1;
  pthread_cond_broadcast(&t->cond);
  while (t->state != 2) pthread_cond_wait(&t->cond, &t->mutex);
  ThreadEntry entry = t->entry;
  void* arg = t->arg;
  pthread_mutex_unlock(&t->mutex);
  // From here on the handle may be closed by the entry itself; the thread
  // keeps its own reference until it has marked its end.
  int code = entry(arg);
  pthread_mutex_lock(&t->mutex);
  t->state = 3;
  pthread_mutex_unlock(&t->mutex);
  unref(t);
  return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

}  // namespace

int createThreadGated(ThreadEntry entry, void* arg, Thread** handle, unsigned* id) noexcept {
  *handle = nullptr;
  *id = 0;
  Thread* t = new (std::nothrow) Thread;
  if (!t) return ENOMEM;
  t->entry = entry;
  t->arg = arg;

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    delete t;
    return rc;
  }
  if (failNextStart.exchange(false)) {
    // No system can map a stack of an exbibyte.
    rc = pthread_attr_setstacksize(&attr, size_t{1} << 60);
  }
  if (rc == 0) rc = pthread_create(&t->thread, &attr, threadStart, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete t;
    return rc;
  }

  pthread_mutex_lock(&t->mutex);
  while (t->state == 0) pthread_cond_wait(&t->cond, &t->mutex);
  *id = t->id;
  pthread_mutex_unlock(&t->mutex);
  *handle = t;
  return 0;
}

void releaseThread(Thread* t) noexcept {
  pthread_mutex_lock(&t->mutex);
  t->state = 2;
  pthread_cond_broadcast(&t->cond);
  pthread_mutex_unlock(&t->mutex);
}

int joinThread(Thread* t) noexcept {
  void* result = nullptr;
  pthread_join(t->thread, &result);
  unref(t);
  return static_cast<int>(reinterpret_cast<intptr_t>(result));
}

void closeThread(Thread* t) noexcept {
  pthread_detach(t->thread);
  unref(t);
}

int niceForPriority(int priority) noexcept {
  if (priority < kPriorityLowest) priority = kPriorityLowest;
  if (priority > kPriorityHighest) priority = kPriorityHighest;
  int nice = baseNice - 5 * priority;
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  return nice;
}

bool setThreadPriority(Thread* t, int priority) noexcept {
  // On Linux the nice value of a thread id is per thread. Once the entry has
  // returned the id may belong to another thread: refused. The mutex keeps
  // the thread from ending while its id is used.
  pthread_mutex_lock(&t->mutex);
  bool ok = t->state != 3 && setpriority(PRIO_PROCESS, static_cast<id_t>(t->id), niceForPriority(priority)) == 0;
  pthread_mutex_unlock(&t->mutex);
  return ok;
}

int threadNiceValue(unsigned id) noexcept {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(id));
}

void failNextThreadStart() noexcept { failNextStart.store(true); }

// ---- thread-local slots ----

static_assert(std::is_same_v<pthread_key_t, unsigned>, "pthread keys fit a TlsKey");

bool tlsCreate(TlsKey* key, TlsDestructor destructor) noexcept {
  pthread_key_t k;
  if (pthread_key_create(&k, destructor) != 0) return false;
  key->key = k;
  return true;
}

void* tlsGet(TlsKey key) noexcept { return pthread_getspecific(key.key); }

bool tlsSet(TlsKey key, void* value) noexcept { return pthread_setspecific(key.key, value) == 0; }

}  // namespace Plat
