#pragma once
// Value semantics over a shared, counted body, with copy-on-write.
//
// Body derives from IgcRefCount and has `Body* clone() const`, which returns
// a new unowned copy. Values are never null: an empty value shares a body
// of its own class's choosing.

#include "Igc/IgcRefCount.h"

template <class Body>
class IgcSmartValue {
 public:
  // Holds the body: a fresh (unowned) body is adopted, an owned one shared.
  explicit IgcSmartValue(Body* body) noexcept : body_(body) { holdFresh(body); }
  IgcSmartValue(const IgcSmartValue& o) noexcept : body_(o.body_) { body_->addRef(); }
  IgcSmartValue& operator=(const IgcSmartValue& o) noexcept {
    if (o.body_ != body_) {
      o.body_->addRef();
      Body* old = body_;
      body_ = o.body_;
      if (old) old->release();
    }
    return *this;
  }
  ~IgcSmartValue() { release(); }

  // Drops the body (deleted when this was its last holder).
  void release() noexcept {
    if (Body* b = body_) {
      body_ = nullptr;
      b->release();
    }
  }

  // Makes the body private before a write: a shared body is replaced by a
  // clone of it held with count 1. Returns the body to write to.
  Body* makeUnique() {
    if (body_->refCount() != 1) {
      Body* copy = body_->clone();
      copy->adopt();
      Body* old = body_;
      body_ = copy;
      old->release();
    }
    return body_;
  }

  // Replaces the body by another one: adopted when fresh, shared when owned.
  void adoptBody(Body* body) noexcept {
    if (body == body_) return;
    holdFresh(body);
    Body* old = body_;
    body_ = body;
    if (old) old->release();
  }

  const Body* body() const noexcept { return body_; }
  bool sharesBodyWith(const IgcSmartValue& o) const noexcept { return body_ == o.body_; }

  void swap(IgcSmartValue& o) noexcept {
    Body* b = body_;
    body_ = o.body_;
    o.body_ = b;
  }

 protected:
  // The body for reading, without copying.
  Body* rawBody() const noexcept { return body_; }

 private:
  static void holdFresh(Body* body) noexcept { body->adoptOrAddRef(); }

  Body* body_;
};
