/*
 * Makes path-based file specs and opens raw files through them. Specs come from create or
 * createTemp, which both return a smart pointer to the base type. createTemp also makes the file
 * on disk and records its device and inode in the spec; madeIdentity reports these later, and
 * returns false for a spec that came from create.
 */
#include "IgcIo/IgcFileSpec_Path.h"

#include <cstring>
#include <ostream>
#include <string>

#include "Igc/IgcException.h"
#include "Igc/IgcLogEvent.h"
#include "Igc/IgcSysErrno.h"
#include "IgcIo/IgcFileRaw_Path.h"
#include "IgcIo/IgcIoException.h"
#include "Platform/PlatFile.h"

namespace {

// A log event with one named int argument.
class IgcLogIntArg_ : public IgcLogEvent {
 public:
  IgcLogIntArg_(const char* text, const char* argName, int value) noexcept
      : text_(text), argName_(argName), value_(value) {}
  const char* text() const override { return text_; }
  void dumpArgs(std::ostream& os, IgcDumpContext context) const override {
    IgcDumpPrefix(os, context);
    os << argName_ << ": " << value_ << std::endl;
  }

 private:
  const char* text_;     // static
  const char* argName_;  // static
  int value_;
};

// Makes the file spec without a public constructor.
class IgcFileSpec_PathMaker : public IgcFileSpec_Path {
 public:
  explicit IgcFileSpec_PathMaker(const IgcPathName& path) : IgcFileSpec_Path(path) {}
};

}  // namespace

IgcSmartPointer<IgcFileSpec> IgcFileSpec_Path::create(const IgcPathName& path) {
  return IgcSmartPointer<IgcFileSpec>(new IgcFileSpec_PathMaker(path));
}

IgcSmartPointer<IgcFileSpec> IgcFileSpec_Path::createTemp(const char* prefix) {
  std::string cut(prefix ? prefix : "");
  // A prefix that is too long is shortened, not refused. The event reports the length before the
  // cut.
  if (cut.size() > static_cast<std::size_t>(kMaxTempPrefix)) {
    if (IgcLogWants(1)) {
      IgcLogEvent* event = nullptr;
      // The event is only diagnostic: an IgcException from making it is dropped, and the temp file
      // is still created.
      try {
        event = new IgcLogIntArg_("IgcFileRaw::CreateTemp, prefix > 5 chars", "Prefix length",
                                  static_cast<int>(cut.size()));
      } catch (IgcException* e) {
        IgcExceptionPtr drop(e);
      }
      if (event) IgcLogEvent::post(event, IgcHere, 1);
    }
    cut.resize(kMaxTempPrefix);
  }
  std::string name;
  int fd = Plat::createTempFile(nullptr, cut.c_str(), &name);
  if (fd < 0) {
    IgcSysErrno err = IgcSysErrno::last();
    // No file exists yet, so the exception names the directory and the shortened prefix instead.
    std::string tried = Plat::tempDirectory() + "/" + cut;
    throw new IgcIoEx_OpenFailure(tried.c_str(), IgcHere, new IgcEx_System(err, IgcHere));
  }
  Plat::FileInfo info;
  bool known = Plat::fileInfoOf(fd, &info);
  // Taken before closeFile and deleteFile, since either may overwrite the last system error.
  IgcSysErrno err = IgcSysErrno::last();
  Plat::closeFile(fd);
  if (!known) {
    Plat::deleteFile(name.c_str());
    throw new IgcIoEx_OpenFailure(name.c_str(), IgcHere, new IgcEx_System(err, IgcHere));
  }
  IgcPathName path;
  path.setFull(name.c_str());
  IgcFileSpec_Path* spec = new IgcFileSpec_PathMaker(path);
  spec->made_ = true;
  spec->madeDevice_ = info.device;
  spec->madeInode_ = info.inode;
  return IgcSmartPointer<IgcFileSpec>(spec);
}

// On false, device and inode keep whatever the caller had in them.
bool IgcFileSpec_Path::madeIdentity(std::uint64_t* device, std::uint64_t* inode) const noexcept {
  if (!made_) return false;
  *device = madeDevice_;
  *inode = madeInode_;
  return true;
}

IgcSmartPointer<IgcFileRaw> IgcFileSpec_Path::openRaw(int mode) { return IgcFileRaw_Path::create(this, mode); }

IgcSmartPointer<IgcFileRaw> IgcFileSpec_Path::openRawCreate(std::int64_t size) {
  return IgcFileRaw_Path::createGrown(this, size);
}

// A spec that is not path-based gives a null cast and so compares unequal, whatever it refers to.
bool IgcFileSpec_Path::sameAs(const IgcFileSpec& other) const {
  const IgcFileSpec_Path* o = dynamic_cast<const IgcFileSpec_Path*>(&other);
  return o && path_ == o->path_;
}
