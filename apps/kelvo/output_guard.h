#pragma once
// What keeps a render's files from colliding: its outputs with its own inputs, and two runs
// writing the same frames of one output at once.
#include <string>
#include <vector>

#include "sequence.h"

namespace cli {

// The frames whose output file is the input file of a frame of the run (one file however the
// paths spell it, also a frame not rendered yet), as a message naming them; "" when none is.
std::string OutputsOverInputs(const FramePattern& input, const FramePattern& output, const std::vector<int>& frames,
                              const std::string& outputText);

// The folders the output's frames go to, each once.
std::vector<std::string> OutputFolders(const FramePattern& output, const std::vector<int>& frames);

// The frames of an output that a run writes, held by a lock in a hidden file beside the output
// for as long as the object lives; the system drops it when the process ends, however it ends.
// Runs of other frames of the same output (the chunks of a farm job) pass each other; the last
// one out removes the file. Each holder leaves its pid, host, start and command in the file for
// a refused run to name.
class OutputLock {
 public:
  enum class Outcome {
    Held,      // the frames are this run's
    Busy,      // another run holds some of them: message names it and them
    Unlocked,  // no lock can be kept there: message says why (empty when the folder is missing)
  };
  OutputLock() = default;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  ~OutputLock() { Release(); }

  Outcome Take(const FramePattern& output, const std::vector<int>& frames, const std::string& outputText,
               std::string& message);
  void Release();
  // Whether another run holds some of the frames, looked at without taking any (a dry run's
  // look); message names it and them as Take's Busy does. Not for a process holding the lock:
  // closing the file drops every lock the process has on it.
  static bool Busy(const FramePattern& output, const std::vector<int>& frames, const std::string& outputText,
                   std::string& message);

  // The lock file of an output: hidden in its folder (above a frame field in a folder's name),
  // named after the pattern without the field's width (out.%04d.exr and out.####.exr share one).
  static std::string PathFor(const FramePattern& output);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace cli
