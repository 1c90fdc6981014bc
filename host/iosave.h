#pragma once
// The host's chunked stream interfaces. The settings stream implements both over a block of memory.
#include "host/types.h"

class INode;
class ILoad;

class HOST_API PostLoadCallback {
 public:
  virtual ~PostLoadCallback();
  virtual void proc(ILoad* iload) = 0;
};

class HOST_API ISave {
 public:
  virtual ~ISave();
  virtual int GetRefID(void* ptarg) = 0;
  virtual void BeginChunk(USHORT id) = 0;
  virtual void EndChunk() = 0;
  virtual int CurChunkDepth() = 0;
  virtual IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) = 0;
  // 16-bit texts are taken as bytes up to and including their first zero byte.
  virtual IOResult WriteWString(const char* str) = 0;
  virtual IOResult WriteWString(const char16_t* str) = 0;
  virtual IOResult WriteCString(const char* str) = 0;
  virtual IOResult WriteCString(const char16_t* str) = 0;
  virtual int DoingWhat() = 0;
};

class HOST_API ILoad {
 public:
  virtual ~ILoad();
  virtual void* GetAddr(int imaker) = 0;
  virtual IOResult RecordBackpatch(int imaker, void** patchThis) = 0;
  virtual void SetRootAddr(void* addr) = 0;
  virtual void* GetRootAddr() = 0;
  virtual IOResult OpenChunk() = 0;
  virtual USHORT CurChunkID() = 0;
  virtual int CurChunkType() = 0;  // 0 empty, 1 container, 2 data
  virtual ULONG CurChunkLength() = 0;
  virtual int CurChunkDepth() = 0;
  virtual IOResult CloseChunk() = 0;
  virtual USHORT PeekNextChunkID() = 0;
  virtual IOResult Read(void* buf, ULONG nbytes, ULONG* nread) = 0;
  // The text stays valid until the next string read of the same reader.
  virtual IOResult ReadWStringChunk(char** buf) = 0;
  virtual IOResult ReadWStringChunk(char16_t** buf) = 0;
  virtual IOResult ReadCStringChunk(char** buf) = 0;
  virtual IOResult ReadCStringChunk(char16_t** buf) = 0;
  virtual void SetObsolete() = 0;
  virtual void RegisterPostLoadCallback(PostLoadCallback* cb) = 0;
  virtual const char* GetDir(int which) = 0;
  virtual int DoingWhat() = 0;
  virtual INode* RootNode() = 0;
};
