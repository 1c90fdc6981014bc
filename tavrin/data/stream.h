#pragma once
// The settings stream: a reference graph rooted at one object written to a chunked byte stream
// and read back. Settings files are exactly such a stream on disk.
//
// Every load path carries its byte count; the loader never reads past it.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/iosave.h"
#include "host/ref.h"
#include "tavrin/data/memblock.h"
#include "tavrin/export.h"

// Writes the whole stream of `root` in its constructor.
class TAVRIN_API JSave : public ISave {
 public:
  explicit JSave(ReferenceMaker* root);
  ~JSave() override;
  int GetRefID(void* ptarg) override;
  void BeginChunk(USHORT id) override;
  void EndChunk() override;
  int CurChunkDepth() override;
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) override;
  IOResult WriteWString(const char* str) override;
  IOResult WriteWString(const char16_t* str) override;
  IOResult WriteCString(const char* str) override;
  IOResult WriteCString(const char16_t* str) override;
  int DoingWhat() override { return 0; }

  IOResult Status() const { return status_; }
  // Hands the finished stream to the caller (null after an error).
  JMemBlock* TakeBlock();

 private:
  void Fail();
  void Append(const void* p, std::size_t n);
  IOResult WriteBytesToZero(const char* p);

  std::vector<unsigned char> out_;
  IOResult status_ = IO_OK;
  int depth_ = 0;
  std::size_t current_ = 0;             // offset of the current chunk's header
  std::vector<std::size_t> stack_;      // offsets of the enclosing headers
  std::vector<void*> refs_;             // reference table: an object's id is its index
  std::unordered_map<void*, int> ids_;  // the same table keyed by object
  int floor_ = 0;                       // an object's Save may not close chunks at or below this depth
};

// What one load may build. Real settings files hold far less: the largest default tree (the
// flare's) is about 2,100 objects, 2,100 child slots and no blob above a few hundred bytes. The
// limits leave room for hundreds of sets and flags hundreds of times over, while a damaged or
// hostile stream is refused before it costs more than some tens of megabytes.
enum class JLoadBudget { Objects, ChildSlots, BlobBytes };
inline constexpr unsigned long long kJLoadMaxObjects = 500000;      // entries, empty ones too
inline constexpr unsigned long long kJLoadMaxChildSlots = 1000000;  // slots that nodes make room for
inline constexpr unsigned long long kJLoadMaxBlobBytes = 64ull << 20;
// One property list: the tree knows a dozen keys; more only makes every lookup slower.
inline constexpr int kJLoadMaxProperties = 1024;
// Objects on the longest path of references from any object down; real trees are a few levels
// deep. Deleting a tree, printing it and writing it as JSON recurse once per level.
inline constexpr int kJLoadMaxDepth = 512;

// Reads a whole stream in its constructor; on failure every object it created is deleted. A
// stream past a budget is refused whole, reported once through the host's report handler.
class TAVRIN_API JLoad : public ILoad {
 public:
  JLoad(const void* bytes, std::size_t size);
  JLoad(const JLoad&) = delete;
  JLoad& operator=(const JLoad&) = delete;
  ~JLoad() override;
  void* GetAddr(int imaker) override;
  IOResult RecordBackpatch(int imaker, void** patchThis) override;
  void SetRootAddr(void* addr) override;
  void* GetRootAddr() override;
  IOResult OpenChunk() override;
  USHORT CurChunkID() override;
  int CurChunkType() override;
  ULONG CurChunkLength() override;
  int CurChunkDepth() override;
  IOResult CloseChunk() override;
  USHORT PeekNextChunkID() override;
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread) override;
  IOResult ReadWStringChunk(char** buf) override;
  IOResult ReadWStringChunk(char16_t** buf) override;
  IOResult ReadCStringChunk(char** buf) override;
  IOResult ReadCStringChunk(char16_t** buf) override;
  void SetObsolete() override { obsolete_ = true; }
  void RegisterPostLoadCallback(PostLoadCallback* cb) override;
  const char* GetDir(int which) override;
  int DoingWhat() override { return 0; }
  INode* RootNode() override;

  IOResult Status() const { return status_; }
  bool Obsolete() const { return obsolete_; }
  // The loaded root, which then belongs to the caller (null after a failure).
  ReferenceMaker* TakeRoot();
  // Replaces the root during a load (entry 0 too).
  void ReplaceRoot(ReferenceMaker* newRoot);
  // Counts what an object is about to build; false (and the load refused) past the budget.
  bool Claim(JLoadBudget what, unsigned long long amount);
  // Fails the load; the first reason is reported.
  void Refuse(const char* why);

 private:
  struct Impl;
  Impl* impl_;
  IOResult status_ = IO_OK;
  bool obsolete_ = false;
  bool refused_ = false;
  unsigned long long used_[3] = {};
};

// Claim through any loader; a loader other than JLoad sets no budget.
TAVRIN_API bool JLoadClaim(ILoad* iload, JLoadBudget what, unsigned long long amount);
TAVRIN_API void JLoadRefuse(ILoad* iload, const char* why);

// The stream as a new block owned by the caller, or null on error.
TAVRIN_API JMemBlock* SaveRefMaker(ReferenceMaker* root);
// Writes the stream to the file, replacing it; 1 on success, 0 when the file cannot be written or
// nothing was produced. The file is written under a temporary name and renamed, so a failed
// save never leaves a half-written file. A failure leaves errno at the system's reason.
TAVRIN_API int SaveRefMaker(ReferenceMaker* root, const char* path);
// The root object (reference id 0) of the stream, or null. The caller owns the root.
TAVRIN_API ReferenceMaker* LoadRefMaker(const char* bytes, std::size_t size);
TAVRIN_API ReferenceMaker* LoadRefMaker(JMemBlock* block);
// Reads the whole file and loads it; null when the file cannot be read.
TAVRIN_API ReferenceMaker* LoadRefMakerFromFile(const char* path);

// During a load: replacing the root updates the loader's root and entry 0 (deleting the old root
// when asked); any other object is replaced wherever it is referenced.
TAVRIN_API int JReplaceReference(ILoad* iload, ReferenceTarget* oldTarget, ReferenceTarget* newTarget, int deleteOld);
// Every dependent of the old target has its references to it replaced by the new one; answers
// how many were replaced.
TAVRIN_API int JReplaceReference(ReferenceTarget* oldTarget, ReferenceTarget* newTarget, int deleteOld);
