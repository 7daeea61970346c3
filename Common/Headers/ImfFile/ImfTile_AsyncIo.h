#pragma once
// The root tile of a TIFF file whose pixels arrive by an asynchronous read:
// a tile that is also the receiver of the request filling it. The request
// keeps the tile alive (the reference requestIssued took: a soft one on a
// tile that refuses a strong one) until it ends;
// its end finishes the tile's run left open by the read: RunCompleted when
// the transfer was done in full, a failure of the tile (a delivered result
// that raises IgcIoEx_ReadFailure) when it was aborted, short, never issued
// or cancelled. A read the tile gave up (its run already ended by a
// failure) finishes nothing.

#include <atomic>

#include "IgcIo/IgcIoReceiver.h"
#include "IgcIo/IgcIoRequest.h"
#include "ImfFile/ImfTile_File.h"

class ImfTile_AsyncIo : public ImfTile_File, public IgcIoReceiver {
 public:
  explicit ImfTile_AsyncIo(const ImfTileAddr& addr);
  // Cancels and drops a request still held.
  ~ImfTile_AsyncIo() override;

  // The read that will fill the tile: replaces (and releases) one held
  // before, takes the tile's priority, and opens the run its end closes.
  void startRead(IgcIoRequest* request);
  // The read was not issued after all (its issue raised): closes the run
  // without finishing it and cancels the request. False when the request's
  // end already closed the run.
  bool abandonRead() noexcept;
  // The request held, or null.
  IgcIoRequest* pendingRequest() const noexcept { return pending_.load(std::memory_order_acquire); }

  // ---- work slots ----
  void becomeZombie() override;
  void cleanup() override;
  void onRankChanged(IgcPriRank newWant) override;
  void acceptResult(IgcWorkResultHolder* holder) override;

  // ---- receiver ----
  void requestDone(IgcIoRequest* request) override;
  void requestIssued(IgcIoRequest* request) override;
  void dispose(IgcIoRequest* request) override;

 private:
  void cancelPending() noexcept;

  std::atomic<IgcIoRequest*> pending_{nullptr};  // one strong reference when set
  std::atomic<bool> runOpen_{false};
  // The reference requestIssued took: none, strong, or soft (on a tile that
  // refused a strong one).
  enum Held : int { HeldNone, HeldStrong, HeldSoft };
  std::atomic<int> held_{HeldNone};
};
