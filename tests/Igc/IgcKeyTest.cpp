/*
 * Tests the key registry, which finds a name and description by a 32-bit id hashed from the name,
 * and the static keys made by IGC_KEY, which register themselves on first use. Two names can hash
 * to one id; the second registration then throws and the first entry stays. The registry and the
 * static keys' flags outlive a single test, so the tests use separate names and a static key is
 * fresh only once per process. The last test empties the registry, so no test may count on entries
 * made by another.
 */
#include "Igc/IgcKey.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// "KeyCollide_cq" and "KeyCollide_a3" share an id (so do the other *_cq / *_a3 pairs).
IGC_KEY(KeyTest_Fresh, "A fresh key");
// A null description is allowed and differs from a missing key: the name is still registered.
IGC_KEY(KeyTest_NoDescription, nullptr);
// Its partner KeyRetry_cq is not a static key; the test registers it by name first, so this key's
// first use is sure to collide.
IGC_KEY(KeyRetry_a3, "Collides with KeyRetry_cq");
IGC_KEY(KeyRace_Same, "Used by every thread");
IGC_KEY(KeyRace_0, "race 0");
IGC_KEY(KeyRace_1, "race 1");
IGC_KEY(KeyRace_2, "race 2");
IGC_KEY(KeyRace_3, "race 3");
IGC_KEY(KeyRace_4, "race 4");
IGC_KEY(KeyRace_5, "race 5");
IGC_KEY(KeyRace_6, "race 6");
IGC_KEY(KeyRace_7, "race 7");
IGC_KEY(KeyCleared, "Cleared later");
IGC_KEY(KeyExit_Fresh, "Exit routine");
IGC_KEY(KeyExit_a3, "Collides with KeyExit_cq");

// The text of the collision that registering newName raises.
std::string collisionText(const char* newName) {
  // The plain registration keeps the pointer it is given, so newName must be a literal or other
  // static text.
  try {
    IgcKey::registerKey(newName, "second");
  } catch (IgcEx_KeyCollision* e) {
    IgcExceptionPtr drop(e);
    EXPECT_STREQ(e->where()->file(), "IgcKey_I");
    // The text is copied into the returned string before drop goes out of scope, so the result
    // does not depend on the exception object.
    return e->description();
  }
  return "no collision";
}

TEST(IgcKeyTest, IdOfHashesSignedBytes) {
  // The ids are signed. One byte hashes to its own value, 97 for "a" and -1 for "\xff". The
  // two-byte name is written as two literals because "a" is a hex digit and would otherwise become
  // part of the \x80 escape.
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {
      {"abc", 100384},
      {"a", 97},
      {"", 0},
      {"IgcKey_ImageDim", -658373022},
      {"\xff", -1},  // a byte above 127 counts as negative
      {"\x80"
       "a",
       4065},
      {"KeyCollide_cq", 240557310},
      {"KeyCollide_a3", 240557310},
  };
  for (const Case& c : cases) EXPECT_EQ(IgcKey::idOf(c.name), c.id) << c.name;
}

TEST(IgcKeyTest, IdOfIsTheSameOnEveryThread) {
  // Each thread writes only its own element and the vector is not resized, so no lock is needed.
  std::vector<int32_t> got(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&got, i] { got[i] = IgcKey::idOf("IgcKey_ImageDim"); });
  for (auto& t : ts) t.join();
  for (int32_t id : got) EXPECT_EQ(id, -658373022);
}

