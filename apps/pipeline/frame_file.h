#pragma once
// Frames of the command line: an image file read into a host bitmap with its G-buffer, every
// channel of the file kept so the output can carry them on, and the output written back.
#include <OpenImageIO/imageio.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "frame_planes.h"
#include "host/bitmap.h"
#include "host/types.h"

namespace cli {

class ColourSpaces;  // colour_encoding.h

// What a file channel can feed. Names (RoleName) are what --channel NAME=CHANNEL takes.
enum class Role {
  R,
  G,
  B,
  A,
  Depth,        // "Z"
  ObjectId,     // "objectId"
  MaterialId,   // "materialId"
  NormalX,      // "N.x"
  NormalY,      // "N.y"
  NormalZ,      // "N.z"
  Coverage,     // "coverage"
  BackgroundR,  // "background.R"
  BackgroundG,  // "background.G"
  BackgroundB,  // "background.B"
  Count
};
constexpr int kRoleCount = static_cast<int>(Role::Count);
const char* RoleName(Role role);
// Case-insensitive; false when no role has the name.
bool RoleFromName(std::string_view name, Role& role);

enum class NormalSpace { Auto, Camera, World };

// The memory a frame may take, held against what its headers say before any pixel is read.
struct MemoryBudget {
  long long bytes = 0;     // the run's whole budget; 0: no bound
  long long held = 0;      // what the run holds besides its frames (the program itself)
  int frames = 1;          // frames in flight, each holding its own memory
  long long perPixel = 0;  // bytes per pixel of the frame taken once beside them (the filters' buffers)
  std::string source;      // where the budget comes from, for the refusal ("--max-memory")
};

struct ReadOptions {
  // Full channel names chosen by --channel, per role; empty: the built-in table decides.
  std::array<std::string, kRoleCount> channel;
  // The layer whose colour and G-buffer are read (--layer; "" the channels without a layer
  // name). Unset: the first layer with a G-buffer of its own, else the first.
  std::optional<std::string> layer;
  // Auto: world space for the names renderers write in world space (Blender's Normal pass),
  // camera space for the plain N.x/y/z.
  NormalSpace normals = NormalSpace::Auto;
  // The frame's world-to-camera transform, for world-space normals; null: none known.
  const Matrix3* worldToCam = nullptr;
  // False: the pixels of parts no role reads are not decoded (their planes stay empty), for an
  // output that does not carry them on (not EXR, or only the effect).
  bool everyPart = true;
  // A frame whose need is over it is refused, naming its size, the budget and its source.
  MemoryBudget memory;
  // The run's colour spaces: the colour is brought from the input's space (--in-colorspace, else
  // the file's own) into the working space. Null: the built-in spaces, with no option given.
  std::shared_ptr<const ColourSpaces> colour;
};

// Where a role's values came from: part and channel index, or none.
struct ChannelSource {
  int part = -1, channel = -1;
  bool ok() const { return part >= 0; }
};

struct FrameFile {
  std::string path;
  bool isExr = false;
  // Every part of the file as read: its header and each channel as floats over the data window
  // (integer channels hold their stored integers, not values scaled to 0..1); without
  // ReadOptions::everyPart, planes only for the parts a role reads.
  struct Part {
    OIIO::ImageSpec spec;                    // names, types, windows and attributes, repeated by the output
    std::vector<Plane> planes;  // one per channel, over the data window
  };
  std::vector<Part> parts;
  std::array<ChannelSource, kRoleCount> source;
  // The file's layers in file order (see FrameLayers) and the one read; no layers without colour.
  std::vector<std::string> layers;
  std::string layer;
  bool worldNormals = false;  // the normals were converted from world space
  // The normals are in world space and kept as stored: no camera transform was known. The run
  // says so once, where a filter reads them.
  bool worldNormalsAsStored = false;
  // A note for the user on a frame that was read; empty when there is none.
  std::string warning;

  // The colour spaces it was read with (null: the built-in ones); integer outputs get their
  // output space from it.
  std::shared_ptr<const ColourSpaces> colour;
  // Integer colour read as stored, no colour space of its own: integer outputs of --out-colorspace
  // auto write it as it is held, not encoded again. Tests set it for the 16-bit values themselves.
  bool colourAsStored = false;
  // EXR from EXR: a changed colour pixel takes its original float plus what the filters added
  // (after minus before, 16-bit), so values above 1 survive under an added effect (--hdr keep);
  // off, it takes the filtered 16-bit value.
  bool keepHdr = false;

