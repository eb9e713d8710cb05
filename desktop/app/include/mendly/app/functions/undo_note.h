#pragma once
// Where a tool with an undo of its own puts what its undo needs before it changes anything.
//
// What callers rely on:
// - keep() takes the members of the tool's result that its undo reads (the same object shape as
//   the result) and is called right before the first change, again when they grow; withdraw()
//   once the tool has put everything back itself. The runner stores them in the change's
//   pending undo record, so that a change cut off by a kill, which never returns its result,
//   can still be undone after the next start.
// - An UndoNote made without a sink (an unrecorded run, an undo, a test) keeps nothing.
// - keep() answers whether the data was stored. The tool goes on either way: the record written
//   after the run is the usual way to the undo, this one only covers a run that never ends.
#include <functional>

#include <nlohmann/json_fwd.hpp>

namespace mendly::app::functions {

class UndoNote {
 public:
  // Given the undo's members, or null to withdraw them; answers whether that was stored.
  using Sink = std::function<bool(const nlohmann::json* result)>;

  UndoNote() = default;
  explicit UndoNote(Sink sink) : sink_(std::move(sink)) {}

  bool keep(const nlohmann::json& result) const { return sink_ && sink_(&result); }
  void withdraw() const {
    if (sink_) (void)sink_(nullptr);
  }

 private:
  Sink sink_;
};

}  // namespace mendly::app::functions
