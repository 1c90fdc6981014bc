#pragma once
// oneTBB hands work to its threads and joins them inside its library, where the race detector
// sees nothing. Telling it of the hand-over and the join (release before, acquire after, on the
// same address) lets it check what the tasks themselves read and write instead of excusing it.
// Nothing at all outside the race-detector build.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/tsan_interface.h>
#define KELVO_TELL_RACE_DETECTOR 1
#endif
#endif

namespace race_detector {

#if defined(KELVO_TELL_RACE_DETECTOR)
// The detector names a report's frames with a helper process it starts at the first report, and
// the suppressions match those names. A process that has reserved much memory by then (a hostile
// frame) cannot start it, and its reports pass every suppression: so it starts with the program,
// asked to name a C library function (quick, where our own code's debug information is not).
inline const bool kNamesFrames = [] {
  char name[64];
  if (void* pc = dlsym(RTLD_DEFAULT, "getpid")) __sanitizer_symbolize_pc(pc, "%f", name, sizeof name);
  return true;
}();
#endif

inline void HandOver([[maybe_unused]] const void* token) {
#if defined(KELVO_TELL_RACE_DETECTOR)
  __tsan_release(const_cast<void*>(token));
#endif
}
inline void TakeOver([[maybe_unused]] const void* token) {
#if defined(KELVO_TELL_RACE_DETECTOR)
  __tsan_acquire(const_cast<void*>(token));
#endif
}

// The body to give tbb::parallel_for (runs fn(range) for each task) or tbb::task_arena::execute
// (runs fn(), maybe on one of the arena's threads). oneTBB copies the body into task objects from
// its own pool, hands them to other threads and reuses their memory, all out of the detector's
// sight. Each copy's address stands for those hand-offs: whatever makes, runs or ends a copy takes
// it over first and hands it over after. So a task's thread has seen all that was done before its
// task was made (by the caller, or by the worker that split it off), and a copy made where an
// earlier task lay comes after that task's last use. Every run hands over to fn as it ends; the
// caller takes fn over once the loop has returned (the join).
template <class Fn>
class TaskBody {
 public:
  explicit TaskBody(Fn& fn) : fn_(&fn) { HandOver(this); }
  TaskBody(const TaskBody& from) {
    TakeOver(&from);
    TakeOver(this);
    fn_ = from.fn_;
    HandOver(this);
  }
  TaskBody& operator=(const TaskBody&) = delete;
  ~TaskBody() { HandOver(this); }

  template <class... Range>
  void operator()(const Range&... range) const {
    TakeOver(this);
    Fn* fn = fn_;
    (*fn)(range...);
    HandOver(fn);
    HandOver(this);
  }

 private:
  Fn* fn_;
};

}  // namespace race_detector
