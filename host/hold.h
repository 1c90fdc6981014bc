#pragma once
// Undo: while the hold is open, changes record restore objects; Accept files them under a name
// in the undo list, Cancel restores them at once.
//
// The hold belongs to the thread that opened it (the one that edits): changes made meanwhile on
// other threads, such as a render building default children in its snapshot, record nothing.
#include <atomic>
#include <functional>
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
  // False once what it would put back is gone (its object deleted, its tree replaced for good):
  // an entry of such records only vanishes, it never acts.
  virtual bool Alive() const { return true; }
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
  // Restores the newest entry that can still act (those above it that cannot vanish); 0 when
  // there is none.
  int Undo();
  // Applies again the entry undone last (as Undo, skipping those that cannot act); 0 when none.
  int Redo();
  // The name of the entry Undo would restore ("" when none).
  const char* TopUndoName() const;
  void ClearUndo();
  int RedoCount() const { return static_cast<int>(redo_.size()); }
  // Entries are numbered as they are filed, so a session (an open setup dialog) can keep to the
  // entries filed since it began: Serial is the number the next entry gets; the newest entry to
  // undo or redo has the number answered (0 when there is none).
  unsigned Serial() const { return serial_; }
  unsigned TopUndoSerial() const;
  unsigned TopRedoSerial() const;
  // Forgets the entries numbered from `serial` on, to undo and to redo, without applying them.
  void DropSince(unsigned serial);
  // Told after the lists changed (an entry filed, undone, redone or dropped), so that a menu's
  // Undo follows; one listener (the host program's window), null for none.
  void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  struct Entry {
    std::string name;
    std::vector<std::unique_ptr<RestoreObj>> records;
    unsigned serial = 0;
    bool Alive() const;
  };
  static const Entry* TopAlive(const std::vector<Entry>& list);
  static void DropDead(std::vector<Entry>& list);
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
  int suspended_ = 0;
  std::vector<std::unique_ptr<RestoreObj>> open_;
  std::vector<Entry> undo_;
  std::vector<Entry> redo_;
  unsigned serial_ = 1;
  std::function<void()> listener_;
  void Tell() const {
    if (listener_) listener_();
  }
};

HOST_API extern Hold theHold;

HOST_API void SetSaveRequired(int required = 1);
HOST_API int IsSaveRequired();
