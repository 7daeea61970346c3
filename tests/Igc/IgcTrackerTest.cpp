/*
 * Exercises the trackers' type lookups, flag selection, name ordering, value formatting and text
 * dump through one concrete tracker whose name and values each test chooses. The lookups, selector
 * and formats are checked row by row from tables, while the dump test registers live trackers and
 * reads back the printed text. The dump number and the one-time explanation belong to the process,
 * so the dump test expects to make the first dump and measures later numbers against the one it
 * reads there.
 */
#include "Igc/IgcTracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Trackers of the test at global scope, so the dump's class names are plain.
class LayersCounter_Static : public IgcTracker {
 public:
  // The name pointer is stored, not copied, so the text must outlive the tracker; the tests pass
  // string literals. A null name gives a nameless tracker.
  LayersCounter_Static(const char* name, int type, double v = 0, int format = Integer)
      : IgcTracker(type, format), name_(name), v_(v) {}
  int valueCount() const noexcept override { return 5; }
  // Neighbouring values differ by one, so a start value of 7 gives 7, 8, 9, 10, 11 and a misplaced
  // column shows up in the dump.
  double value(int index) const noexcept override { return v_ + index; }

 protected:
  // Counts its own calls, which lets the ordering test prove that the base class keeps the built
  // name. A null pointer becomes an empty string, since std::string must not be built from null.
  std::string buildName() const override {
    ++builds;
    return name_ ? name_ : "";
  }

 public:
  // Mutable because buildName() is const and still has to count.
  mutable int builds = 0;

 private:
  const char* name_;
  double v_;
};

