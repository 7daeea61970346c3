#pragma once
// The error manager of every libjpeg object the engine makes. A libjpeg error
// jumps back to the guard around the libjpeg call (IgcJpegObject::guarded),
// which destroys the object and throws the engine exception outside
// libjpeg's frames. Messages and warnings go to the log at level 3; the
// warnings that mean image data was missing or unreadable are counted apart.

#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>

#include "Igc/IgcException.h"

struct IgcJpegErrorMgr {
  jpeg_error_mgr pub;         // first: libjpeg's err pointer points here
  std::jmp_buf jump;          // set by the guard of the running call
  char message[JMSG_LENGTH_MAX];
  IgcException* pending;      // thrown by an engine callback; rethrown by the guard
  long lostData;              // warnings that mean missing or unreadable image data
  char lostDataText[JMSG_LENGTH_MAX];  // the first of them
  // Per message code below 256: whether its warnings mean lost data (1), not
  // (0), or not classified yet (-1). A damaged stream can warn at every
  // restart interval; each code's text is classified once.
  signed char lostByCode[256];
  void (*stdEmit)(j_common_ptr, int);  // libjpeg's standard emit_message
};

// Engine message codes, in the add-on table of every object.
enum IgcJpegMessage {
  IgcJpegMsgFirst = 1000,
  IgcJpegMsgIccApp2 = IgcJpegMsgFirst,  // "ICC Profile APP2 marker: sequence number %d, number of chunks %d"
  IgcJpegMsgUnknownApp2,                // "Unknown APP2 marker (not ICC Profile), length %u"
  IgcJpegMsgLast = IgcJpegMsgUnknownApp2
};

// Points the object's err at mgr: libjpeg's standard manager with the
// engine's error exit and output message, and the engine's add-on messages.
void IgcJpegInitError(IgcJpegErrorMgr* mgr) noexcept;

// Whether a warning's text tells of image data that was missing or could not
// be decoded (libjpeg then fills in): the end of the data before the image's,
// bad entropy codes, restart markers out of place, scans that do not fit.
// Extraneous bytes before a marker, an unknown JFIF revision and the like
// lose nothing.
bool IgcJpegMeansLostData(const char* warning) noexcept;

// Raised by an engine callback running inside libjpeg: keeps the exception
// and leaves through libjpeg's error exit; the guard rethrows it.
[[noreturn]] void IgcJpegRaisePending(j_common_ptr cinfo, IgcException* e) noexcept;

// Runs the body of a libjpeg callback. An engine exception (or running out of
// memory) leaves libjpeg through its error exit and is thrown on by the
// call's guard.
template <class Info, class F>
auto IgcJpegForward(Info cinfo, F&& f) -> decltype(f()) {
  IgcException* failed = nullptr;
  try {
    return f();
  } catch (IgcException* e) {
    failed = e;
  } catch (const std::bad_alloc&) {
    failed = new IgcEx_Alloc(IgcStaticNowhere());
  }
  IgcJpegRaisePending(reinterpret_cast<j_common_ptr>(cinfo), failed);
}

// The formatted text of the object's last message.
const char* IgcJpegFormat(j_common_ptr cinfo, char (&buf)[JMSG_LENGTH_MAX]) noexcept;
