#pragma once
// Small controls of the filter dialogs: a button that picks scene objects by name into a name-list
// leaf, a button that replaces an item by a new default one, and an image chosen by a leaf's value.
#include <QPixmap>
#include <string>

#include "tavrin/view/view_kinds.h"

class TAVRIN_UI_API JHitByNameButton : public JViewLeaf {
 public:
  // names: a blob leaf holding the names as a zero-separated list. flags bit 0: several objects.
  // labelId -1: the button shows the names itself. labelFormat wraps the text ("%s" when null).
  static JHitByNameButton* Create(JData* names, int buttonId, int flags, const char* title, int labelId,
                                  const char* labelFormat);
  int Init(TimeValue t) override;
  int Own(int id) override { return id == buttonId_; }
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;
  // "<None>", the first name, or the first name and "..." when there are several.
  static std::string Label(const JMemBlock& names);

 private:
  JHitByNameButton(JData* names, int buttonId, int flags, const char* title, int labelId, const char* labelFormat);
  int buttonId_, flags_, labelId_;
  std::string title_, format_;
};

class TAVRIN_UI_API JResetButton : public JButton {
 public:
  using UserFunc = void (*)(JData* fresh, void* user);
  static JResetButton* Create(JData* item, int buttonId, UserFunc func, void* user);
  // The click: a new item of the class replaces the bound one wherever it is referenced.
  void Reset();

 private:
  JResetButton(JData* item, int buttonId, UserFunc func, void* user);
  UserFunc func_;
  void* userData_;
};

class TAVRIN_UI_API JImageListView : public JViewLeaf {
 public:
  using MapFunc = int (*)(TimeValue t, JDataLeafBase* leaf, int);
  // strip: the images side by side, count of them; map: the image index (else the leaf's value).
  static JImageListView* Create(JDataBase* leaf, int idBypass, int controlId, const QPixmap& strip, int count,
                                MapFunc map);
  int Init(TimeValue t) override;
  int Own(int id) override { return id == controlId_ || JViewLeaf::Own(id); }
  int Valid(TimeValue t) override { return Index(t) == last_; }
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;
  int LastDrawn() const { return last_; }

 private:
  JImageListView(JDataBase* leaf, int idBypass, int controlId, const QPixmap& strip, int count, MapFunc map);
  int Index(TimeValue t);
  int controlId_, count_;
  QPixmap strip_;
  MapFunc map_;
  int last_ = -1;
};
