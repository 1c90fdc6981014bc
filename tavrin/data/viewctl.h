#pragma once
// What the parameter tree needs of a control bound to one of its items. The dialog views
// derive from this and fill in the rest.
#include "host/ref.h"
#include "tavrin/export.h"

class JDataBase;

class TAVRIN_API JViewCtl {
 public:
  virtual ~JViewCtl();
  // The bound item (or something below it) changed.
  virtual void UpdateView(ReferenceTarget* changed) { (void)changed; }
  // The item is going away; the view must forget it.
  virtual void ClearData(JDataBase* item) { (void)item; }
  // The item's bypass-tree flag changed.
  virtual void UpdateBypassTreeView(int flag) { (void)flag; }
  // A frozen view ignores change notices (it is writing the item itself).
  virtual int IsFrozen() { return 0; }
  // Rebinds the view to another item.
  virtual void SetData(JDataBase* item) { (void)item; }
};
