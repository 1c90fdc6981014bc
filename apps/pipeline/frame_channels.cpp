// The channels of a frame file: the table of the names each role is looked for under, the
// channels' full names and matching them, choosing each role's channel, the texts that list them,
// and the role names.
//
// Channels are found by their full name only: OpenImageIO reorders the channels of a layer and
// guesses alpha and depth channels that may belong to another layer, so neither the order nor its
// guesses are trusted. A full name is the name as stored, except in a multi-part file where a
// named part's channel without a layer prefix is "<part>.<channel>".
//
// Each role is read from one layer's channels (the layer's own first, then those of no layer), so
// a file of several render layers never mixes one layer's colour with another's depth or ids.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "frame_internal.h"

namespace cli {
namespace frame_detail {
namespace {

bool IEndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && IEquals(s.substr(s.size() - end.size()), end);
}

bool IStartsWith(std::string_view s, std::string_view start) {
  return s.size() >= start.size() && IEquals(s.substr(0, start.size()), start);
}

// ---- The role table -------------------------------------------------------------------------

// A pattern "*.Combined.R" stands for any non-empty layer prefix before ".Combined.R"; all
// members of one alternative then share the same prefix.
struct Alternative {
  std::vector<const char*> names;  // one per member of the group
  bool world = false;              // normals in world space
};

struct Group {
  std::vector<Role> roles;
  int required;                           // the first `required` members must all be found
  std::vector<Alternative> alternatives;  // best first
};

const std::vector<Group>& Table() {
  static const std::vector<Group> table = {
      {{Role::R, Role::G, Role::B, Role::A},
       3,
       {{{"R", "G", "B", "A"}},
        {{"Y", "Y", "Y", "A"}},
        {{"*.Combined.R", "*.Combined.G", "*.Combined.B", "*.Combined.A"}},
        // Multi-part files commonly name their colour part so.
        {{"rgba.R", "rgba.G", "rgba.B", "rgba.A"}},
        {{"beauty.R", "beauty.G", "beauty.B", "beauty.A"}}}},
      {{Role::Depth}, 1, {{{"Z"}}, {{"depth.Z"}}, {{"depth"}}, {{"*.Depth.Z"}}}},
      {{Role::ObjectId}, 1, {{{"objectId"}}, {{"id"}}, {{"object_id"}}, {{"*.IndexOB.X"}}}},
      {{Role::MaterialId}, 1, {{{"materialId"}}, {{"material_id"}}, {{"*.IndexMA.X"}}}},
      {{Role::NormalX, Role::NormalY, Role::NormalZ},
       3,
       {{{"N.x", "N.y", "N.z"}},
        {{"normal.x", "normal.y", "normal.z"}},
        {{"*.Normal.X", "*.Normal.Y", "*.Normal.Z"}, true}}},
      {{Role::Coverage}, 1, {{{"coverage"}}}},
      {{Role::BackgroundR, Role::BackgroundG, Role::BackgroundB},
       3,
       {{{"background.R", "background.G", "background.B"}}}},
  };
  return table;
}

bool IsWild(const char* pattern) { return pattern && pattern[0] == '*'; }

// The name a pattern stands for under a layer prefix.
std::string Expand(const char* pattern, const std::string& prefix) {
  return IsWild(pattern) ? prefix + (pattern + 1) : std::string(pattern);
}

// ---- The file's channels --------------------------------------------------------------------

ChannelSource Find(const std::vector<NamedChannel>& names, std::string_view full) {
  for (const NamedChannel& n : names)
    if (IEquals(n.full, full)) return {n.part, n.channel};
  return {};
}

// Tries one alternative under one prefix; fills found[] and answers whether it is acceptable.
bool TryAlternative(const std::vector<NamedChannel>& names, const Group& g, const Alternative& alt,
                    const std::string& prefix, const std::array<bool, 4>& overridden,
                    std::array<ChannelSource, 4>& found) {
  bool anyRequired = false, anyFound = false;
  for (size_t m = 0; m < g.roles.size(); ++m) {
    found[m] = {};
    if (overridden[m]) continue;
    found[m] = Find(names, Expand(alt.names[m], prefix));
    anyFound = anyFound || found[m].ok();
    if (static_cast<int>(m) < g.required) {
      anyRequired = true;
      if (!found[m].ok()) return false;
    }
  }
  // With every required member chosen by the user, an alternative still serves the optional ones.
  return anyRequired || anyFound;
}

// The first alternative of the group the file has; for layer patterns the first layer in file
// order. False when none.
bool MatchGroup(const std::vector<NamedChannel>& names, const Group& g, const std::array<bool, 4>& overridden,
                std::array<ChannelSource, 4>& found, bool& world) {
  for (const Alternative& alt : g.alternatives) {
    world = alt.world;
    if (!std::any_of(alt.names.begin(), alt.names.end(), IsWild)) {
      if (TryAlternative(names, g, alt, {}, overridden, found)) return true;
      continue;
    }
    for (const NamedChannel& n : names) {
      for (const char* pattern : alt.names) {
        std::string_view rest = pattern + 1;  // ".Combined.R"
        if (!IsWild(pattern) || n.full.size() <= rest.size() || !IEndsWith(n.full, rest)) continue;
        const std::string prefix = n.full.substr(0, n.full.size() - rest.size());
        if (TryAlternative(names, g, alt, prefix, overridden, found)) return true;
      }
    }
  }
  world = false;
  return false;
}

// ---- Layers ----------------------------------------------------------------------------------

constexpr std::array<bool, 4> kNoOverride{};

// The layers with colour: "" first when the file has colour without a layer name, then each
// "<layer>.Combined.R/G/B" prefix in file order.
std::vector<std::string> FindLayers(const std::vector<NamedChannel>& names) {
  std::vector<std::string> layers;
  const Group& colour = Table().front();
  std::array<ChannelSource, 4> found{};
  for (const Alternative& alt : colour.alternatives)
    if (!IsWild(alt.names[0]) && TryAlternative(names, colour, alt, {}, kNoOverride, found)) {
      layers.push_back("");
      break;
    }
  for (const Alternative& alt : colour.alternatives) {
    if (!IsWild(alt.names[0])) continue;
    const std::string_view rest = alt.names[0] + 1;
    for (const NamedChannel& n : names) {
      if (n.full.size() <= rest.size() || !IEndsWith(n.full, rest)) continue;
      const std::string prefix = n.full.substr(0, n.full.size() - rest.size());
      const bool known =
          std::any_of(layers.begin(), layers.end(), [&](const std::string& l) { return IEquals(l, prefix); });
      if (!known && TryAlternative(names, colour, alt, prefix, kNoOverride, found)) layers.push_back(prefix);
    }
  }
  return layers;
}

// The layer a channel belongs to: the longest named layer it is prefixed by, else the layer
// without a name where the file has one; -1 for none.
int Owner(const std::string& full, const std::vector<std::string>& layers) {
  int owner = -1;
  size_t longest = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string& l = layers[i];
    if (l.empty() || l.size() <= longest || full.size() <= l.size() + 1 || !IStartsWith(full, l) ||
        full[l.size()] != '.')
      continue;
    owner = static_cast<int>(i);
    longest = l.size();
  }
  if (owner < 0 && !layers.empty() && layers[0].empty()) owner = 0;
  return owner;
}

// A layer's own channels, and those of no layer, which serve every layer.
void LayerChannels(const std::vector<NamedChannel>& names, const std::vector<std::string>& layers, int layer,
                   std::vector<NamedChannel>& own, std::vector<NamedChannel>& unowned) {
  own.clear();
  unowned.clear();
  for (const NamedChannel& n : names) {
    const int o = Owner(n.full, layers);
    if (o == layer)
      own.push_back(n);
    else if (o < 0)
      unowned.push_back(n);
  }
}

// Without --layer: the first layer with a G-buffer pass of its own, as the filters find their
// sources there (Blender's Composite layer, the compositor's output, has only colour); else the
// first.
int DefaultLayer(const std::vector<NamedChannel>& names, const std::vector<std::string>& layers) {
  std::vector<NamedChannel> own, unowned;
  for (size_t i = 0; i < layers.size(); ++i) {
    LayerChannels(names, layers, static_cast<int>(i), own, unowned);
    for (size_t g = 1; g < Table().size(); ++g) {
      std::array<ChannelSource, 4> found{};
      bool world = false;
      if (MatchGroup(own, Table()[g], kNoOverride, found, world)) return static_cast<int>(i);
    }
  }
  return layers.empty() ? -1 : 0;
}

std::string LayerLabel(const std::string& layer) {
  return layer.empty() ? "\"\" (no layer name)" : "\"" + layer + "\"";
}

}  // namespace

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::vector<NamedChannel> FullNames(const std::vector<FrameFile::Part>& parts) {
  std::vector<NamedChannel> out;
  const bool multi = parts.size() > 1;
  for (int p = 0; p < static_cast<int>(parts.size()); ++p) {
    const OIIO::ImageSpec& spec = parts[p].spec;
    const std::string part = multi ? std::string(spec.get_string_attribute("oiio:subimagename")) : std::string();
    for (int c = 0; c < spec.nchannels; ++c) {
      const std::string& name = spec.channelnames[c];
      out.push_back({p, c, !part.empty() && name.find('.') == std::string::npos ? part + "." + name : name});
    }
  }
  return out;
}

