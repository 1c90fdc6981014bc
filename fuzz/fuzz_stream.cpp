// Arbitrary bytes into the settings-stream loader: whatever they are, it must not read past
// them, hang, crash or leave an object behind.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/classdesc.h"
#include "host/report.h"
#include "kelvo/plugin.h"
#include "tavrin/data/classdesc.h"
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"
#include "tavrin/plugin.h"

namespace {

// Reference-holding items under the class ids of the stream tests' graphs, so that the seeds
// those tests write drive reference restoring, sharing and orphan clean-up here as well.
constexpr Class_ID kItemId{0x5E7E0001, 1};   // two slots
constexpr Class_ID kNodeId{0x5E7E0001, 2};   // two slots with default leaves, built even while loading
constexpr Class_ID kLeafId{0x5E7E0001, 3};   // no slots
constexpr Class_ID kPickyId{0x5E7E0001, 4};  // one slot that takes leaves only

class FuzzItem : public ReferenceTarget {
 public:
  explicit FuzzItem(Class_ID cid) : cid_(cid) {
    refs_.assign(cid == kItemId || cid == kNodeId ? 2 : cid == kPickyId ? 1 : 0, nullptr);
    if (cid == kNodeId)
      for (int i = 0; i < 2; ++i) ReplaceReference(i, new FuzzItem(kLeafId));
  }
  Class_ID ClassID() override { return cid_; }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  int NumRefs() override { return static_cast<int>(refs_.size()); }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < NumRefs() ? refs_[i] : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i < 0 || i >= NumRefs()) return;
    if (cid_ == kPickyId && t && t->ClassID() != kLeafId) return;
    refs_[i] = t;
  }
  IOResult Save(ISave* s) override {
    s->BeginChunk(1);
    s->Write(&payload_, sizeof payload_, nullptr);
    s->EndChunk();
    return IO_OK;
  }
  // Reads the way item classes do: a payload, raw data in pieces, a string, nested chunks.
  IOResult Load(ILoad* l) override { return Walk(l, 0); }

 private:
  IOResult Walk(ILoad* l, int level) {
    if (l->CurChunkType() != 1) return IO_OK;
    IOResult r;
    while ((r = l->OpenChunk()) == IO_OK) {
      char buf[16];
      ULONG got = 0;
      switch (l->CurChunkID()) {
        case 1:
          l->Read(&payload_, sizeof payload_, nullptr);
          break;
        case 2:
          while (l->Read(buf, sizeof buf, &got) == IO_OK && got == sizeof buf) {
          }
          break;
        case 3: {
          char* s = nullptr;
          l->ReadCStringChunk(&s);
          break;
        }
        default:
          (void)l->PeekNextChunkID();
          if (level < 8) Walk(l, level + 1);
      }
      if (l->CloseChunk() != IO_OK) return IO_ERROR;
    }
    return r == IO_END ? IO_OK : r;
  }

  Class_ID cid_;
  std::uint32_t payload_ = 0;
  std::vector<RefTargetHandle> refs_;
};

class FuzzDesc : public ClassDesc {
 public:
  explicit FuzzDesc(Class_ID cid) : cid_(cid) {}
  int IsPublic() override { return 0; }
  HostObject* Create(BOOL) override {
    JLoading(0);
    return new FuzzItem(cid_);
  }
  const char* ClassName() override { return "FuzzItem"; }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  Class_ID ClassID() override { return cid_; }
  const char* Category() override { return ""; }
  HINSTANCE HInstance() override { return nullptr; }

 private:
  Class_ID cid_;
};

// A parameter node under the tree tests' node class id, so their tree seeds load here: nodes
// with defaults, names, stored child counts, leaves and blobs.
class FuzzNode : public JDataNode {
 public:
  explicit FuzzNode(int) {
    Add(new JFloatData(0), "Size");
    Add(new JColor3Data(0), "Color");
    Add(new JBinaryData(0), "");
  }
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc() {
    static JClassDesc<FuzzNode, ReferenceTargetRTTI> cd(0, "FuzzNode", REF_TARGET_CLASS_ID,
                                                        Class_ID(0x7E570001, 0x7E570002), "");
    return &cd;
  }
};

void Silent(const HostReport&) {}

bool Setup() {
  SetHostReportHandler(&Silent);
  // The host controllers register themselves with the registry; libTavrin's (the gradients
  // among them) and libKelvo's classes here, so streams reach every real node class.
  TavrinRegisterClasses();
  KelvoRegisterClasses();
  static FuzzDesc descs[] = {FuzzDesc(kItemId), FuzzDesc(kNodeId), FuzzDesc(kLeafId), FuzzDesc(kPickyId)};
  for (FuzzDesc& d : descs) ClassRegistry::Instance().Register(&d, "fuzz", 0);
  ClassRegistry::Instance().Register(FuzzNode::Desc(), "fuzz", 0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (ReferenceMaker* root = LoadRefMaker(reinterpret_cast<const char*>(data), size)) {
    // What loaded is a whole graph: writing it walks every object once more.
    if (JMemBlock* again = SaveRefMaker(root)) again->DeleteThis();
    root->DeleteMe();
  }
  return 0;
}