TEST(IgcKeyTest, RegisteredNamesAndDescriptionsAreLookedUpById) {
  // Static arrays, because the registry keeps these pointers after the test has returned.
  static const char kName[] = "KeyTest_Lookup";
  static const char kDescription[] = "Lookup key";
  int32_t id = IgcKey::registerKey(kName, kDescription);
  EXPECT_EQ(id, IgcKey::idOf(kName));
  EXPECT_EQ(IgcKey::name(id), kName);  // the static text itself, not a copy
  EXPECT_EQ(IgcKey::description(id), kDescription);
  EXPECT_STREQ(IgcKey::dumpName(id), kName);

  // Looking up an unknown id returns null and does not throw; only the dump variants put a
  // placeholder text in its place.
  int32_t unknown = IgcKey::idOf("KeyTest_NeverRegistered");
  EXPECT_EQ(IgcKey::name(unknown), nullptr);
  EXPECT_EQ(IgcKey::description(unknown), nullptr);
  EXPECT_STREQ(IgcKey::dumpName(unknown), IgcKey::kUnregisteredName);
  EXPECT_STREQ(IgcKey::dumpDescription(unknown), IgcKey::kNoDescription);
}

TEST(IgcKeyTest, DifferentNamesWithOneIdCollideAndTheFirstStays) {
  int32_t id = IgcKey::registerKey("KeyCollide_cq", "first");
  EXPECT_EQ(collisionText("KeyCollide_a3"), "IgcKey Collision: KeyCollide_a3 collides with KeyCollide_cq");
  EXPECT_STREQ(IgcKey::name(id), "KeyCollide_cq");
  EXPECT_STREQ(IgcKey::description(id), "first");
}

// Registration does not accept a repeat, even of an identical name. Code that may run twice needs
// a static key, which remembers that it is done.
TEST(IgcKeyTest, TheSameNameTwiceCollidesWithItself) {
  IgcKey::registerKey("KeyTest_Twice", "once");
  EXPECT_EQ(collisionText("KeyTest_Twice"), "IgcKey Collision: KeyTest_Twice collides with KeyTest_Twice");
  EXPECT_STREQ(IgcKey::description(IgcKey::idOf("KeyTest_Twice")), "once");
}

TEST(IgcKeyTest, StaticKeyRegistersOnFirstUseOnly) {
  // These two checks must come before the first id() call, which registers the key. Declaring the
  // key registers nothing.
  EXPECT_FALSE(KeyTest_Fresh::isDone());
  EXPECT_EQ(IgcKey::name(IgcKey::idOf("KeyTest_Fresh")), nullptr);
  int32_t id = KeyTest_Fresh::id();
  EXPECT_TRUE(KeyTest_Fresh::isDone());
  EXPECT_EQ(id, IgcKey::idOf("KeyTest_Fresh"));
  EXPECT_STREQ(IgcKey::name(id), "KeyTest_Fresh");
  EXPECT_STREQ(IgcKey::description(id), "A fresh key");
  // Later uses do not register again (which would collide).
  EXPECT_NO_THROW(KeyTest_Fresh::init());
  EXPECT_EQ(KeyTest_Fresh::id(), id);

  int32_t none = KeyTest_NoDescription::id();
  EXPECT_STREQ(IgcKey::name(none), "KeyTest_NoDescription");
  EXPECT_EQ(IgcKey::description(none), nullptr);
  EXPECT_STREQ(IgcKey::dumpDescription(none), IgcKey::kNoDescription);
}

TEST(IgcKeyTest, StaticKeyThatCollidesStaysNotDoneAndCollidesAgain) {
  IgcKey::registerKey("KeyRetry_cq", "registered first");
  // The second attempt shows that a failed first use is not remembered as done: it tries to
  // register again and throws again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      KeyRetry_a3::init();
      ADD_FAILURE() << "no collision on attempt " << attempt;
    } catch (IgcEx_KeyCollision* e) {
      IgcExceptionPtr drop(e);
      EXPECT_STREQ(e->description(), "IgcKey Collision: KeyRetry_a3 collides with KeyRetry_cq");
    }
    EXPECT_FALSE(KeyRetry_a3::isDone());
  }
  // The lookup goes by id alone, so asking with the losing name's id returns the name that was
  // registered first.
  EXPECT_STREQ(IgcKey::name(IgcKey::idOf("KeyRetry_a3")), "KeyRetry_cq");
}

