#pragma once
// Property keys: integer ids computed from a key's name and registered, with
// a description for dumps, in one process-wide registry that maps ids back
// to names and refuses two names with one id.
//
// A static key is declared once with IGC_KEY(IgcKey_<Name>, "description");
// IgcKey_<Name>::init() registers it on first use from any thread, and
// IgcKey_<Name>::id() returns its id (registering it first when needed).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDumpable.h"
#include "Igc/IgcException.h"
#include "Igc/IgcHashT.h"
#include "Igc/IgcMutex.h"

class IgcKey {
 public:
  // Shown by the dumps in place of a name or description that is not
  // registered (any more: clearing the registry leaves the keys done).
  static constexpr const char* kUnregisteredName = "(unregistered key)";
  static constexpr const char* kNoDescription = "(no description)";

  constexpr explicit IgcKey(int32_t id = 0) noexcept : id_(id) {}
  constexpr int32_t id() const noexcept { return id_; }

  // The id of a name: h = h ^ ((h << 5) ^ c) over its bytes, each taken as a
  // signed 8-bit value, in wrapping 32-bit arithmetic.
  static int32_t idOf(const char* name) noexcept;

  // Records the name and description (static texts, not copied) under the
  // name's id and returns it. Raises IgcEx_KeyCollision when the id is
  // taken, by another name or by the same one.
  static int32_t registerKey(const char* name, const char* description);
  // The same with heap copies of the name and the description (null stays
  // null), for texts that do not outlive the call; the registry frees the
  // copies with the entry, and a collision frees them at once.
  static int32_t registerKeyCopy(const char* name, const char* description);

  // The registered name or description of an id; null when the id is not
  // registered (or its description is null).
  static const char* name(int32_t id) noexcept;
  static const char* description(int32_t id) noexcept;
  // The same for dumps: never null, a placeholder instead.
  static const char* dumpName(int32_t id) noexcept;
  static const char* dumpDescription(int32_t id) noexcept;

  // Removes and deletes every registered key. The static keys stay done
  // with their ids: they are not registered again, and name and
  // description return null for them from now on.
  static void clearRegistry() noexcept;

  // prefix, the name (or the placeholder); at detail above 0 also
  // " [" id "] " and the description (or its placeholder).
  void dump(std::ostream& os, int detail, IgcDumpContext context) const;

 private:
  int32_t id_;
};

// A registry entry. Never evicted.
class IgcKeyNode_ : public IgcIdNode, public IgcAllocPoolCDT {
 public:
  IgcKeyNode_(int32_t id, const char* name, const char* description) noexcept
      : IgcIdNode(id), name_(name), description_(description) {}

  const char* name() const noexcept { return name_; }
  const char* description() const noexcept { return description_; }

 private:
  const char* name_;
  const char* description_;
};

// The id of a name, as IgcKey::idOf computes it.
int32_t IgcKeyHashName(const char* name) noexcept;

// "IgcKey Collision: %s collides with %s", the new key's name first.
class IgcEx_KeyCollision : public IgcFormattedException {
 public:
  IgcEx_KeyCollision(IgcWhere* where, const char* newName, const char* registeredName) noexcept;
};

// The once-only registration of a static key K, which supplies keyName and
// keyDescription. The id and the once record are constant-initialised.
template <class K>
class IgcStaticKey_ {
 public:
  // Registers the key unless it is done. A registration that throws leaves
  // the key not done, so the next use tries again.
  static void init() {
    if (once_.isDone()) return;
    once_.call([] {
      // The first use also registers the key's process-exit routine, once
      // even when the registration collides and is tried again.
      if (!exitRoutineRegistered_.load(std::memory_order_relaxed)) {
        exitRoutineRegistered_.store(true, std::memory_order_relaxed);
        std::atexit(&exitRoutine);
      }
      id_ = IgcKey::registerKey(K::keyName, K::keyDescription);
    });
  }
  // The key's process-exit routine: nothing to do (the registry clears
  // itself at exit).
  static void exitRoutine() noexcept {}
  static bool exitRoutineRegistered() noexcept { return exitRoutineRegistered_.load(std::memory_order_relaxed); }
  static int32_t id() {
    init();
    return id_;
  }
  static IgcKey key() { return IgcKey(id()); }
  static bool isDone() noexcept { return once_.isDone(); }

 private:
  static inline int32_t id_ = 0;  // written once under the once record, before it is done
  static inline IgcOnce once_{};
  static inline std::atomic<bool> exitRoutineRegistered_{false};  // written under the once record's spin word
};

// Declares the static key Name, registered under the name "Name" with the
// description (a string literal, or nullptr).
#define IGC_KEY(Name, Description)                               \
  struct Name : IgcStaticKey_<Name> {                            \
    static constexpr const char* keyName = #Name;                \
    static constexpr const char* keyDescription = (Description); \
  }
