#pragma once
// Load references: the objects read back from a stream, by id, so that later
// objects of the same stream can find the ones they refer to.

#include <ostream>

#include "Igc/IgcDumpable.h"
#include "Igc/IgcListT.h"

struct IgcLoadRef {
  using Dropper = void (*)(void* ptr);

  IgcLoadRef(unsigned id, void* ptr, Dropper dropper = nullptr) noexcept : id_(id), ptr_(ptr), dropper_(dropper) {}

  // "IgcLoadRef: ", then the id, the pointer and the dropper's address, one line each.
  void dump(std::ostream& os, int detail, IgcDumpContext context) const;

  unsigned id_;
  void* ptr_;
  Dropper dropper_;
};

class IgcLoadRefList : public IgcListT<IgcLoadRef> {
 public:
  IgcLoadRefList() noexcept = default;
  // A copy would drop every object twice.
  IgcLoadRefList(const IgcLoadRefList&) = delete;
  IgcLoadRefList& operator=(const IgcLoadRefList&) = delete;
  // Calls each entry's dropper (when set) with its pointer, in list order,
  // then deletes the entries.
  ~IgcLoadRefList() override;

  void add(unsigned id, void* ptr, IgcLoadRef::Dropper dropper = nullptr) { append(IgcLoadRef(id, ptr, dropper)); }
  // The pointer of the first entry with the id; null for id 0 or none.
  void* find(unsigned id) const noexcept;
  bool contains(unsigned id) const noexcept;
};
