/*
 * Routes libjpeg's errors and warnings into state that C++ code can act on. A fatal error is
 * formatted into the manager and control jumps to mgr->jump, so that jump point must be set before
 * libjpeg can fail. Warnings that mean lost image data are counted and the first one's text is
 * kept; every message still goes on to the standard handler. An exception given to
 * IgcJpegRaisePending is parked in pending and leaves by the same jump.
 */
#include "IgcFf/Jpeg/IgcJpegError.h"

#include <cstring>

#include "Igc/IgcLogEvent.h"

namespace {

const char* const kAddonMessages[] = {
    "ICC Profile APP2 marker: sequence number %d, number of chunks %d",
    "Unknown APP2 marker (not ICC Profile), length %u",
    nullptr,
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<IgcJpegErrorMgr*>(cinfo->err);
  IgcJpegFormat(cinfo, mgr->message);
  std::longjmp(mgr->jump, 1);
}

// Every warning passes here (libjpeg outputs only the first of an object).
void emitMessage(j_common_ptr cinfo, int level) {
  auto* mgr = reinterpret_cast<IgcJpegErrorMgr*>(cinfo->err);
  if (level < 0) {
    const int code = cinfo->err->msg_code;
    // lostByCode holds -1 until a code is judged, then 0 or 1, so a repeated warning is not
    // formatted again. Codes outside 0 to 255 are judged each time.
    const bool cached = code >= 0 && code < 256 && mgr->lostByCode[code] >= 0;
    bool lost;
    if (cached) {
      lost = mgr->lostByCode[code] != 0;
    } else {
      char buf[JMSG_LENGTH_MAX];
      lost = IgcJpegMeansLostData(IgcJpegFormat(cinfo, buf));
      if (code >= 0 && code < 256) mgr->lostByCode[code] = lost ? 1 : 0;
    }
    // The count is tested before it is raised, so only the first loss stores its text.
    if (lost && mgr->lostData++ == 0) IgcJpegFormat(cinfo, mgr->lostDataText);
  }
  mgr->stdEmit(cinfo, level);
}

void outputMessage(j_common_ptr cinfo) {
  if (!IgcLogWants(3)) return;
  char buf[JMSG_LENGTH_MAX];
  IgcLogString_::post(IgcJpegFormat(cinfo, buf), IgcNewWhere("jerror.cpp", 106), 3);
}

}  // namespace

void IgcJpegInitError(IgcJpegErrorMgr* mgr) noexcept {
  jpeg_std_error(&mgr->pub);
  mgr->pub.error_exit = errorExit;
  mgr->pub.output_message = outputMessage;
  // Saved before emit_message is replaced; emitMessage ends by calling it.
  mgr->stdEmit = mgr->pub.emit_message;
  mgr->pub.emit_message = emitMessage;
  mgr->lostData = 0;
  mgr->lostDataText[0] = '\0';
  std::memset(mgr->lostByCode, -1, sizeof mgr->lostByCode);
  mgr->pub.addon_message_table = kAddonMessages;
  mgr->pub.first_addon_message = IgcJpegMsgFirst;
  mgr->pub.last_addon_message = IgcJpegMsgLast;
  mgr->message[0] = '\0';
  mgr->pending = nullptr;
}

// Compares only the start of the text, as numbers may follow, and so depends on the wording of
// libjpeg's messages.
bool IgcJpegMeansLostData(const char* warning) noexcept {
  static const char* const kLost[] = {
      "Premature end of JPEG file",
      "Corrupt JPEG data: premature end of data segment",
      "Corrupt JPEG data: bad Huffman code",
      "Corrupt JPEG data: bad arithmetic code",
      "Corrupt JPEG data: found marker 0x",  // ... instead of RSTn
      "Inconsistent progression sequence for component",
      "Invalid SOS parameters for sequential JPEG",
  };
  for (const char* k : kLost)
    if (std::strncmp(warning, k, std::strlen(k)) == 0) return true;
  return false;
}

const char* IgcJpegFormat(j_common_ptr cinfo, char (&buf)[JMSG_LENGTH_MAX]) noexcept {
  buf[0] = '\0';
  (*cinfo->err->format_message)(cinfo, buf);
  buf[JMSG_LENGTH_MAX - 1] = '\0';
  return buf;
}

void IgcJpegRaisePending(j_common_ptr cinfo, IgcException* e) noexcept {
  auto* mgr = reinterpret_cast<IgcJpegErrorMgr*>(cinfo->err);
  // Kept as thrown (unowned); the guard throws it on.
  if (mgr->pending) IgcExceptionPtr(mgr->pending).release();
  mgr->pending = e;
  std::snprintf(mgr->message, sizeof mgr->message, "%s", e->description());
  std::longjmp(mgr->jump, 1);
}
