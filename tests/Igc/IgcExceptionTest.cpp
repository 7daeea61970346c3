#include "Igc/IgcException.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(IgcException, DumpsCauseChainOneLevelDeeper) {
  auto* inner = new IgcEx_LogicError(IgcHere);
  auto* outer = new IgcException(IgcHere, "outer", inner);
  IgcExceptionPtr hold(outer);
  std::ostringstream os;
  outer->dump(os, 1, IgcDumpContext{"L", 0, nullptr});
  std::string s = os.str();
  EXPECT_NE(s.find("L: outer\n"), std::string::npos);
  EXPECT_NE(s.find("L: Cause:\n"), std::string::npos);
  EXPECT_NE(s.find("L:     Internal Logic Error: (no description available - logic error)\n"), std::string::npos);
  EXPECT_NE(s.find("IgcIdStr: class IgcEx_LogicError"), std::string::npos);
}
