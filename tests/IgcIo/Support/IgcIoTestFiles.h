#pragma once
// Fixtures of the file tests: a fresh folder removed at the end, and whole
// files written and read back.

#include "TestFiles.h"

namespace IgcIoTest {

using PictavoTest::readFile;
using PictavoTest::TempDir;
using PictavoTest::writeFile;

}  // namespace IgcIoTest
