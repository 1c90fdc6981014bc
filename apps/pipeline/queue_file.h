#pragma once
// The post-production queue as a text file: the filters in order, each with its on/off switch
// and its settings tree in the JSON form `kelvo settings export` writes. The editor saves it and
// `kelvo render --queue FILE` renders it.
//
//   {"kelvo queue": 1, "filters": [{"filter": "glow", "on": true, "settings": {...}}, ...]}
#include <string>
#include <vector>

#include "filter_queue.h"
#include "host/bitmap.h"
#include "host/window.h"

namespace cli {

struct QueueEntry {
  QueuedFilter filter;
  bool on = true;  // a switched-off filter stays in the queue but renders nothing
};

// The file's text (ends with a newline).
std::string QueueFileText(const std::vector<QueueEntry>& queue);
// Written whole or not at all; false with why.
bool WriteQueueFile(const std::string& path, const std::vector<QueueEntry>& queue, std::string& why);
// Parses the text into filters of the given classes; false with why naming the entry at fault,
// and out unchanged.
bool ParseQueueText(const std::string& text, const std::vector<FilterClass>& classes, std::vector<QueueEntry>& out,
                    std::string& why);
bool ReadQueueFile(const std::string& path, const std::vector<FilterClass>& classes, std::vector<QueueEntry>& out,
                   std::string& why);

// The queue's filters that are on, appended to a render's queue.
bool AppendQueueFile(const std::string& path, const std::vector<FilterClass>& classes,
                     std::vector<QueuedFilter>& queue, std::string& why);

// One frame of a sequence first..last through the filters, as `kelvo render` does it: the
// render information must already be on the bitmap. Answers the index of the filter that
// failed or stopped, or -1 when all rendered.
int RenderQueueOnBitmap(const std::vector<JFilterBase*>& filters, Bitmap* bm, int frame, int first, int last,
                        HWND progress);

}  // namespace cli
