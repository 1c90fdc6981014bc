#pragma once
// Warnings before and during `kelvo render` where a queued filter will do nothing, or not what its
// settings suggest: each names the fix and is printed once per run.
#include <set>
#include <string>
#include <vector>

#include "filter_queue.h"
#include "scene.h"

class Bitmap;

namespace cli {

// Whether a focus of the queue renders in Focal Node mode (which needs depth, coverage and the
// background colour).
bool UsesFocalNode(const std::vector<QueuedFilter>& queue);
// The source names of a flare's tree, and the focal object of a focus's tree ("" for none).
std::vector<std::string> FlareSourceNames(JData* tree);
std::string FocalObjectName(JData* tree);

// The flare sources and the Focal Node focus's focal object the run cannot find, as one refusal
// naming each and its fix: not in the scene, or no --scene (scene null) to look them up in; ""
// when every name is found.
std::string UnfoundNames(const std::vector<QueuedFilter>& queue, const Scene* scene, const std::string& sceneFile);

class RenderWarnings {
 public:
  // What the settings say before any frame: a flare without source names, a Focal Node focus
  // without a focal object, a focal object no mode uses.
  std::vector<std::string> Queue(const std::vector<QueuedFilter>& queue);
  // The frame as read, made ready for the queue: for a Focal Node focus, the background colour
  // (the scene file's, else black) and coverage filled where the file has none; then warnings for
  // G-buffer channels the settings need but the frame lacks, and for world-space normals kept as
  // stored (worldNormalsAsStored: no camera transform was known) where a filter selects by them.
  // Each note only the first time.
  std::vector<std::string> Frame(const std::vector<QueuedFilter>& queue, Bitmap& frame, const Scene* scene,
                                 bool worldNormalsAsStored);

 private:
  // The texts not given before in this run, each marked as given.
  std::vector<std::string> Fresh(const std::vector<std::string>& texts);

  std::set<std::string> given_;
};

}  // namespace cli
