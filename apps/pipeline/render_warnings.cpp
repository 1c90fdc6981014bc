/*
 * Reads a few settings straight from the queued filters' trees and turns combinations that would
 * give nothing, or a surprise, into texts for the user. Number and Names do the reading and fall
 * back to 0 or an empty list, so a missing setting is no error here. UnfoundNames joins its
 * findings into one text, while Queue and Frame collect warnings and pass them through Fresh.
 * Fresh remembers them in given_, so one RenderWarnings object has to serve the whole run for a
 * warning to appear once.
 */
#include "render_warnings.h"

#include <algorithm>

#include "background_fill.h"
#include "host/bitmap.h"
#include "kelvo/flare/source_names.h"
#include "tavrin/data/leaf.h"
#include "tree_text.h"

namespace cli {

namespace {

// Child index paths of the settings the warnings read; the trees store them in this order.
constexpr const char* kFlareSources = "1.4";
constexpr const char* kFocusMode = "2";
constexpr const char* kFocusObject = "9";
constexpr const char* kSelectionSource = "1.0";
constexpr int kFocalNodeMode = 2;
// The values are compared with the number stored in the tree. Mask and Unclamped have no row in
// kSelectionChannels because Frame tests them on their own.
enum SelectionSource {
  kSourceObjectId = 1,
  kSourceMaterialId = 2,
  kSourceUnclamped = 3,
  kSourceNormal = 4,
  kSourceMask = 5,
  kSourceDepthRange = 7
};

// The G-buffer channel each selection source reads.
struct NeededChannel {
  int source;
  ULONG bit;
  // The first two go into the wording of the warning; role is the name the user types after
  // --channel.
  const char *channel, *caption, *role;
};
constexpr NeededChannel kSelectionChannels[] = {
    {kSourceObjectId, BMM_CHAN_NODE_ID, "object-id", "Object ID", "objectId"},
    {kSourceMaterialId, BMM_CHAN_MTL_ID, "material-id", "Material ID", "materialId"},
    {kSourceNormal, BMM_CHAN_NORMAL, "normal", "Surf Norm", "N.x"},
    {kSourceDepthRange, BMM_CHAN_Z, "depth", "Z Hi", "Z"},
};

// A missing item, one of another type and a leaf without a controller all answer 0. As a focus
// mode that is not Focal Node, and as a selection source it matches none of the values above.
float Number(JData* root, const char* path) {
  std::string why;
  auto* leaf = dynamic_cast<JDataLeafBase*>(FindItem(root, path, why));
  return leaf && leaf->GetController() ? leaf->GetFValue(0) : 0.0f;
}

// A text leaf's names, split as the flare splits its source list.
std::vector<std::string> Names(JData* root, const char* path) {
  // The reason for a failed lookup is dropped: a missing item and one that is not binary data both
  // give an empty list.
  std::string why;
  auto* blob = dynamic_cast<JBinaryData*>(FindItem(root, path, why));
  return blob ? SplitNameList(blob->Blob().Data(), blob->Blob().Size()) : std::vector<std::string>();
}

// The match is exact, so "key light" does not find "Key Light".
bool InScene(const Scene& scene, const std::string& name) {
  for (const SceneNode& n : scene.nodes)
    if (n.name == name) return true;
  return false;
}

std::string SceneNames(const Scene& scene) {
  std::string list;
  // At most eight names are listed: a scene of ten nodes shows the first eight and then ", ...".
  for (std::size_t i = 0; i < scene.nodes.size() && i < 8; ++i) list += (i ? ", " : "") + scene.nodes[i].name;
  if (scene.nodes.size() > 8) list += ", ...";
  return list.empty() ? "no named nodes" : "its nodes: " + list;
}

// A name the run cannot find: not in the scene, or no scene to look in; "" when it is found.
std::string Unfound(const std::string& what, const std::string& name, const Scene* scene, const std::string& sceneFile,
                    const std::string& setting) {
  if (!scene) return what + " \"" + name + "\" is looked up in a scene file: give --scene FILE";
  if (InScene(*scene, name)) return "";
  return what + " \"" + name + "\" is not in the scene \"" + sceneFile + "\" (" + SceneNames(*scene) + "): " +
         (scene->nodes.empty() ? "add it to the scene file" : "name one of them with --set \"" + setting + "=NAME\"");
}

void FlareWarnings(JData* tree, std::vector<std::string>& out) {
  if (Names(tree, kFlareSources).empty())
    out.push_back(
        "the flare names no source, so it draws nothing: name a light or object of the scene with "
        "--set \"flare.Rend.Node Sources=Key Light\" and --scene FILE");
}

void FocusWarnings(JData* tree, std::vector<std::string>& out) {
  // The mode is stored as a number that is read as a float, hence the cast before comparing.
  const int mode = static_cast<int>(Number(tree, kFocusMode));
  const std::vector<std::string> object = Names(tree, kFocusObject);
  if (mode != kFocalNodeMode) {
    // A focal object in another mode is only worth a warning, since that mode renders without it;
    // with no object named there is nothing to say.
    if (!object.empty())
      out.push_back("the focus's focal object \"" + object[0] +
                    "\" is used only by the Focal Node mode; this mode blurs without it: add "
                    "--set \"focus.Mode=Focal Node\" to keep it sharp");
    return;
  }
  if (object.empty())
    out.push_back(
        "the Focal Node focus names no focal object, so what lies at the camera plane stays sharp: name one with "
        "--set \"focus.Focal Object=Red Ball\"");
}

// The need is placed after "which", so callers pass a clause such as "the flare needs to ...".
std::string MissingChannel(const std::string& channel, const std::string& need, const std::string& role) {
  return "the input has no " + channel + " channel, which " + need + " (--channel " + role +
         "=NAME picks a channel of the file)";
}

}  // namespace

std::vector<std::string> FlareSourceNames(JData* tree) { return Names(tree, kFlareSources); }
std::string FocalObjectName(JData* tree) {
  const std::vector<std::string> names = Names(tree, kFocusObject);
  return names.empty() ? "" : names[0];
}

bool UsesFocalNode(const std::vector<QueuedFilter>& queue) {
  // The filter name is tested first because the index path leads to the mode only in a focus's
  // tree.
  for (const QueuedFilter& f : queue)
    if (f.cls->shortName == "focus" && static_cast<int>(Number(f.filter->Data(), kFocusMode)) == kFocalNodeMode)
      return true;
  return false;
}

std::string UnfoundNames(const std::vector<QueuedFilter>& queue, const Scene* scene, const std::string& sceneFile) {
  std::vector<std::string> unfound;
  // Drops empty texts and repeats but keeps the queue's order, so two flares that name the same
  // missing light are reported once.
  const auto add = [&](const std::string& text) {
    if (!text.empty() && std::find(unfound.begin(), unfound.end(), text) == unfound.end()) unfound.push_back(text);
  };
  for (const QueuedFilter& f : queue) {
    JData* tree = f.filter->Data();
    if (f.cls->shortName == "flare")
      for (const std::string& n : Names(tree, kFlareSources))
        add(Unfound("the flare's source", n, scene, sceneFile, "flare.Rend.Node Sources"));
    // In the other modes the focal object is not used, so a name that cannot be found must not
    // stop the run.
    if (f.cls->shortName == "focus" && static_cast<int>(Number(tree, kFocusMode)) == kFocalNodeMode)
      if (const std::string n = FocalObjectName(tree); !n.empty())
        add(Unfound("the focal object", n, scene, sceneFile, "focus.Focal Object"));
  }
  std::string text;
  for (const std::string& u : unfound) text += (text.empty() ? "" : "; ") + u;
  return text;
}

std::vector<std::string> RenderWarnings::Queue(const std::vector<QueuedFilter>& queue) {
  std::vector<std::string> out;
  for (const QueuedFilter& f : queue) {
    JData* tree = f.filter->Data();
    if (f.cls->shortName == "flare") FlareWarnings(tree, out);
    if (f.cls->shortName == "focus") FocusWarnings(tree, out);
  }
  return Fresh(out);
}

std::vector<std::string> RenderWarnings::Frame(const std::vector<QueuedFilter>& queue, Bitmap& bm, const Scene* scene,
                                               bool worldNormalsAsStored) {
  std::vector<std::string> notes;
  // The filling comes before the channel checks and changes the caller's bitmap, not a copy.
  if (UsesFocalNode(queue)) {
    // A render with a transparent film holds black behind its objects.
    const bool given = scene && scene->backgroundGiven;
    const std::string filled = FillMissingBackground(bm, given ? scene->background : Point3(0, 0, 0),
                                                     given ? "the scene's background" : "black");
    // This note is recorded in given_ directly instead of through Fresh, so it is shown once but
    // without the "warning: " prefix.
    if (!filled.empty() && given_.insert(filled).second) notes.push_back(filled);
  }
  const bool depth = bm.GetChannel(BMM_CHAN_Z) != nullptr;
  std::vector<std::string> out;
  for (const QueuedFilter& f : queue) {
    JData* tree = f.filter->Data();
    const std::string& name = f.cls->shortName;
    if (name == "focus" && static_cast<int>(Number(tree, kFocusMode)) == kFocalNodeMode && !depth)
      out.push_back(MissingChannel("depth", "the focus's Focal Node mode needs: the focus fails", "Z"));
    // A flare without source names is left out here, as FlareWarnings has its own text for it.
    if (name == "flare" && !Names(tree, kFlareSources).empty() && !depth)
      out.push_back(
          MissingChannel("depth", "the flare needs to dim its sources behind geometry: nothing dims them", "Z"));
    if (name == "glow" || name == "hilight") {
      const int source = static_cast<int>(Number(tree, kSelectionSource));
      const std::string selects = "the " + name + "'s Source \"";
      if (source == kSourceMask) {
        const std::string fix = "--set \"" + name + ".Rend.Source=Object ID\" selects by object";
        out.push_back(selects +
                      "Mask\" selects by a mask image, which the command line does not take: nothing is "
                      "selected (" +
                      fix + ")");
      }
      // This source needs colour values above 1, so the test is for the real-pixel channel and not
      // for a G-buffer layer.
      if (source == kSourceUnclamped && !bm.GetChannel(BMM_CHAN_REALPIX))
        out.push_back("the input's colour is stored as integers, with nothing above 1 for " + selects +
                      "Unclamped\" to select: nothing is selected");
      // The source equals at most one row, so a filter gets at most one missing-channel warning
      // here.
      for (const NeededChannel& c : kSelectionChannels)
        if (source == c.source && !bm.GetChannel(c.bit))
          out.push_back(MissingChannel(c.channel, selects + c.caption + "\" selects by: nothing is selected", c.role));
      // The channel must be present: when it is missing, the loop above has already said so, and
      // advice about its space would be pointless.
      if (source == kSourceNormal && worldNormalsAsStored && bm.GetChannel(BMM_CHAN_NORMAL))
        out.push_back("the input's normals are in world space but no camera transform is known, so " + selects +
                      "Surf Norm\" reads them as they are: give --scene FILE (its camera turns them into camera "
                      "space), or --normals camera if they are in camera space already");
    }
  }
  // Only the warnings pass through Fresh; the background note, if any, stays ahead of them.
  for (std::string& w : Fresh(out)) notes.push_back(std::move(w));
  return notes;
}

std::vector<std::string> RenderWarnings::Fresh(const std::vector<std::string>& texts) {
  std::vector<std::string> fresh;
  for (const std::string& t : texts)
    if (given_.insert(t).second) fresh.push_back("warning: " + t);
  return fresh;
}

}  // namespace cli