namespace {

TEST(IgcTrackerTest, TypeNamesAndDescriptionsAreSeparateLookups) {
  struct Case {
    int type;
    const char* name;
    const char* description;
  };
  // Types are matched as whole numbers, not as bits: 3 contains the bit of 2 but gets the Counter
  // texts, as do 0 and 2048.
  const Case cases[] = {
      {2, "Resource", "Resource accounting; can be anything precious"},
      {32, "Virtual", "I/O throughput, latency, burst (network?)"},
      {128, "I/O", "Virtual memory, either provided by the O.S. or our own."},
      {512, "Internal", "System data, may not be user-friendly"},
      {1024, "System", "Intermediate term in a calculation"},
      {16384, "Frequency", "Real-time quantities"},
      {262144, "MacHandle", "Mac flavor of memory handle"},
      {0, "Counter", "Simple counters, with inc, dec, and highWater."},
      {3, "Counter", "Simple counters, with inc, dec, and highWater."},
      {2048, "Counter", "Simple counters, with inc, dec, and highWater."},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(IgcTracker_types::typeName(c.type), c.name) << c.type;
    EXPECT_STREQ(IgcTracker_types::typeDescription(c.type), c.description) << c.type;
  }
}

TEST(IgcTrackerTest, FlagSelector) {
  struct Case {
    int mask, want;
    bool invert;
    int type;
    bool accepted;
  };
  // The rows fit one rule: a type passes when at least one wanted bit has the same value in type
  // and mask. With mask -513 and all bits wanted, 512 differs from the mask in every bit and
  // fails, 513 agrees in bit 0, and 0 agrees in bit 9. For mask 8 and want 12, type 0 agrees in
  // bit 2, but 4 differs in both wanted bits. Inverting flips the result.
  const Case cases[] = {
      // The dump's selector: everything but type 512 exactly.
      {-513, -1, false, 512, false},
      {-513, -1, false, 513, true},
      {-513, -1, false, 0, true},
      {-513, -1, false, 8, true},
      {-513, -1, true, 512, true},
      {-513, -1, true, 8, false},
      // Wanted bits inside the mask must be set, those outside it clear.
      {8, 8, false, 8, true},
      {8, 8, false, 4, false},
      {8, 12, false, 0, true},
      {8, 12, false, 4, false},
  };
  for (const Case& c : cases) {
    LayersCounter_Static t("t", c.type);
    EXPECT_EQ(IgcTrackerSelector_Flags(c.mask, c.want, c.invert).accept(t), c.accepted)
        << c.mask << " " << c.want << " " << c.invert << " " << c.type;
  }
}

TEST(IgcTrackerTest, OrderByNameIgnoresCaseAndLeadingBlanksNamelessFirst) {
  // Once the leading tab is skipped and case ignored, alpha2 has the same name as alpha, which
  // sets up the tie below.
  LayersCounter_Static alpha("Alpha", 8), beta(" \tbeta", 8), alpha2("\talpha", 8), none(nullptr, 8);
  IgcTrackerCmp less;
  EXPECT_TRUE(less(alpha, beta));
  EXPECT_FALSE(less(beta, alpha));
  EXPECT_TRUE(less(none, alpha));
  EXPECT_FALSE(less(alpha, none));
  // Equal names: by place in memory, one way only.
  EXPECT_NE(less(alpha, alpha2), less(alpha2, alpha));
  // The address breaks the tie, so two trackers of equal name remain distinct in a sorted
  // container while the order stays strict.
  EXPECT_EQ(less(alpha, alpha2), &alpha < &alpha2);
  EXPECT_FALSE(less(alpha, alpha));
  EXPECT_EQ(alpha.builds, 1);  // the name is built once
}

TEST(IgcTrackerTest, ValueFormats) {
  struct Case {
    int format;
    double value;
    const char* text;
  };
  // Integers are padded to eight characters, cut toward zero (-7.9 gives -7) and clamped to the
  // 64-bit maximum. Frequencies switch to kHz at a magnitude of 500, and the tie -1.25 rounds away
  // from zero to -1.3. Durations cut the tenths instead of rounding, so 3599.99 stays 59:59.9, and
  // drop them once hours appear.
  const Case cases[] = {
      {IgcTracker::Integer, 42, "      42"},
      {IgcTracker::Integer8, -7.9, "      -7"},
      {IgcTracker::Hex, 255, "0xff"},
      {IgcTracker::Bytes, 2048, "2k"},
      {IgcTracker::Fixed, 1.5, "1.500000"},
      {IgcTracker::Scientific, 1500, "1.500000e+03"},
      {IgcTracker::Percent, 12.5, "12.50%"},
      {IgcTracker::Frequency, 1234, "1.2kHz"},
      {IgcTracker::Frequency, 500, "0.5kHz"},
      {IgcTracker::Frequency, 499.994, "499.99Hz"},
      {IgcTracker::Frequency, -250.456, "-250.46Hz"},
      {IgcTracker::Frequency, -1250, "-1.3kHz"},
      {IgcTracker::Duration, 75.35, "01:15.3"},
      {IgcTracker::Duration, 3599.99, "59:59.9"},
      {IgcTracker::Duration, 3725, "01:02:05"},
      {IgcTracker::Duration, -5.5, "-00:05.5"},
      {IgcTracker::Milliseconds, 15, "15ms."},
      {IgcTracker::Integer, 1e300, "9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(IgcTracker::formatValue(c.format, c.value), c.text) << c.value;
}

TEST(IgcTrackerTest, DumpListsNamedTrackersByNameButNotType512) {
  auto b = std::make_unique<LayersCounter_Static>("bravo", 8, 5);
  auto a = std::make_unique<LayersCounter_Static>("Alpha", 4, 7);
  auto hidden = std::make_unique<LayersCounter_Static>("hidden", 512, 1);
  auto nameless = std::make_unique<LayersCounter_Static>(nullptr, 8, 1);
  for (auto* t : {b.get(), a.get(), hidden.get(), nameless.get()}) t->registerTracker();
  b->registerTracker();  // a second registration adds no node
  EXPECT_TRUE(b->isRegistered());

  // The default selector lets type 512 through, so "hidden" is counted here although the dump
  // leaves it out; the nameless tracker is not counted.
  IgcTrackerList all{IgcTrackerSelector()};
  EXPECT_EQ(all.count(), 3);  // the named ones

  std::ostringstream first;
  IgcTrackerList_Static::dump(first, "first");
  // Read after the dump, this is the number that dump printed, and the later checks build on it.
  int n = IgcTrackerList_Static::dumpCount();
  std::string out = first.str();
  EXPECT_EQ(out.rfind("IgcTracker::Dump Info\n---------------------------\n", 0), 0u) << out;
  EXPECT_NE(out.find("IgcTracker::Dump: " + std::to_string(n) + " : first\n"), std::string::npos) << out;
  // Rows show the class name without its "_Static" ending and the number right-aligned to four
  // places: 1 prints as "#   1".
  std::string prefix = "LayersCounter:      #" + std::string(4 - std::to_string(n).size(), ' ') + std::to_string(n);
  std::size_t alpha = out.find(prefix + " Alpha");
  std::size_t bravo = out.find(prefix + " bravo");
  EXPECT_NE(alpha, std::string::npos) << out;
  EXPECT_NE(bravo, std::string::npos) << out;
  // bravo was registered first, so this order can come only from the names.
  EXPECT_LT(alpha, bravo);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("       7\n"), std::string::npos) << out;  // Alpha's value
  EXPECT_NE(out.find("class           #id    name                                value   \n"), std::string::npos)
      << out;

  std::ostringstream second;
  // With the third argument true, a row lists all five values instead of the first alone.
  IgcTrackerList_Static::dump(second, "second", true);
  EXPECT_EQ(IgcTrackerList_Static::dumpCount(), n + 1);
  EXPECT_EQ(second.str().find("Dump Info"), std::string::npos);  // explained once per process
  EXPECT_NE(second.str().find("v2      v3      v4      v5"), std::string::npos) << second.str();
  EXPECT_NE(second.str().find("       7        8        9       10       11\n"), std::string::npos) << second.str();

  // Destroyed trackers leave the list; a dump of nothing prints no header.
  a.reset();
  b.reset();
  hidden.reset();
  nameless.reset();
  std::ostringstream empty;
  IgcTrackerList_Static::dump(empty, "empty");
  EXPECT_EQ(empty.str(), "");
  // A dump with nothing to list leaves the number where the second dump put it.
  EXPECT_EQ(IgcTrackerList_Static::dumpCount(), n + 1);
}

}  // namespace
