#pragma once
// What the engine's compressor and decompressor share: the error manager,
// the guard around every libjpeg call and the object's life. A libjpeg error
// jumps back to the guard (guarded), which destroys the libjpeg object and
// throws the engine exception outside libjpeg's frames: an exception an
// engine callback raised, or IgcEx_LogicError ("Internal Logic Error: " and
// libjpeg's text). The object may then only be destroyed.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "IgcFf/Jpeg/IgcJpegError.h"

class IgcJpegObject {
 public:
  IgcJpegObject(const IgcJpegObject&) = delete;
  IgcJpegObject& operator=(const IgcJpegObject&) = delete;

  bool alive() const noexcept { return alive_; }
  // Lets go of what the subclass installed and destroys the libjpeg object;
  // again does nothing.
  void destroy() noexcept;
  // What a libjpeg error throws, with libjpeg's text: by default
  // IgcEx_LogicError; a codec gives its own exception. It must not return.
  using LibraryErrorThrower = void (*)(const char* message);
  void setLibraryErrorThrower(LibraryErrorThrower thrower) noexcept { thrower_ = thrower; }

 protected:
  // `usedAfterError`: the refusal of a call on a destroyed object.
  explicit IgcJpegObject(const char* usedAfterError) noexcept : usedAfterError_(usedAfterError) {}
  ~IgcJpegObject() = default;

  // Points info's error manager at ours and runs create (libjpeg's create
  // call) on it; a failure there (only for want of memory) throws.
  template <class Info, class F>
  void create(Info* info, F&& create) {
    IgcJpegInitError(&err_);
    info->err = &err_.pub;
    info_ = reinterpret_cast<j_common_ptr>(info);
    if (setjmp(err_.jump)) {
      jpeg_destroy(info_);
      createFailed();
    }
    create();
    alive_ = true;
  }

  // Runs f, a libjpeg call, under the guard.
  template <class F>
  auto guarded(F&& f) -> decltype(f()) {
    checkAlive();
    if (setjmp(err_.jump)) fail();
    return f();
  }
  void checkAlive() const;
  // The subclass's part of destroy, before libjpeg's destroy runs.
  virtual void detach() noexcept = 0;

  IgcJpegErrorMgr err_;

 private:
  [[noreturn]] void fail();
  [[noreturn]] void createFailed();

  const char* usedAfterError_;
  j_common_ptr info_ = nullptr;
  LibraryErrorThrower thrower_ = nullptr;
  bool alive_ = false;
};
