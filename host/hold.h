#pragma once
// Undo: while the hold is open, changes record restore objects; Accept files them under a name
// in the undo list, Cancel restores them at once.
//
// The hold belongs to the thread that opened it (the one that edits): changes made meanwhile on
// other threads, such as a render building default children in its snapshot, record nothing.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/export.h"

class HOST_API RestoreObj {
 public:
  virtual ~RestoreObj();
  virtual void Restore(int isUndo) = 0;
  virtual void Redo() = 0;
};

class HOST_API Hold {
 public:
  // Begin nests; only the outermost Accept or Cancel closes the hold.
  void Begin();
  void Accept(const char* name);
  void Cancel();
  int Holding() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() && depth_ > 0 && suspended_ == 0;
  }
  // Takes ownership; discarded at once when not holding.
  void Put(RestoreObj* rob);
  void Suspend() { ++suspended_; }
  void Resume() {
    if (suspended_ > 0) --suspended_;
  }

  // The undo list, oldest entry first.
  int UndoCount() const { return static_cast<int>(undo_.size()); }
  const char* UndoName(int i) const;
  // Restores the newest entry; 0 when the list is empty.
  int Undo();
  // Applies again the entry undone last; 0 when there is none.
  int Redo();
  void ClearUndo();

 private:
  struct Entry {
    std::string name;
    std::vector<std::unique_ptr<RestoreObj>> records;
  };
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
  int suspended_ = 0;
  std::vector<std::unique_ptr<RestoreObj>> open_;
  std::vector<Entry> undo_;
  std::vector<Entry> redo_;
};

HOST_API extern Hold theHold;

HOST_API void SetSaveRequired(int required = 1);
HOST_API int IsSaveRequired();
