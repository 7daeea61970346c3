#pragma once
// Component ids: one static id per unit group of the engine, made while the
// library loads from the build's keyword string, all kept in one list
// sorted by tag.

#include <ostream>

#include "Igc/IgcDq.h"

class IgcCompid : public IgcDqNode<IgcCompid> {
 public:
  enum Kind { Unit, Core };

  // The tag is the text after the first blank of keyword, cut at its last
  // blank (keyword is changed in place and must outlive the id); an empty
  // tag is "(no tag)". The id goes into IgcCompidList at its sorted place:
  // tags in byte order (unsigned), the core's id always first.
  explicit IgcCompid(char* keyword, Kind kind = Unit) noexcept;
  // Unlinks the id.
  ~IgcCompid() override;
  IgcCompid(const IgcCompid&) = delete;
  IgcCompid& operator=(const IgcCompid&) = delete;

  const char* tag() const noexcept { return tag_; }
  bool isCore() const noexcept { return kind_ == Core; }

 private:
  const char* tag_;
  Kind kind_;
};

class IgcCompidList {
 public:
  using Root = IgcDqNodeRoot<IgcCompid>;

  // One line per id: a tab and the tag.
  static void dump(std::ostream& os);
  // The tags in list order, into tags (at most max of them); returns how many
  // ids there are.
  static int tags(const char** tags, int max) noexcept;

 private:
  friend class IgcCompid;
  static Root& list() noexcept;
};

// The core layer's id (the one that sorts first).
const IgcCompid& IgcCoreCompid() noexcept;
