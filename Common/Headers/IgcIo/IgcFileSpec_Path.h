#pragma once

#include <cstdint>
// A file spec that names its file by a path.

#include "IgcIo/IgcFileSpec.h"
#include "IgcIo/IgcPathName.h"

class IgcFileSpec_Path : public IgcFileSpec {
 public:
  // The longest prefix of a temporary name.
  static constexpr int kMaxTempPrefix = 5;

  // A spec holding an unchanged copy of the path's text (callers pass full
  // paths), with one reference.
  static IgcSmartPointer<IgcFileSpec> create(const IgcPathName& path);
  // The file spec of a new temporary file: $TMP (when it names a folder) or /tmp,
  // then the prefix (cut to its first five characters; the cut is logged at
  // level 1) and a decimal number. The file is created at once, empty,
  // exclusively and readable by this user only, so that nobody else can
  // take or redirect the name before it is opened. IgcIoEx_OpenFailure when
  // no file can be created.
  static IgcSmartPointer<IgcFileSpec> createTemp(const char* prefix);

  // False for a spec of another kind; otherwise the texts are equal (exactly),
  // or both have none.
  bool sameAs(const IgcFileSpec& other) const override;
  bool exists() const override { return path_.exists(); }
  IgcSmartPointer<IgcFileRaw> openRaw(int mode) override;
  IgcSmartPointer<IgcFileRaw> openRawCreate(std::int64_t size) override;
  const char* name() const override { return path_.text(); }

  const IgcPathName& path() const noexcept { return path_; }
  // For the file spec of a temporary made by createTemp: the device and
  // inode of the file it made (its first open checks that the name still
  // names it). False for other specs.
  bool madeIdentity(std::uint64_t* device, std::uint64_t* inode) const noexcept;

 protected:
  explicit IgcFileSpec_Path(const IgcPathName& path) : path_(path) {}

 private:
  IgcPathName path_;
  bool made_ = false;
  std::uint64_t madeDevice_ = 0;
  std::uint64_t madeInode_ = 0;
};
