/*
 * Collects restore records while a hold is open and keeps them as named, numbered entries on an
 * undo and a redo list. Put fills open_, the outermost Accept turns it into one entry, and Undo
 * and Redo move that entry between the lists with its serial unchanged. A separate atomic flag
 * records whether a save is required.
 */
#include "host/hold.h"

#include <algorithm>
#include <atomic>

Hold theHold;

RestoreObj::~RestoreObj() = default;

void Hold::Begin() {
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Hold::Accept(const char* name) {
  if (depth_ == 0) return;
  // Begin, Begin, Accept("a"), Accept("b") files a single entry named "b"; the inner name is
  // dropped.
  if (--depth_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  if (open_.empty()) return;  // nothing changed: the undo and redo lists stay as they are
  try {
    undo_.push_back(Entry{name ? name : "", std::move(open_), serial_++});
    redo_.clear();
  } catch (...) {
  }
  open_.clear();
  Tell();
}

void Hold::Cancel() {
  if (depth_ == 0) return;
  if (--depth_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  // Closed before restoring, so whatever the restores record is dropped rather than kept open.
  std::vector<std::unique_ptr<RestoreObj>> records;
  records.swap(open_);
  // Newest first, so each record meets the state its own change left behind.
  for (auto it = records.rbegin(); it != records.rend(); ++it) (*it)->Restore(1);
}

void Hold::Put(RestoreObj* rob) {
  if (!rob) return;
  // Owned from here on, so a record that is not kept is deleted on return.
  std::unique_ptr<RestoreObj> p(rob);
  if (!Holding()) return;
  try {
    open_.push_back(std::move(p));
  } catch (...) {
  }
}

const char* Hold::UndoName(int i) const { return i >= 0 && i < UndoCount() ? undo_[i].name.c_str() : ""; }

bool Hold::Entry::Alive() const {
  for (const auto& r : records)
    if (r->Alive()) return true;
  return false;
}

const Hold::Entry* Hold::TopAlive(const std::vector<Entry>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->Alive()) return &*it;
  return nullptr;
}

// Trims dead entries from the newest end only; one below a live entry stays and still counts in
// UndoCount.
void Hold::DropDead(std::vector<Entry>& list) {
  while (!list.empty() && !list.back().Alive()) list.pop_back();
}

unsigned Hold::TopUndoSerial() const {
  const Entry* e = TopAlive(undo_);
  return e ? e->serial : 0;
}

unsigned Hold::TopRedoSerial() const {
  const Entry* e = TopAlive(redo_);
  return e ? e->serial : 0;
}

const char* Hold::TopUndoName() const {
  const Entry* e = TopAlive(undo_);
  return e ? e->name.c_str() : "";
}

int Hold::Undo() {
  DropDead(undo_);
  if (undo_.empty()) return 0;
  Entry e = std::move(undo_.back());
  undo_.pop_back();
  Suspend();  // restores must not record themselves
  for (auto it = e.records.rbegin(); it != e.records.rend(); ++it) (*it)->Restore(1);
  Resume();
  try {
    redo_.push_back(std::move(e));
  } catch (...) {
  }
  Tell();
  return 1;
}

int Hold::Redo() {
  DropDead(redo_);
  if (redo_.empty()) return 0;
  Entry e = std::move(redo_.back());
  redo_.pop_back();
  Suspend();
  // Oldest first, the reverse of Undo, to repeat the changes in the order they were made.
  for (auto& r : e.records) r->Redo();
  Resume();
  try {
    undo_.push_back(std::move(e));
  } catch (...) {
  }
  Tell();
  return 1;
}

void Hold::DropSince(unsigned serial) {
  // With serials 3, 4 and 5 filed, DropSince(4) leaves only 3, whichever list each is on. serial_
  // is not wound back, so numbers are not reused.
  auto newer = [serial](const Entry& e) { return e.serial >= serial; };
  undo_.erase(std::remove_if(undo_.begin(), undo_.end(), newer), undo_.end());
  redo_.erase(std::remove_if(redo_.begin(), redo_.end(), newer), redo_.end());
  Tell();
}

void Hold::ClearUndo() {
  undo_.clear();
  redo_.clear();
  Tell();
}

namespace {
std::atomic<int> g_saveRequired{0};
}

void SetSaveRequired(int required) { g_saveRequired = required ? 1 : 0; }
int IsSaveRequired() { return g_saveRequired.load(); }
