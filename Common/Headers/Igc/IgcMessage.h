#pragma once
// A message handed by an IgcSender to each of its receivers. Its kind is its
// class: receivers down-cast at run time and ignore kinds they do not handle.
// A message lives only until send returns; receivers do not keep it.

class IgcSender;

class IgcMessage {
 public:
  IgcMessage() noexcept = default;
  IgcMessage(const IgcMessage&) noexcept : sender_(nullptr) {}
  IgcMessage& operator=(const IgcMessage&) noexcept { return *this; }
  virtual ~IgcMessage() = default;

  // The sender delivering the message; null until send sets it.
  IgcSender* sender() const noexcept { return sender_; }

 private:
  friend class IgcSender;
  IgcSender* sender_ = nullptr;
};
