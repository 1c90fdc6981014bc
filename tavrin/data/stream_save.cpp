/*
 * Flattens a reference graph into one block of nested chunks and hands it over in memory or writes
 * it to disk. The JSave constructor runs the whole traversal: it numbers the root, then writes one
 * table entry per numbered object, and each entry may number further objects until none is left.
 * Objects write into the same stream from their Save, sharing its position and depth. The first
 * failure empties the buffer and sticks, so TakeBlock then gives null. Saving to a path goes
 * through a temporary file and a rename.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "host/byteorder.h"
#include "tavrin/data/stream.h"

namespace {

// A chunk header holds the type at byte 0, the id at 2 and the payload length at 4. The length
// leaves out the header: 4 bytes of data store 4 but take 12.
constexpr std::size_t kHeader = 8;
constexpr USHORT kEmpty = 0, kContainer = 1, kData = 2;

}  // namespace

JSave::JSave(ReferenceMaker* root) {
  if (!root) {
    Fail();
    return;
  }
  try {
    // The root header is filled in once everything is written.
    unsigned char zero[kHeader] = {};
    Append(zero, kHeader);
    current_ = 0;
    BeginChunk(1);
    GetRefID(static_cast<void*>(root));
    EndChunk();
    BeginChunk(2);
    // The table grows while objects are written; every new target gets its entry in turn.
    for (std::size_t k = 0; k < refs_.size() && status_ == IO_OK; ++k) {
      BeginChunk(1);
      // A null reference is numbered too; its entry stays an empty chunk, which keeps table
      // positions equal to the numbers.
      if (auto* obj = static_cast<ReferenceMaker*>(refs_[k])) {
        const int n = std::max(obj->NumRefs(), 0);
        Class_ID cid = obj->ClassID();
        unsigned char head[16];
        PutU32(head, cid.PartA());
        PutU32(head + 4, cid.PartB());
        PutU32(head + 8, obj->SuperClassID());
        PutU32(head + 12, static_cast<std::uint32_t>(n));
        BeginChunk(1);
        Write(head, sizeof head, nullptr);
        EndChunk();
        BeginChunk(2);
        for (int j = 0; j < n && status_ == IO_OK; ++j) {
          ReferenceMaker* target = obj->GetReference(j);
          unsigned char id[4];
          PutU32(id, static_cast<std::uint32_t>(GetRefID(static_cast<void*>(target))));
          Write(id, sizeof id, nullptr);
        }
        EndChunk();
        BeginChunk(3);
        const int depth = depth_;
        const int outer = floor_;
        // Keeps Save from closing the loop's own chunks: depth is 3 here, so EndChunk fails unless
        // Save has opened a fourth level itself.
        floor_ = depth;
        obj->Save(this);
        floor_ = outer;
        // A Save that leaves a chunk open would shift everything after it.
        if (depth_ != depth) Fail();
        EndChunk();
      }
      EndChunk();
    }
    EndChunk();
    if (status_ == IO_OK && depth_ != 0) Fail();
    if (status_ == IO_OK) {
      const std::size_t len = out_.size() - kHeader;
      if (len > UINT32_MAX) {
        Fail();
      } else {
        PutU16(&out_[0], kContainer);
        PutU16(&out_[2], 0);
        PutU32(&out_[4], static_cast<std::uint32_t>(len));
      }
    }
  } catch (...) {
    Fail();
  }
}

JSave::~JSave() = default;

// Swapping with an empty vector frees the memory at once, which clear need not do.
void JSave::Fail() {
  status_ = IO_ERROR;
  std::vector<unsigned char>().swap(out_);
  stack_.clear();
  depth_ = 0;
  current_ = 0;
}

void JSave::Append(const void* p, std::size_t n) {
  if (status_ != IO_OK) return;
  try {
    const auto* b = static_cast<const unsigned char*>(p);
    out_.insert(out_.end(), b, b + n);
  } catch (...) {
    Fail();
  }
}

// Numbers are positions in refs_, given in order of first request, so the root gets 0. A known
// pointer gets its old number, so shared objects are written once and cycles end. The constructor
// casts entries back to ReferenceMaker*, so the void* must have been made from exactly that type.
int JSave::GetRefID(void* ptarg) {
  if (status_ != IO_OK) return -1;
  try {
    auto it = ids_.find(ptarg);
    if (it != ids_.end()) return it->second;
    if (refs_.size() >= static_cast<std::size_t>(INT_MAX)) {
      Fail();
      return -1;
    }
    const int id = static_cast<int>(refs_.size());
    refs_.push_back(ptarg);
    ids_.emplace(ptarg, id);
    return id;
  } catch (...) {
    Fail();
    return -1;
  }
}

void JSave::BeginChunk(USHORT id) {
  // Nothing is written once the stream was handed out.
  if (status_ != IO_OK || out_.empty()) return;
  // A chunk holds either bytes or chunks, not both; Write makes the opposite check.
  if (GetU16(&out_[current_]) == kData) {
    Fail();
    return;
  }
  try {
    stack_.push_back(current_);
  } catch (...) {
    Fail();
    return;
  }
  PutU16(&out_[current_], kContainer);
  // An offset, not a pointer, because Append may move the buffer.
  const std::size_t at = out_.size();
  unsigned char head[kHeader] = {};
  PutU16(head, kEmpty);
  PutU16(head + 2, id);
  Append(head, kHeader);
  if (status_ != IO_OK) return;
  current_ = at;
  ++depth_;
}

void JSave::EndChunk() {
  if (status_ != IO_OK || out_.empty()) return;
  if (depth_ <= 0 || depth_ <= floor_ || stack_.empty()) {
    Fail();
    return;
  }
  const std::size_t len = out_.size() - current_ - kHeader;
  if (len > UINT32_MAX) {
    Fail();
    return;
  }
  PutU32(&out_[current_ + 4], static_cast<std::uint32_t>(len));
  current_ = stack_.back();
  stack_.pop_back();
  --depth_;
}

int JSave::CurChunkDepth() { return depth_; }

// Successive calls extend the same chunk, whose length is filled in by EndChunk. Even a write of
// zero bytes turns an empty chunk into a data chunk.
IOResult JSave::Write(const void* buf, ULONG nbytes, ULONG* nwrit) {
  if (nwrit) *nwrit = 0;
  if (status_ != IO_OK || out_.empty()) return IO_ERROR;
  if (GetU16(&out_[current_]) == kContainer || (!buf && nbytes) || nbytes > UINT32_MAX) {
    Fail();
    return IO_ERROR;
  }
  PutU16(&out_[current_], kData);
  Append(buf, nbytes);
  if (status_ != IO_OK) return IO_ERROR;
  if (nwrit) *nwrit = nbytes;
  return IO_OK;
}

// The terminating zero is stored as well: "abc" takes 4 bytes, and null is written as an empty
// string of 1 byte.
IOResult JSave::WriteBytesToZero(const char* p) {
  static const char empty = 0;
  if (!p) p = &empty;
  return Write(p, std::strlen(p) + 1, nullptr);
}

IOResult JSave::WriteWString(const char* str) { return WriteBytesToZero(str); }
IOResult JSave::WriteWString(const char16_t* str) { return WriteBytesToZero(reinterpret_cast<const char*>(str)); }
IOResult JSave::WriteCString(const char* str) { return WriteBytesToZero(str); }
IOResult JSave::WriteCString(const char16_t* str) { return WriteBytesToZero(reinterpret_cast<const char*>(str)); }

// Succeeds once: the buffer is emptied after the copy, so later calls give null. The caller owns
// the block.
JMemBlock* JSave::TakeBlock() {
  if (status_ != IO_OK || out_.empty() || out_.size() > UINT32_MAX) return nullptr;
  auto* block = new (std::nothrow) JMemBlock;
  if (!block) return nullptr;
  if (!block->Alloc(static_cast<unsigned int>(out_.size()))) {
    delete block;
    return nullptr;
  }
  std::memcpy(block->Data(), out_.data(), out_.size());
  std::vector<unsigned char>().swap(out_);
  return block;
}

JMemBlock* SaveRefMaker(ReferenceMaker* root) {
  try {
    JSave save(root);
    return save.TakeBlock();
  } catch (...) {
    return nullptr;
  }
}

namespace {

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // A write may be cut short or interrupted by a signal; the loop resumes at the first unwritten
    // byte.
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Opens a new file next to `target`, so the final rename stays on one file system.
int OpenTemp(const std::string& target, std::string& tmp) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::minstd_rand gen(rd() ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = target + ".tmp-";
    for (int i = 0; i < 6; ++i) tmp += kChars[gen() % (sizeof kChars - 1)];
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes a taken name fail with EEXIST, the one error another name can cure; others end
    // the search at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

int SaveRefMaker(ReferenceMaker* root, const char* path) {
  if (!path || !*path) return 0;
  try {
    JSave save(root);
    std::unique_ptr<JMemBlock> block(save.TakeBlock());
    if (!block) return 0;
    std::string target = path;
    // Replacing a link's target, as writing through it would, keeps the link.
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = ::realpath(path, nullptr)) {
        target = real;
        std::free(real);
      }
    }
    std::string tmp;
    int fd = OpenTemp(target, tmp);
    if (fd < 0) return 0;
    bool ok = WriteAll(fd, block->Data(), block->Size());
    block.reset();
    // An existing file keeps its permissions.
    if (ok && ::stat(target.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
      // The caller tells the user why: the reason of the step that failed, not of the clean-up.
      const int why = errno;
      ::unlink(tmp.c_str());
      errno = why;
    }
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