std::string ChannelList(const std::vector<NamedChannel>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == 24) return s + ", ...";
    s += (i ? ", " : "") + names[i].full;
  }
  return s.empty() ? "none" : s;
}

void ChooseChannels(const std::vector<NamedChannel>& names, const ReadOptions& options, FrameFile& f,
                    bool& worldByName) {
  f.layers = FindLayers(names);
  int layer = -1;
  if (options.layer) {
    layer = FindLayer(f.layers, *options.layer);
    if (layer < 0)
      throw ReadError{"no layer " + LayerLabel(*options.layer) + " for --layer (" +
                      (f.layers.empty() ? std::string("the file has no colour channels")
                                        : "the file's layers are " + LayerList(f.layers)) +
                      ")"};
  } else {
    layer = DefaultLayer(names, f.layers);
  }
  f.layer = layer >= 0 ? f.layers[layer] : std::string();
  std::vector<NamedChannel> own, unowned;
  LayerChannels(names, f.layers, layer, own, unowned);

  for (int r = 0; r < kRoleCount; ++r) {
    const std::string& want = options.channel[r];
    if (want.empty()) continue;
    f.source[r] = Find(names, want);
    if (!f.source[r].ok())
      throw ReadError{"no channel \"" + want + "\" for --channel " + kRoleNames[r] + "=" + want + " (the file has " +
                      ChannelList(names) + ")"};
  }
  worldByName = false;
  for (const Group& g : Table()) {
    std::array<bool, 4> overridden{};
    for (size_t m = 0; m < g.roles.size(); ++m) overridden[m] = !options.channel[Idx(g.roles[m])].empty();
    std::array<ChannelSource, 4> found{};
    bool world = false;
    if (!MatchGroup(own, g, overridden, found, world) && !MatchGroup(unowned, g, overridden, found, world)) continue;
    for (size_t m = 0; m < g.roles.size(); ++m)
      if (!overridden[m]) f.source[Idx(g.roles[m])] = found[m];
    if (g.roles[0] == Role::NormalX) worldByName = world;
  }
  // A user's choice of the world-space normal pass is world space too.
  const ChannelSource nx = f.source[Idx(Role::NormalX)];
  if (nx.ok() && !options.channel[Idx(Role::NormalX)].empty()) {
    const std::string_view rest = ".Normal.X";
    const std::string& full = options.channel[Idx(Role::NormalX)];
    worldByName = full.size() > rest.size() && IEndsWith(full, rest);
  }
}

