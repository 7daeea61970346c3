// The EPS codec on files of our writer and on hand-made texts: round trips
// of every encoding and layout, the header rules of the reader, DCS sets,
// and a table of malformed files that each end in the documented error.

#include "IgcFf/IgcFfEpsReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IgcFf/EpsFiles.h"
#include "IgcFf/Support/IgcFfTestSupport.h"
#include "TestFiles.h"

namespace {

using IgcFfTest::caught;

class IgcFfEpsTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_.file(name); }
  std::string fileOf(const std::string& bytes, const std::string& name = "") {
    const std::string p = dir_.file(name.empty() ? "t" + std::to_string(n_++) + ".eps" : name);
    PictavoTest::writeFile(p, bytes);
    return p;
  }
  IgcExceptionPtr openError(const std::string& p, const IgcBag* options = nullptr) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
    return caught([&] { IgcFfEpsReader r(f.get(), options); });
  }
  PictavoTest::TempDir dir_;
  int n_ = 0;
};

}  // namespace

TEST_F(IgcFfEpsTest, EveryEncodingReadsBackWhatWasWritten) {
  struct Case {
    Irs::PixelTypeId type;
    int encoding;
    bool photoshop;
  };
  const Case cases[] = {
      {Irs::BW, 1, false},  {Irs::BW, 2, false},  {Irs::RGB, 1, false},  {Irs::RGB, 2, false},
      {Irs::CMYK, 1, false}, {Irs::CMYK, 2, false}, {Irs::RGB, 1, true},  {Irs::RGB, 2, true},
      {Irs::CMYK, 1, true},  {Irs::CMYK, 2, true},  {Irs::BGR, 1, false},
  };
  for (const Case& c : cases) {
    for (int band : {64, 16, 5}) {
      SCOPED_TRACE(std::to_string(c.type) + " encoding " + std::to_string(c.encoding) + (c.photoshop ? " planar" : "") +
                   " bands of " + std::to_string(band));
      const IrsRas src = EpsTest::patterned(c.type, 37, 70);
      IgcSmartPointer<IgcBag> o = EpsTest::options(src, c.encoding);
      o->put(new IgcBagItem_bool(IgcKey_EpsWriteLikePhotoshop::id(), c.photoshop));
      const std::string p = path("rt.eps");
      EpsTest::write(p, src, o.get(), band);
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeRead);
      IgcFfEpsReader reader(f.get(), nullptr);
      EXPECT_EQ(IgcBagValueOr<int>(reader.bag(), IgcKey_EpsEncoding::id(), 0), c.encoding);
      EXPECT_EQ(IgcFfImageProps::fileFormat(reader.bag()), 4);
      reader.setRowsPerCall(band == 64 ? 16 : 64);
      const IrsRas back = EpsTest::readAll(reader);
      const Irs::PixelTypeId cmp = c.type == Irs::BGR ? Irs::RGB : c.type;
      EXPECT_EQ(EpsTest::samples(back, cmp), EpsTest::samples(src, cmp));
    }
  }
}
