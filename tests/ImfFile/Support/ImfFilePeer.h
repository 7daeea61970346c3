#pragma once
// The frame of the image-file peer tests: the layer held for the suite, a
// scratch folder, and shell commands of the peers that must succeed.

#include <gtest/gtest.h>

#include <string>

#include "ImfFile/ImfFileLayer.h"
#include "TestFiles.h"

namespace imffiletest {

class PeerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ImfFileLayer::grab(); }
  static void TearDownTestSuite() { ImfFileLayer::release(); }

  void sh(const std::string& cmd) {
    std::string out;
    ASSERT_EQ(PictavoTest::runCommand(cmd, &out), 0) << cmd << "\n" << out;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  PictavoTest::TempDir dir_;
};

}  // namespace imffiletest