std::string ColourNamesLookedFor() {
  std::string s;
  for (const Alternative& alt : Table().front().alternatives) {
    if (!s.empty()) s += "; ";
    std::string r = IsWild(alt.names[0]) ? std::string("<layer>") + (alt.names[0] + 1) : alt.names[0];
    if (std::string(alt.names[0]) == alt.names[1])
      s += r;  // grey
    else if (r.size() > 1)
      s += r + "/G/B";
    else
      s += "R, G, B";
  }
  return s;
}

}  // namespace frame_detail

using namespace frame_detail;

int FindLayer(const std::vector<std::string>& layers, const std::string& name) {
  for (size_t i = 0; i < layers.size(); ++i)
    if (layers[i] == name) return static_cast<int>(i);
  int found = -1;
  for (size_t i = 0; i < layers.size(); ++i)
    if (IEquals(layers[i], name)) {
      if (found >= 0) return -1;
      found = static_cast<int>(i);
    }
  return found;
}

std::string LayerList(const std::vector<std::string>& layers) {
  std::string s;
  for (const std::string& l : layers) s += (s.empty() ? "" : ", ") + LayerLabel(l);
  return s.empty() ? "none" : s;
}

std::string LayerChoice(const std::vector<std::string>& layers, const std::string& chosen) {
  const bool first = !layers.empty() && layers.front() == chosen;
  return "the input has the layers " + LayerList(layers) + ": filtering " + LayerLabel(chosen) +
         (first ? "" : ", the first with a G-buffer") + "; --layer NAME chooses another";
}

const char* RoleName(Role role) {
  const int i = Idx(role);
  return i >= 0 && i < kRoleCount ? kRoleNames[i] : "";
}

bool RoleFromName(std::string_view name, Role& role) {
  for (int i = 0; i < kRoleCount; ++i)
    if (IEquals(name, kRoleNames[i])) {
      role = static_cast<Role>(i);
      return true;
    }
  return false;
}

}  // namespace cli
