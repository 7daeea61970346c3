#pragma once
// The receiving side of IgcSender. An owner detaches its receiver from every
// sender before destroying it: senders hold no reference and are not told.

class IgcMessage;

class IgcReceiver {
 public:
  virtual ~IgcReceiver() = default;
  // Called on the sending thread, once per send, for every kind of message.
  virtual void receive(IgcMessage* message) = 0;
};
