#pragma once
// The gradient: a mode, a set of flags and an image reference, mapping a position 0..1 at a
// time to an RGB colour 0..1. Mode 1 interpolates between flags; mode 2 reads an image whose
// rows follow the frame number (a UV map); mode 3 reads the first row of an image.
#include <cstdint>
#include <mutex>

#include "host/bitmap.h"
#include "host/pixel.h"
#include "tavrin/gradient/flagctl.h"

// Start of the bitmap cache; the pixels (BMM_Color_32, r g b and one spare byte) follow.
struct JGradBitmapHeader {
  std::int32_t headerSize;  // byte offset of the first pixel: 12
  std::int32_t width;
  std::int32_t height;  // cached rows: the image's in mode 2, 1 in mode 3
};
static_assert(sizeof(JGradBitmapHeader) == 12);

constexpr int kJGradModeFlag = 1;
constexpr int kJGradModeUVMap = 2;
constexpr int kJGradModeBitmap = 3;

// The bitmap reference blob: name, device, private-data length and the private data.
constexpr unsigned kJGradRefNameSize = 260;
constexpr unsigned kJGradRefDeviceOffset = 260;
constexpr unsigned kJGradRefDeviceSize = 256;
constexpr unsigned kJGradRefPiSizeOffset = 516;
constexpr unsigned kJGradRefPiDataOffset = 520;

class TAVRIN_API JGradCtlData : public JDataNode {
 public:
  // Children: the mode leaf, the flag set and the bitmap reference.
  explicit JGradCtlData(int loading);
  JClassDescBase* GetCD() override;
  static JClassDescBase* Desc();

  // Rebuilds the flags from the kept default-gradient resource; 0 on failure.
  int SetupResource() override;

  int GetMode();  // 1, 2 or 3
  void SetMode(int mode);

  int GetFlagCount();
  JFlagCtlData* GetFlag(int index);  // in insertion order
  // Takes ownership of the flag.
  void AddFlag(JFlagCtlData* flag, const char* name);
  void DelFlag(int index);
  void DelAllFlags();

  // 1, or 0 when a bitmap mode's image cannot be had (colour untouched).
  int GetColor(Point3& color, float pos, TimeValue t);
  int GetFlagColor(Point3& color, float pos, TimeValue t);
  int GetBitmapColor(Point3& color, float pos, TimeValue t);

  // Fills rows x width pixels, row after row; grey asks for luminosity. aspect is not used.
  int Render(BMM_Color_24* row, TimeValue t, int width, int rows, float aspect, int grey);
  int RenderFlag(BMM_Color_24* row, TimeValue t, int width, int rows, float aspect, int grey);
  int RenderBitmap(BMM_Color_24* row, TimeValue t, int width, int rows, float aspect, int grey);

  int GetBitmapInfo(BitmapInfo& info);
  int SetBitmapInfo(const BitmapInfo& info);

  // The cache is built on first use and kept until FreeBitmapData, or until the mode or the image
  // reference changes (by any path: SetMode, SetBitmapInfo, undo, a load); the next use then
  // rebuilds it. The pointers stay valid until then.
  int GetBitmapData(JGradBitmapHeader** header, BMM_Color_32** pixels);
  void FreeBitmapData();

  JFloatData* GetModeData();
  JFlagSetData* GetFlagSet();
  JBinaryData* GetBitmapRefData();

 private:
  int BuildBitmapCacheLocked();
  int BitmapColorLocked(Point3& color, float pos, TimeValue t);

  // Renders on preview threads and the editor on the interface thread share the cache.
  std::mutex bitmapLock_;
  JMemBlock bitmap_;
  // What the cache was built from.
  int bitmapMode_ = 0;
  JMemBlock bitmapRef_;
};

TAVRIN_API JGradCtlData* Create_JGradCtlData();
// A new gradient rebuilt from the module's default-gradient resource; without one it keeps its
// two grey flags.
TAVRIN_API JGradCtlData* Create_JGradCtlData(HINSTANCE instance, int resourceId);

// Gradient files hold one gradient in the settings stream.
inline constexpr char kJGradFileExtension[] = "dgr";
inline constexpr char kJGradFileFilter[] = "Gradient Files (*.dgr)";
// 1 on success.
TAVRIN_API int JSaveGradientFile(JGradCtlData* gradient, const char* path);
// The file's gradient, owned by the caller; null when the file cannot be read or holds
// something else.
TAVRIN_API JGradCtlData* JLoadGradientFile(const char* path);
