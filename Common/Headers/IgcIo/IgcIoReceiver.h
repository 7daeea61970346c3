#pragma once
// What a request tells when it ends. A receiver sits in one of the three
// slots of an IgcIoRequest: requestIssued runs once when it is attached,
// requestDone once when the request is finished (its state is then 3 to 9),
// and dispose right after requestDone, undoing what requestIssued took (or
// deleting the receiver). A receiver that finds a state outside 3 to 9 posts
// IgcIoEx_BadEnum to "Ex Queue".
//
// requestDone and dispose run without the request's mutex, but may run under
// the device layer's locks: they must not issue or cancel requests.

class IgcIoRequest;

class IgcIoReceiver {
 public:
  virtual ~IgcIoReceiver() = default;
  virtual void requestDone(IgcIoRequest* request) = 0;
  virtual void requestIssued(IgcIoRequest* request) = 0;
  virtual void dispose(IgcIoRequest* request) = 0;
};