  std::unique_ptr<Bitmap> bitmap;  // what the filters work on
  // The bitmap as read, to find what the filters changed.
  std::vector<BMM_Color_64> before;
  std::vector<float> depthBefore;  // empty without depth
  // With the bitmap's float pixels (--hdr keep, made for the focus): the 16-bit pixels they stand
  // for. The writer adds onto them what the filters changed since.
  std::vector<BMM_Color_64> floatFrom;
};

// Reads the file; false with why naming the file and the fault (missing, unreadable, no colour
// channel, a --channel name the file does not have, more memory than the budget, ...).
bool ReadFrameFile(const std::string& path, const ReadOptions& options, FrameFile& frame, std::string& why);

// A frame whose parts (headers and float planes over their data windows) were filled in memory,
// made ready for the filters as ReadFrameFile makes a file's: the channels chosen by the same
// names and options, the colour brought into the working space, the bitmap and G-buffer filled.
// False with why; the parts stay as they were given.
bool FrameFromParts(FrameFile& frame, const ReadOptions& options, std::string& why);

// Layers: Blender's render layers, each named by the prefix of its colour
// ("<layer>.Combined.R/G/B"), and "" for colour without a layer name (R, G, B; Y; rgba.*,
// beauty.*), as Blender reads such channels. A layer's G-buffer is its own passes, else channels
// of no layer; another layer's channels are never read for it.
//
// The file's layers and the one read without --layer, from its headers alone; false with why as
// ReadFrameFile gives it.
bool FrameLayers(const std::string& path, std::vector<std::string>& layers, std::string& chosen, std::string& why);
// The layer --layer NAME means: the name as written, else the only one that differs from it in
// case; -1 for none.
int FindLayer(const std::vector<std::string>& layers, const std::string& name);
// The names for a message, quoted: "Composite", "ViewLayer"; "" (no layer name).
std::string LayerList(const std::vector<std::string>& layers);
// Which of several layers is filtered and how to choose another, for the user.
std::string LayerChoice(const std::vector<std::string>& layers, const std::string& chosen);

// What a frame of the file takes in memory while in flight, from its headers alone.
struct FrameMeasure {
  int width = 0, height = 0;  // the display window: the bitmap's
  int channels = 0;           // channels decoded into planes
  long long frameBytes = 0;   // planes, decoding, bitmap and G-buffer, the copies kept, writing
  long long planeBytes = 0;   // of that, the float planes
};
// The measure without reading any pixel; false with why as ReadFrameFile gives it.
bool MeasureFrameFile(const std::string& path, const ReadOptions& options, FrameMeasure& measure, std::string& why);
// Bytes the run needs with frames of this measure in flight under the budget.
long long MemoryNeed(const FrameMeasure& measure, const MemoryBudget& budget);

// --hdr keep for a filter that blurs the float colour (the focus), before it: the bitmap's float
// pixels made from the file's float colour, or brought up to date, holding what the output would
// hold now (what the filters changed in 16 bits added as the writer adds it). False, with nothing
// made, when the colour is not read from float channels of an EXR.
bool TakeFloatColour(FrameFile& frame);
// After it: the float pixels stand for the 16-bit pixels as it left them.
void MarkFloatColour(FrameFile& frame);

// Writes the filtered frame. The format follows the extension (.exr, .png, .tif/.tiff at least).
// EXR from an EXR keeps every part and channel; pixels whose 16-bit colour the filters left
// alone keep their original floats. effectOnly writes after minus before on black instead. The
// file appears whole or not at all (a temporary file renamed), and the input is never written.
bool WriteFrameFile(const FrameFile& frame, const std::string& path, bool effectOnly, std::string& why);

struct WriteOptions {
  bool effectOnly = false;
  // An EXR output's compression ("zip", "dwaa:45", ...); empty: the input's, or the writer's own.
  std::string compression;
  // False: an EXR is written by the image library alone, never by the chunk encoder (to compare).
  bool exrChunks = true;
};
// The same, written under a temporary name that staged puts in place when committed; several
// frames can be written at once this way and still appear in order.
bool WriteFrameFileStaged(const FrameFile& frame, const std::string& path, const WriteOptions& options,
                          StagedFile& staged, std::string& why);

// The values an EXR written from the frame now would hold for a role over the bitmap's frame,
// width * height floats row by row: colour on its 0..1 scale (1 for a missing alpha, 0 where no
// data window reaches), depth as a distance. False with why when the role has no channel (other
// than alpha) or the frame was read without every part.
bool OutputValues(const FrameFile& frame, Role role, float* out, std::string& why);

// True when an EXR writer takes the compression name (NAME or NAME:LEVEL); else why lists them.
bool KnownCompression(const std::string& name, std::string& why);

}  // namespace cli
