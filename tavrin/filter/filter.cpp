#include "tavrin/filter/filter.h"

#include <cstdint>
#include <memory>

#include "host/byteorder.h"
#include "host/report.h"
#include "tavrin/data/stream.h"
#include "tavrin/data/zcontrol.h"

namespace {

// Whether the tree is of the filter's data class.
bool IsTreeOf(JFilterBase* filter, JData* tree) {
  JClassDescBase* have = tree ? tree->GetCD() : nullptr;
  JClassDescBase* want = filter->GetDataCD();
  return have && want && have->ClassID() == want->ClassID();
}

// The node's tree when item 0 is a TVDummyControl holding a tree of the filter's data class;
// null for anything else, which Data() repairs.
JData* CurrentTree(JFilterBase* filter, ITrackViewNode* node) {
  Control* c = node->NumItems() > 0 ? node->GetController(0) : nullptr;
  if (!IsDummyControl(c)) return nullptr;
  auto* tree = dynamic_cast<JData*>(c->GetReference(0));
  return IsTreeOf(filter, tree) ? tree : nullptr;
}

// Whether both trees write the same settings stream.
bool SameSettings(JData* a, JData* b) {
  if (!a || !b) return false;
  std::unique_ptr<JMemBlock> x(SaveRefMaker(a)), y(SaveRefMaker(b));
  return x && y && *x == *y;
}

}  // namespace

JFilterBase::~JFilterBase() = default;

int IsDummyControl(Control* c) { return dynamic_cast<TVDummyControl*>(c) != nullptr; }

void AttachData(ITrackViewNode* node, JData* tree) {
  TVDummyControl* holder = Create_TVDummyControl();
  if (!holder) return;
  holder->MakeRefByID(FOREVER, 0, tree);
  tree->GetCD();
  node->AddController(holder, "");
}

JData* ResetNodeData(JFilterBase* filter, ITrackViewNode* node) {
  if (node) {
    for (int i = node->NumItems() - 1; i >= 0; --i) node->RemoveItem(i);
  } else {
    node = filter->CreateNode();
    if (!node) {
      HostAssert("JFILTER", 228);
      return nullptr;
    }
  }
  JData* tree = filter->CreateData();
  if (!tree) return nullptr;
  BypassView(tree, 1);
  AttachData(node, tree);
  return tree;
}

JData* JFilterBase::Data() {
  ITrackViewNode* node = Node();
  if (!node) return ResetNodeData(this, nullptr);
  if (JData* tree = CurrentTree(this, node)) return tree;
  return ResetNodeData(this, node);
}

JData* JFilterBase::SetData(JData* tree, int deleteOld) {
  JData* old = Data();
  if (!tree || tree == old) return nullptr;
  ITrackViewNode* node = Node();
  Control* holder = node && node->NumItems() > 0 ? node->GetController(0) : nullptr;
  if (!holder) return nullptr;
  BypassView(tree, 1);
  holder->ReplaceReference(0, tree, deleteOld);
  // Whoever watches the filter's settings (a window that renders them) learns of the new tree.
  node->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return deleteOld ? nullptr : old;
}

BOOL JFilterBase::LoadConfigure(void* ptr) {
  if (!ptr) return 1;
  const std::uint64_t claimed = 8ull + GetU32(static_cast<const unsigned char*>(ptr) + 4);
  return LoadConfigure(ptr, static_cast<unsigned long>(claimed));
}

BOOL JFilterBase::LoadConfigure(const void* bytes, unsigned long size) {
  if (!bytes || size == 0) return 1;
  ReferenceMaker* root = LoadRefMaker(static_cast<const char*>(bytes), size);
  // A tree of another filter's class would only be replaced by a default on the next Data(),
  // losing the current settings; it is refused like a block that holds no tree.
  auto* tree = dynamic_cast<JData*>(root);
  if (IsTreeOf(this, tree))
    SetData(tree, 1);
  else if (root)
    root->DeleteMe();
  return 1;
}

namespace {
const JFilterDialogs* gDialogs = nullptr;
}

void JSetFilterDialogs(const JFilterDialogs* dialogs) { gDialogs = dialogs; }
const JFilterDialogs* JGetFilterDialogs() { return gDialogs; }

BOOL JFilterBase::ShowControlProtected(HWND hWnd) {
  if (!gDialogs || !gDialogs->run) return 0;
  JData* tree = Data();
  if (!tree) return 0;
  auto* backup = dynamic_cast<JData*>(tree->Clone(NoRemap()));
  if (RunFilterDialog(hWnd)) {
    if (backup) backup->DeleteMe();
  } else if (backup) {
    // The dialog undoes its own edits in place; the tree it leaves is kept when it holds what the
    // backup holds, so that undo entries filed before the dialog opened still reach it.
    if (SameSettings(Data(), backup))
      backup->DeleteMe();
    else
      SetData(backup, 1);
  }
  return 1;
}
