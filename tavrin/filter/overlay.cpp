#include "tavrin/filter/overlay.h"

#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What every worker reads, and the state they share with the waiting thread.
struct OverlayJob {
  BMM_Color_64* dst;
  int dstW;
  const BMM_Color_64* src;
  int srcW;
  int x0, x1;    // destination columns, end exclusive
  int fx0, fy0;  // floor of the position
  float fx, fy;  // its fraction
  bool report;   // a progress window is given
  std::atomic<int> stop{0};
  std::mutex lock;
  std::condition_variable finished;
  int rowsDone = 0;
  int threadsDone = 0;
};

USHORT Saturate(long v) { return static_cast<USHORT>(std::min(v, 65535L)); }

// Each weighted term is truncated before the terms are summed.
long Sample(USHORT BMM_Color_64::*c, const BMM_Color_64* p00, const BMM_Color_64* p01, float w00, float w10, float w01,
            float w11) {
  return static_cast<long>(w00 * (p00[0].*c)) + static_cast<long>(w10 * (p00[1].*c)) +
         static_cast<long>(w01 * (p01[0].*c)) + static_cast<long>(w11 * (p01[1].*c));
}

void OverlayRow(const OverlayJob& job, int row) {
  const int sy = row - job.fy0 - 1;
  const float w00 = job.fx * job.fy, w10 = (1 - job.fx) * job.fy;
  const float w01 = job.fx * (1 - job.fy), w11 = (1 - job.fx) * (1 - job.fy);
  BMM_Color_64* out = job.dst + static_cast<std::size_t>(row) * job.dstW;
  for (int X = job.x0; X < job.x1; ++X) {
    const int sx = X - job.fx0 - 1;
    const BMM_Color_64* p00 = job.src + static_cast<std::size_t>(sy) * job.srcW + sx;
    const BMM_Color_64* p01 = p00 + job.srcW;
    const long a = Sample(&BMM_Color_64::a, p00, p01, w00, w10, w01, w11);
    if (a == 0) continue;
    const long r = Sample(&BMM_Color_64::r, p00, p01, w00, w10, w01, w11);
    const long g = Sample(&BMM_Color_64::g, p00, p01, w00, w10, w01, w11);
    const long b = Sample(&BMM_Color_64::b, p00, p01, w00, w10, w01, w11);
    BMM_Color_64& d = out[X];
    if (a >= 65535) {
      d = {Saturate(r), Saturate(g), Saturate(b), 65535};
      continue;
    }
    const float k = static_cast<float>(65535 - a) / 65535;
    d.r = Saturate(r + static_cast<long>(k * d.r));
    d.g = Saturate(g + static_cast<long>(k * d.g));
    d.b = Saturate(b + static_cast<long>(k * d.b));
    d.a = Saturate(a + static_cast<long>(k * d.a));
  }
}

void OverlayRows(OverlayJob* job, int first, int count) {
  for (int row = first; row < first + count; ++row) {
    OverlayRow(*job, row);
    if (!job->report) continue;
    if (job->stop.load(std::memory_order_relaxed)) break;
    std::lock_guard<std::mutex> hold(job->lock);
    ++job->rowsDone;
  }
  std::lock_guard<std::mutex> hold(job->lock);
  ++job->threadsDone;
  job->finished.notify_all();
}

}  // namespace

int Overlay(BMM_Color_64* dst, int dstW, int dstH, BMM_Color_64* src, int srcW, int srcH, float x, float y, HWND wnd,
            float progressStart, float progressEnd) {
  // Written as the inside test so that a position that is not a number does nothing too.
  if (!(x <= dstW && x >= -srcW && y <= dstH && y >= -srcH)) return 1;
  if (!dst || !src) return 0;
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const int x0 = std::max(0, static_cast<int>(fx0) + 1);
  const int x1 = std::min(dstW, static_cast<int>(std::ceil(x + srcW)) - 1);
  const int y0 = std::max(0, static_cast<int>(fy0) + 1);
  const int y1 = std::min(dstH, static_cast<int>(std::ceil(y + srcH)) - 1);
  if (x1 <= x0 || y1 <= y0) return 1;

  OverlayJob job;
  job.dst = dst;
  job.dstW = dstW;
  job.src = src;
  job.srcW = srcW;
  job.x0 = x0;
  job.x1 = x1;
  job.fx0 = static_cast<int>(fx0);
  job.fy0 = static_cast<int>(fy0);
  job.fx = x - fx0;
  job.fy = y - fy0;
  job.report = wnd != nullptr;

  const int rows = y1 - y0;
  // The processors this process may use: all, unless it limits its parallelism (as
  // `kelvo render --threads` does).
  const int allowed = static_cast<int>(
      std::min<std::size_t>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism),
                            std::max(1u, std::thread::hardware_concurrency())));
  const int threads = std::clamp(allowed, 1, rows);
  std::vector<std::thread> workers;
  int first = y0;
  for (int t = 0; t < threads; ++t) {
    const int count = rows / threads + (t < rows % threads ? 1 : 0);
    try {
      workers.emplace_back(OverlayRows, &job, first, count);
    } catch (...) {
      // No thread (or no room to keep one): these rows are done here.
      OverlayRows(&job, first, count);
    }
    first += count;
  }

  const float end = progressEnd == 0 ? static_cast<float>(rows) : progressEnd;
  for (;;) {
    std::unique_lock<std::mutex> hold(job.lock);
    if (job.finished.wait_for(hold, std::chrono::milliseconds(500), [&] { return job.threadsDone == threads; })) break;
    const int done = job.rowsDone;
    hold.unlock();
    if (!wnd) continue;
    // The receiver writes a plain int on this thread; the workers read the atomic flag it sets.
    int stop = 0;
    SendMessage(wnd, FLT_CHECKABORT, 0, reinterpret_cast<LPARAM>(&stop));
    if (stop) job.stop.store(1);
    const float n = progressStart + std::trunc(done * (end - progressStart) / rows);
    SendMessage(wnd, FLT_PROGRESS, static_cast<WPARAM>(static_cast<long>(n * 1024)),
                static_cast<LPARAM>(static_cast<long>(end * 1024)));
  }
  for (std::thread& w : workers) w.join();
  return 1;
}
