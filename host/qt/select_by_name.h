#pragma once
// The host's select-by-name dialog over the scene's nodes. The callback says what to show and
// receives the nodes picked, in the order they were picked.
#include <vector>

#include "host/interface.h"

class QWidget;

class HOST_API HitByNameDlgCallback {
 public:
  virtual ~HitByNameDlgCallback();
  virtual const char* dialogTitle() { return "Select Object"; }
  virtual const char* buttonText() { return "OK"; }
  virtual bool singleSelect() { return true; }
  // Whether the node starts selected.
  virtual bool doHilite(INode*) { return false; }
  virtual void proc(const std::vector<INode*>& picked) = 0;
};

// Modal; 1 when accepted (then proc has run).
HOST_API int DoHitByNameDialog(QWidget* parent, HitByNameDlgCallback* cb);
