#include "ImfFile/ImfTile_AsyncIo.h"

#include "Igc/IgcExceptionQueue.h"
#include "IgcIo/IgcIoException.h"
#include "IgcWork/IgcWorkMsg.h"
#include "IgcWork/IgcWorkResultHolder.h"
#include "ImfCore/ImfImageState.h"

namespace {

// What a failed read delivers: the tile then fails with a read failure.
class ReadFailed : public IgcWorkResultHolder {
 public:
  explicit ReadFailed(IgcIoRequestState state) noexcept : state(state) {}
  IgcIoRequestState state;
};

const char* stateText(IgcIoRequestState s) noexcept {
  switch (s) {
    case IgcIoRequestState::Aborted:
      return "asynchronous tile read aborted";
    case IgcIoRequestState::NeverIssued:
      return "asynchronous tile read never issued";
    default:
      return "asynchronous tile read cancelled";
  }
}

}  // namespace

ImfTile_AsyncIo::ImfTile_AsyncIo(const ImfTileAddr& addr) : ImfTile_File(addr) {}

ImfTile_AsyncIo::~ImfTile_AsyncIo() { cancelPending(); }

void ImfTile_AsyncIo::startRead(IgcIoRequest* request) {
  request->addRef();
  if (IgcIoRequest* old = pending_.exchange(request, std::memory_order_acq_rel)) old->release();
  request->setPriority(wantRank().value());
  runOpen_.store(true, std::memory_order_release);
}

bool ImfTile_AsyncIo::abandonRead() noexcept {
  const bool wasOpen = runOpen_.exchange(false, std::memory_order_acq_rel);
  cancelPending();
  return wasOpen;
}

void ImfTile_AsyncIo::cancelPending() noexcept {
  if (IgcIoRequest* r = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
    r->cancel();
    r->release();
  }
}

void ImfTile_AsyncIo::becomeZombie() {
  cancelPending();
  ImfTile::becomeZombie();
}

void ImfTile_AsyncIo::cleanup() {
  cancelPending();
  ImfTile_File::cleanup();
}

void ImfTile_AsyncIo::onRankChanged(IgcPriRank newWant) {
  ImfTile::onRankChanged(newWant);
  // A reference of our own, so that the request outlives the call even
  // when the tile lets go of it meanwhile.
  IgcSmartPointer<IgcIoRequest> r(pending_.load(std::memory_order_acquire));
  if (r) r->setPriority(newWant.value());
}

void ImfTile_AsyncIo::acceptResult(IgcWorkResultHolder* holder) {
  if (auto* failed = dynamic_cast<ReadFailed*>(holder)) {
    throw new IgcIoEx_ReadFailure(stateText(failed->state), IgcNewWhere("ImfTile_AsyncIo", __LINE__));
  }
  ImfTile::acceptResult(holder);
}

void ImfTile_AsyncIo::requestDone(IgcIoRequest* request) {
  const IgcIoRequestState s = request->state();
  if (s < IgcIoRequestState::Done || s > IgcIoRequestState::CancelledFinished) {
    IgcPostException(new IgcIoEx_BadEnum(IgcNewWhere("ImfTile_AsyncIo", __LINE__)));
    return;
  }
  // The run the read left open is closed once, here or by abandonRead.
  if (!runOpen_.exchange(false, std::memory_order_acq_rel)) return;
  // The device ends a short transfer as aborted: Done is a full one.
  if (s == IgcIoRequestState::Done) {
    postRunCompleted();
    return;
  }
  // Posted even to a dying tile (deliverResult would drop it): its delivery
  // still ends the run, or the scheduler never settles.
  IgcSmartPointer<IgcWorkResultHolder> h(new ReadFailed(s));
  post(new IgcWorkMsg_DeliverResult(h.get()));
}

void ImfTile_AsyncIo::requestIssued(IgcIoRequest*) {
  // A tile nobody holds any more takes no strong reference: a soft one then
  // keeps its memory until dispose, since requestDone posts to it and the
  // delivery may drop its last other reference meanwhile.
  if (tryAddRef()) {
    held_.store(HeldStrong, std::memory_order_release);
    return;
  }
  addSoftRef();
  held_.store(HeldSoft, std::memory_order_release);
}

void ImfTile_AsyncIo::dispose(IgcIoRequest*) {
  // Only the reference requestIssued took is given back; the tile may be
  // gone on return.
  switch (held_.exchange(HeldNone, std::memory_order_acq_rel)) {
    case HeldStrong:
      release();
      break;
    case HeldSoft:
      releaseSoftRef();
      break;
    default:
      break;
  }
}
