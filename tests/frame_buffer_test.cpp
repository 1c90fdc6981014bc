// Large frame buffers: a freed block comes back for the next buffer of its size only, and a
// buffer made from it holds what it is given, not what the last one left.
#include "kelvo/toolkit/frame_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(FrameBuffer, AFreedLargeBlockIsReusedOnlyForItsOwnSize) {
  if (!frame_pool::Enabled()) GTEST_SKIP() << "blocks are never kept in this build";
  frame_pool::Release();
  constexpr std::size_t kEntries = (std::size_t{40} << 20) / sizeof(std::uint16_t);
  const std::uint16_t* first = nullptr;
  {
    FrameBuffer<std::uint16_t> a;
    a.assign(kEntries, 7);
    first = a.data();
  }
  {
    FrameBuffer<std::uint16_t> other;
    other.allocate(kEntries + 1);  // another size: a block of its own
    EXPECT_NE(other.data(), first);
  }
  FrameBuffer<std::uint16_t> b;
  b.assign(kEntries, 3);
  EXPECT_EQ(b.data(), first);
  for (std::size_t i : {std::size_t{0}, kEntries / 2, kEntries - 1}) EXPECT_EQ(b[i], 3) << i;
  b.clear();
  frame_pool::Release();
  FrameBuffer<std::uint16_t> c;
  c.allocate(kEntries);
  EXPECT_NE(c.data(), nullptr);
}
