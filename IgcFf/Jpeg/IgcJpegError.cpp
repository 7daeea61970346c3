#include "IgcFf/Jpeg/IgcJpegError.h"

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
  mgr->pub.addon_message_table = kAddonMessages;
  mgr->pub.first_addon_message = IgcJpegMsgFirst;
  mgr->pub.last_addon_message = IgcJpegMsgLast;
  mgr->message[0] = '\0';
  mgr->pending = nullptr;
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
