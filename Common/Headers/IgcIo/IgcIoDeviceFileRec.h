#pragma once
// The device layer's own receiver, attached to every issued request: when the
// request is finished it leaves the table of requests in flight, which frees
// its place among the maxIssuedRequests. One object for the process, made at
// the first issue and never freed.

#include "IgcIo/IgcIoReceiver.h"

class IgcIoDeviceFileRec final : public IgcIoReceiver {
 public:
  static IgcIoDeviceFileRec* instance();

  // Removes the request from the table under "IgcIoDeviceFile  IssuedRequestsLock".
  void requestDone(IgcIoRequest* request) override;
  void requestIssued(IgcIoRequest*) override {}
  void dispose(IgcIoRequest*) override {}

 private:
  IgcIoDeviceFileRec() noexcept = default;
};
