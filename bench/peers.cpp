// What the toolkit is held against: OpenCV's box blur on the same 16-bit RGBA frames, and the
// bandwidth floor of a frame copy and of one saturating-add pass. The floor runs on all
// permitted cores in row bands over oneTBB's parallel_for.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench.h"
#include "frames.h"

namespace bench {

namespace {

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// Gives null when the frame can't be had, after marking the run as skipped with the reason;
// callers must then return before touching the pixels.
SampleFrame* FrameOf(benchmark::State& state, Size size) {
  std::string why;
  SampleFrame* frame = GetSampleFrame(size.width, size.height, why);
  if (!frame) state.SkipWithError(why.c_str());
  return frame;
}

// The radius becomes an odd box width around the pixel: 3 gives 7 x 7 and 100 gives 201 x 201.
void RunOpenCvBlur(benchmark::State& state, Size size, int radius) {
  SampleFrame* frame = FrameOf(state, size);
  if (!frame) return;
  // OpenCV only reads the source; the Mat merely wraps the frame's pixels.
  const cv::Mat src(size.height, size.width, CV_16UC4, frame->file.before.data());
  // Allocated and filled before the timed loop. cv::blur keeps an output of matching size and
  // type, so the loop measures the blur without an allocation.
  cv::Mat dst(size.height, size.width, CV_16UC4, cv::Scalar::all(0));
  const cv::Size box(2 * radius + 1, 2 * radius + 1);
  for (auto _ : state) {
    // Anchor (-1, -1) is OpenCV's notation for the centre of the box, and the replicated border
    // repeats the edge pixels outwards.
    cv::blur(src, dst, box, cv::Point(-1, -1), cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
}

// body(first, count) on bands of whole rows, spread over the worker threads.
template <class Body>
void ForRowBands(int height, Body&& body) {
  // The bands are disjoint and together cover rows 0 to height - 1, so a body that writes only its
  // own rows needs no lock.
  tbb::parallel_for(tbb::blocked_range<int>(0, height),
                    [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end() - r.begin()); });
}

void RunMemcpy(benchmark::State& state, Size size) {
  SampleFrame* frame = FrameOf(state, size);
  if (!frame) return;
  const BMM_Color_64* src = frame->file.before.data();
  std::vector<BMM_Color_64> dst(frame->Pixels());
  const std::size_t rowBytes = static_cast<std::size_t>(size.width) * sizeof(BMM_Color_64);
  for (auto _ : state) {
    ForRowBands(size.height, [&](int first, int count) {
      // Counted in pixels, since the pointers are typed, while rowBytes is in bytes. At width 1920
      // a band starting at row 10 begins at pixel 19200.
      const std::size_t offset = static_cast<std::size_t>(first) * size.width;
      std::memcpy(dst.data() + offset, src + offset, rowBytes * count);
    });
    benchmark::ClobberMemory();
  }
}

void SaturatingAdd(USHORT* dst, const USHORT* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Summed in unsigned, where two 16-bit values can't overflow: 40000 + 30000 gives 70000, which
    // is then held at 65535 instead of wrapping to 4464.
    const unsigned sum = static_cast<unsigned>(dst[i]) + src[i];
    dst[i] = static_cast<USHORT>(std::min(sum, 65535u));
  }
}

// dst starts at zero and is not reset between iterations, so its values climb towards 65535; each
// pass still reads and writes every value.
void RunSaturatingAdd(benchmark::State& state, Size size) {
  SampleFrame* frame = FrameOf(state, size);
  if (!frame) return;
  const auto* src = reinterpret_cast<const USHORT*>(frame->file.before.data());
  std::vector<BMM_Color_64> dstPixels(frame->Pixels());
  auto* dst = reinterpret_cast<USHORT*>(dstPixels.data());
  // Four 16-bit channels per pixel: a 1920-pixel row has 7680 values.
  const std::size_t rowValues = static_cast<std::size_t>(size.width) * 4;
  for (auto _ : state) {
    ForRowBands(size.height, [&](int first, int count) {
      const std::size_t offset = static_cast<std::size_t>(first) * rowValues;
      SaturatingAdd(dst + offset, src + offset, rowValues * count);
    });
    benchmark::ClobberMemory();
  }
}

// The floor is the memcpy row of the same height, so the memcpy row is compared with itself and
// shows 1.0x.
Row PeerRow(const std::string& name, Size size) {
  Row row;
  row.name = name;
  row.pixels = static_cast<double>(size.width) * size.height;
  row.floor = MemcpyRow(size.height);
  return row;
}

}  // namespace

// Rows in toolkit.cpp find their peers here by exact name, so a changed radius or name must be
// changed there too.
void RegisterPeerBenchmarks() {
  for (const Size size : kSizes) {
    for (int r : {3, 30, 100})
      AddRow(PeerRow("OpenCV/blur/r" + std::to_string(r) + "/" + SizeName(size.height), size),
             [size, r](benchmark::State& state) { RunOpenCvBlur(state, size, r); });
    AddRow(PeerRow(MemcpyRow(size.height), size), [size](benchmark::State& state) { RunMemcpy(state, size); });
    AddRow(PeerRow("Floor/satadd/" + SizeName(size.height), size),
           [size](benchmark::State& state) { RunSaturatingAdd(state, size); });
  }
}

void SetPeerThreads(int threads) { cv::setNumThreads(threads); }

}  // namespace bench
