#pragma once
// Sharing a parameter tree between threads.
//
// THE RULE. A tree belongs to the thread that edits it (the host's user-interface thread). A
// render on any other thread reads a SNAPSHOT: the editing thread clones the tree (the tree's own
// Clone, through JTreeSnapshot below) and hands the clone over; the render thread then owns the
// clone alone until it is done with it. The edited original is never read by a render thread, and
// nobody edits a snapshot. Trees are not locked: a tree read by one thread while another edits it
// is a fault of the caller.
//
// What trees still share behind the caller's back is safe from any thread:
// - the class registry (host/classdesc.h) takes a lock, so a module may register classes while
//   other threads create instances;
// - on-demand default children, and the names of loaded children, come from one default node per
//   class, built once and read under a lock (defaults.h);
// - controller keys are copied into the snapshot: keying the original never meets a render
//   evaluating the snapshot;
// - undo records only the changes of the thread that opened the hold (host/hold.h), so a render
//   building default children in its snapshot adds nothing to the editor's undo;
// - a gradient's image cache is not cloned (a snapshot builds its own) and takes its own lock;
// - the loading state of the settings stream is per thread, module strings are read under a lock.
// Anything else process-wide that a render comes to touch must be made safe the same way before
// a render may run on another thread.
#include "tavrin/data/database.h"

// A clone of a tree, made on the thread that edits the original, owned by whoever holds it.
class TAVRIN_API JTreeSnapshot {
 public:
  JTreeSnapshot() = default;
  // Clones `tree` (shared items once); empty when `tree` is null or the clone cannot be made.
  explicit JTreeSnapshot(JData* tree);
  JTreeSnapshot(JTreeSnapshot&& o) noexcept : tree_(o.tree_) { o.tree_ = nullptr; }
  JTreeSnapshot& operator=(JTreeSnapshot&& o) noexcept;
  JTreeSnapshot(const JTreeSnapshot&) = delete;
  JTreeSnapshot& operator=(const JTreeSnapshot&) = delete;
  // Deletes the clone, on whichever thread holds the snapshot then.
  ~JTreeSnapshot();

  JData* Tree() const { return tree_; }
  template <class T>
  T* As() const {
    return dynamic_cast<T*>(tree_);
  }
  // Hands the clone over; the snapshot is empty afterwards.
  JData* Release();

 private:
  JData* tree_ = nullptr;
};