// Eight threads use one new key and a new key each at the same moment:
// every key registers once (a second registration would throw) and all
// users of one key read the same id.
TEST(IgcKeyTest, ConcurrentFirstUsesRegisterOnce) {
  // The id functions are static members, so plain function pointers can hold them and thread i can
  // call key i.
  int32_t (*own[8])() = {&KeyRace_0::id, &KeyRace_1::id, &KeyRace_2::id, &KeyRace_3::id,
                         &KeyRace_4::id, &KeyRace_5::id, &KeyRace_6::id, &KeyRace_7::id};
  // Releases all eight threads together, so that their first uses overlap as far as possible.
  std::barrier start(8);
  std::vector<int32_t> same(8), mine(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        // Odd threads start with the shared key and even ones with their own. Four threads thus
        // compete for one first use while four others register different keys in the same
        // registry.
        if (i % 2) {
          same[i] = KeyRace_Same::id();
          mine[i] = own[i]();
        } else {
          mine[i] = own[i]();
          same[i] = KeyRace_Same::id();
        }
      } catch (IgcException* e) {
        // Caught inside the thread, because an exception that left the thread function would end
        // the process.
        IgcExceptionPtr drop(e);
        ADD_FAILURE() << e->description();
      }
    });
  for (auto& t : ts) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(same[i], IgcKey::idOf("KeyRace_Same"));
    std::string name = "KeyRace_" + std::to_string(i);
    EXPECT_EQ(mine[i], IgcKey::idOf(name.c_str()));
    EXPECT_STREQ(IgcKey::name(mine[i]), name.c_str());
  }
  EXPECT_STREQ(IgcKey::name(same[0]), "KeyRace_Same");
}

TEST(IgcKeyTest, FreeStandingHashIsTheKeyId) {
  // The last name needs no split literal, as z is not a hex digit and ends the escape.
  for (const char* name : {"", "a", "abc", "IgcKey_ImageDim", "KeyCollide_a3", "\xff\x80z"})
    EXPECT_EQ(IgcKeyHashName(name), IgcKey::idOf(name)) << name;
  EXPECT_EQ(IgcKeyHashName("abc"), 100384);
}

TEST(IgcKeyTest, CopyingRegistrationKeepsItsOwnTexts) {
  const struct {
    const char* name;
    const char* description;
  } cases[] = {{"KeyCopy_One", "first copy"}, {"KeyCopy_NoDescription", nullptr}, {"KeyCopy_Empty", ""}};
  for (const auto& c : cases) {
    // Local buffers stand for a caller whose texts do not last. They are overwritten after the
    // registration, so an entry that merely pointed at them would fail the text comparisons.
    char name[64], description[64];
    std::strcpy(name, c.name);
    if (c.description) std::strcpy(description, c.description);
    // For a null description the buffer is never filled, so null itself is passed and must be
    // stored as null.
    int32_t id = IgcKey::registerKeyCopy(name, c.description ? description : nullptr);
    EXPECT_EQ(id, IgcKey::idOf(c.name));
    // The caller's buffers may go: the registry holds copies.
    std::memset(name, 'x', sizeof name - 1);
    std::memset(description, 'y', sizeof description - 1);
    EXPECT_STREQ(IgcKey::name(id), c.name);
    EXPECT_NE(IgcKey::name(id), name);
    if (c.description) {
      EXPECT_STREQ(IgcKey::description(id), c.description);
    } else {
      EXPECT_EQ(IgcKey::description(id), nullptr);
    }
  }
}

