/*
 * Builds an object of each exception class in a table through a small factory, gives it the
 * argument X and compares description() with the full expected text. The factories bring
 * constructors with different parameters to one signature, so a single loop checks them all. Two
 * further tests take what the table leaves out: the order of two paths, the kept cause, long paths
 * and a null argument. Each exception goes straight into an IgcSmartPointer, which releases it on
 * every way out.
 */
#include "IgcIo/IgcIoException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Make = std::function<IgcIoException*(const char*)>;

struct Case {
  const char* cls;
  Make make;
  const char* expected;  // with "X" for the argument
};

// Turns the constructor E(argument, IgcHere) into a Make. The lambda captures nothing, as the
// template argument already fixes the class.
template <class E>
Make one() {
  return [](const char* a) { return new E(a, IgcHere); };
}
// For classes whose text has no argument: the lambda still accepts one, to fit Make, and ignores
// it.
template <class E>
Make none() {
  return [](const char*) { return new E(IgcHere); };
}

TEST(IgcIoException, EveryClassFormatsItsMessage) {
  const Case cases[] = {
      {"ThisApplication", one<IgcIoEx_WriteAccess_UseConflict_ThisApplication>(),
       "File is in use by another object in this application: X"},
      {"OtherApplication", one<IgcIoEx_WriteAccess_UseConflict_OtherApplication>(),
       "File already opened for writing by another application: X"},
      {"DidNotRecover", one<IgcIoEx_WriteAccess_UseConflict_DidNotRecoverReadAccess>(),
       "Did not recover read permission on file X"},
      {"EndOfFile", one<IgcIoEx_Unexpected_EndOfFile>(), "Unexpected end of file reading file X"},
      {"Simulated", one<IgcIoEx_SimulatedWriteFailure>(), "Simulated write failure in file X"},
      {"Incompatible", one<IgcIoEx_IncompatibleFileSpecs>(), "Attempt to rename to an incompatible file type: X"},
      {"SymLink", one<IgcIoEx_UnresolvedSymLink>(),
       "Attempt to access a symbolic link which does not resolve to a real file: X"},
      {"EmptyPath", none<IgcIoEx_EmptyFilePath>(), "File path is empty"},
      {"Read", one<IgcIoEx_ReadFailure>(), "Failure in reading from file X"},
      {"Write", one<IgcIoEx_WriteFailure>(), "Failure in writing to file X"},
      {"Open", one<IgcIoEx_OpenFailure>(), "Failure in opening file X"},
      {"Close", one<IgcIoEx_CloseFailure>(), "Failure in closing file X"},
      {"Delete", one<IgcIoEx_DeleteFailure>(), "Failure in deleting file X"},
      {"Extend", one<IgcIoEx_ExtendFailure>(), "Failure in extending file X"},
      {"BadEnum", none<IgcIoEx_BadEnum>(), "Internal Error - Bad Enum Value"},
      {"Modified", one<IgcIoEx_ReadFileModifiedWhileClosed>(),
       "Read Only file 'X' was modified while closed due to inactivity in file"},
      {"MaxOpen", one<IgcIoEx_MaxOpenFilesExceeded>(), "Maximum Open Files Exceeded: 'X' not opened."},
      {"Rename", [](const char* a) { return new IgcIoEx_RenameFailure(a, "Y", IgcHere); },
       "Failure to rename file X to Y"},
  };
  // The table has 18 rows, so adding or removing one must change this number too; a row lost by
  // accident fails here instead of passing unseen.
  EXPECT_EQ(sizeof cases / sizeof cases[0], 18u);
  for (const Case& c : cases) {
    IgcSmartPointer<IgcException> e(c.make("X"));
    EXPECT_STREQ(e->description(), c.expected) << c.cls;
  }
}

TEST(IgcIoException, RenameNamesTheOldPathFirstAndKeepsTheCause) {
  IgcSmartPointer<IgcException> e(
      new IgcIoEx_RenameFailure("/old/a.tif", "/new/b.tif", IgcHere, new IgcEx_System(IgcSysErrno(80), IgcHere)));
  EXPECT_STREQ(e->description(), "Failure to rename file /old/a.tif to /new/b.tif");
  ASSERT_NE(e->causePtr(), nullptr);
  EXPECT_EQ(dynamic_cast<IgcEx_System*>(e->causePtr())->code(), 80);
}

TEST(IgcIoException, LongPathsAreHeldWholeAndNullArgumentsAreEmpty) {
  // The length includes the leading slash: 259 gives the slash and 258 letters. Comparing whole
  // strings shows that nothing is cut.
  for (std::size_t n : {259u, 4096u}) {
    std::string path = "/" + std::string(n - 1, 'p');
    IgcSmartPointer<IgcException> e(new IgcIoEx_ReadFailure(path.c_str(), IgcHere));
    EXPECT_EQ(std::string(e->description()), "Failure in reading from file " + path);
  }
  IgcSmartPointer<IgcException> e(new IgcIoEx_OpenFailure(nullptr, IgcHere));
  EXPECT_STREQ(e->description(), "Failure in opening file ");
}

}  // namespace
