#pragma once
// The image filter of a parameter tree: JFilterBase adapts the host's ImageFilter, and
// JFilter<Data, Dlg> binds it to one root data class and one setup dialog.
//
// The tree is not a member: it hangs as reference 0 of a TVDummyControl, item 0 of the filter's
// track-view node, where the host saves and animates it. Data() repairs a missing or foreign
// tree by attaching a default one.
#include <memory>

#include "host/imagefilter.h"
#include "tavrin/data/database.h"
#include "tavrin/data/property.h"

class JFilterBase;

// The setup dialog and the about box come from a user-interface module, which installs them here
// (only the editor loads one); without it nothing is shown and nothing is accepted.
struct JFilterDialogs {
  BOOL (*run)(JFilterBase* filter, HWND hWnd);  // 1 when accepted
  void (*about)(JFilterBase* filter, HWND hWnd);
};
TAVRIN_API void JSetFilterDialogs(const JFilterDialogs* dialogs);
TAVRIN_API const JFilterDialogs* JGetFilterDialogs();

class TAVRIN_API JFilterBase : public ImageFilterRTTI, public JClassBase {
 public:
  JFilterBase() = default;
  ~JFilterBase() override;

  BOOL Render(HWND hWnd) override { return RenderEffect(hWnd); }
  // Settings travel with the track-view node, not in the configuration block.
  unsigned long EvaluateConfigure() override { return 0; }
  // The configuration block: the raw bytes of a settings stream. A block that yields a tree of
  // the filter's data class replaces the current one; anything else changes nothing. Always 1.
  // The host's form carries no size, so the stream's own root length stands for it; the sized
  // form never reads past `size`.
  BOOL LoadConfigure(void* ptr) override;
  BOOL LoadConfigure(const void* bytes, unsigned long size);
  BOOL SaveConfigure(void*) override { return 1; }
  void FilterUpdate() override { Data(); }

  virtual JClassDescBase* GetDataCD() = 0;
  virtual JData* CreateData() = 0;
  // 1 when the user accepted the dialog.
  virtual BOOL RunFilterDialog(HWND hWnd) = 0;
  virtual int InitAboutDialog(HWND hWnd) = 0;
  // The renderer: 1 when the frame is done, 0 when it failed or was told to stop.
  virtual int RenderEffect(HWND hWnd) = 0;

  // The current tree, repaired when missing or of another class; null only when no node can be had.
  JData* Data();
  // Installs a tree (not null). Answers the previous tree when deleteOld is 0 (it then belongs
  // to the caller), else null; null and no change when tree already is the tree. The filter's
  // track-view node then tells its dependents of the change (REFMSG_CHANGE), as edits inside the
  // tree do.
  JData* SetData(JData* tree, int deleteOld);
  // Expires with the filter: what outlives it (an undo record) asks this first.
  std::weak_ptr<JFilterBase*> WeakSelf() const { return self_; }
  int GetPreviewFlags() const { return previewFlags_; }
  void SetPreviewFlags(int flags) { previewFlags_ = flags; }
  int GetHostPreview() const { return hostPreview_; }
  void SetHostPreview(int flag) { hostPreview_ = flag; }
  JExtTable& Extensions() { return ext_; }

 protected:
  // The edit-and-cancel rule around RunFilterDialog: the tree is cloned first; accepted, the live
  // edits stay; otherwise the clone becomes the tree again. Without a dialog module, 0.
  BOOL ShowControlProtected(HWND hWnd);

  JExtTable ext_;
  int previewFlags_ = 0;
  int hostPreview_ = 0;
  void** dlgHolder_ = nullptr;  // the filter class's pointer to its open setup dialog
  int reserved_ = 0;

 private:
  std::shared_ptr<JFilterBase*> self_ = std::make_shared<JFilterBase*>(this);
};

// Empties the node (or creates one when null) and attaches a default tree to it.
TAVRIN_API JData* ResetNodeData(JFilterBase* filter, ITrackViewNode* node);
// A TVDummyControl holding the tree, added to the node under an empty name.
TAVRIN_API void AttachData(ITrackViewNode* node, JData* tree);
// Whether the controller is a TVDummyControl.
TAVRIN_API int IsDummyControl(Control* c);

// The setup dialog of a filter class; it arrives with the editor, until then only named.
template <class TData, int DialogId>
class JFilterDlg;

// TData: the root data class (with a static Desc()). TDlg: the setup dialog class; it is only named
// here, so a declared class is enough until the editor exists.
template <class TData, class TDlg>
class JFilter : public JFilterBase {
 public:
  // OnFilterCreate runs at the end of this constructor, so an override in a derived class is
  // not reached from here; derived classes set themselves up in their own constructors.
  JFilter() { OnFilterCreate(); }
  ~JFilter() override { OnFilterDestroy(); }

  unsigned int GetFilterVersion() override { return 200; }
  unsigned int GetFilterCapabilities() override { return 7; }
  void ShowFilterAbout(HWND hWnd) override {
    const JFilterDialogs* d = JGetFilterDialogs();
    if (d && d->about) d->about(this, hWnd);
  }
  BOOL ShowControl(HWND hWnd) override { return ShowControlProtected(hWnd); }

  JClassDescBase* GetDataCD() override { return TData::Desc(); }
  // Through the class registry, as the data class's Create_ factory does.
  JData* CreateData() override {
    JClassDescBase* cd = GetDataCD();
    return cd ? JCreateInstance<TData>(cd->SuperClassID(), cd->ClassID()) : nullptr;
  }
  BOOL RunFilterDialog(HWND hWnd) override {
    const JFilterDialogs* d = JGetFilterDialogs();
    return d && d->run ? d->run(this, hWnd) : 0;
  }
  int InitAboutDialog(HWND) override { return 1; }
  virtual void OnFilterCreate() {}
  virtual void OnFilterDestroy() {}

 protected:
  Tab<int> tab_;
};