TEST(IgcKeyTest, CopyingRegistrationCollidesLikeThePlainOne) {
  // Both kinds of registration share one table, so a copied key must collide with a plain one in
  // either order.
  IgcKey::registerKey("KeyCopyCollide_cq", "static first");
  char name[] = "KeyCopyCollide_a3";
  try {
    IgcKey::registerKeyCopy(name, "copied second");
    ADD_FAILURE() << "no collision";
  } catch (IgcEx_KeyCollision* e) {
    IgcExceptionPtr drop(e);
    EXPECT_STREQ(e->description(), "IgcKey Collision: KeyCopyCollide_a3 collides with KeyCopyCollide_cq");
  }
  // A copied key collides with a later plain registration, and with itself.
  IgcKey::registerKeyCopy("KeyCopyCollide_b", "copied");
  EXPECT_EQ(collisionText("KeyCopyCollide_b"), "IgcKey Collision: KeyCopyCollide_b collides with KeyCopyCollide_b");
  try {
    IgcKey::registerKeyCopy("KeyCopyCollide_b", nullptr);
    ADD_FAILURE() << "no collision";
  } catch (IgcEx_KeyCollision* e) {
    IgcExceptionPtr drop(e);
    EXPECT_STREQ(e->description(), "IgcKey Collision: KeyCopyCollide_b collides with KeyCopyCollide_b");
  }
  // Neither failed attempt replaced the description, not even the one that passed null.
  EXPECT_STREQ(IgcKey::description(IgcKey::idOf("KeyCopyCollide_b")), "copied");
}

TEST(IgcKeyTest, FirstUseRegistersTheExitRoutineOnce) {
  // Declaring the key does not register its exit routine; the first use does.
  EXPECT_FALSE(KeyExit_Fresh::exitRoutineRegistered());
  KeyExit_Fresh::init();
  EXPECT_TRUE(KeyExit_Fresh::exitRoutineRegistered());
  // A first use that collides registers it too; the retry does not need to.
  IgcKey::registerKey("KeyExit_cq", nullptr);
  EXPECT_FALSE(KeyExit_a3::exitRoutineRegistered());
  // The routine is registered although the key itself never becomes done, so the two states are
  // kept apart. After the second attempt the first is still true and the second still false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      KeyExit_a3::init();
      ADD_FAILURE() << "no collision";
    } catch (IgcEx_KeyCollision* e) {
      IgcExceptionPtr drop(e);
    }
    EXPECT_TRUE(KeyExit_a3::exitRoutineRegistered());
    EXPECT_FALSE(KeyExit_a3::isDone());
  }
}

TEST(IgcKeyTest, ClearedRegistryLeavesKeysDoneAndDumpsShowPlaceholders) {
  int32_t id = KeyCleared::id();
  std::ostringstream before;
  // Level 1 writes the context's name, the key name, the id and the description; level 0 further
  // down writes the key name alone.
  IgcKey(id).dump(before, 1, IgcDumpContext{"Key", 0, nullptr});
  EXPECT_EQ(before.str(), "Key: KeyCleared [" + std::to_string(id) + "] Cleared later\n");

  // This empties the registry for the whole process, including keys that other tests registered.
  IgcKey::clearRegistry();
  // The done flag and the id belong to the static key and not to the registry. The key therefore
  // keeps returning its id after the clearing, while lookups by that id find nothing.
  EXPECT_TRUE(KeyCleared::isDone());
  EXPECT_EQ(KeyCleared::id(), id);  // not registered again
  EXPECT_EQ(IgcKey::name(id), nullptr);
  EXPECT_EQ(IgcKey::description(id), nullptr);
  std::ostringstream after;
  IgcKey(id).dump(after, 1, IgcDumpContext{"Key", 0, nullptr});
  EXPECT_EQ(after.str(), "Key: (unregistered key) [" + std::to_string(id) + "] (no description)\n");
  std::ostringstream brief;
  IgcKey(id).dump(brief, 0, IgcDumpContext{});
  EXPECT_EQ(brief.str(), "(unregistered key)\n");

  // The emptied registry takes new keys again.
  int32_t again = IgcKey::registerKey("KeyTest_AfterClear", nullptr);
  EXPECT_STREQ(IgcKey::name(again), "KeyTest_AfterClear");
}

}  // namespace
