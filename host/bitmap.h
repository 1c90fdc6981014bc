#pragma once
// Frames: 16-bit RGBA bitmaps with optional G-buffer channels and render information, the
// image descriptor, and the bitmap manager that creates bitmaps and opens image files.
#include <memory>
#include <string>
#include <vector>

#include "host/pixel.h"
#include "host/window.h"

class Interface;

// How the frame was rendered: fields, the two field times and camera transforms, and a
// perspective projection. The camera looks down -z with y up; screen y grows downwards.
class HOST_API RenderInfo {
 public:
  int fieldRender = 0;  // non-zero: two interlaced fields
  int fieldOdd = 0;     // non-zero: the odd rows are the first field
  TimeValue renderTime[2] = {0, 0};
  Matrix3 worldToCam[2];
  Matrix3 camToWorld[2];
  // Projection: screen x = xc + xscale * p.x / -p.z, screen y = yc - yscale * p.y / -p.z.
  float xc = 0, yc = 0, xscale = 1, yscale = 1;
  int devWidth = 0, devHeight = 0;
  float devAspect = 1;  // pixel aspect: pixel width / pixel height

  // A perspective camera with a horizontal field of view (radians) over an image of w x h
  // pixels: xscale = (w / 2) / tan(fov / 2), yscale = xscale * pixelAspect, centre (w/2, h/2).
  void SetPerspective(float fov, int w, int h, float pixelAspect = 1);
  // Camera-space point to pixels. A point at z = 0 is taken as just in front of the camera.
  Point2 MapCamToScreen(const Point3& p) const;
};

// Copy operations of Bitmap::CopyImage.
constexpr int COPY_IMAGE_CROP = 0;    // unchanged: the overlapping top-left part, the rest filled
constexpr int COPY_IMAGE_RESIZE = 1;  // resized to this bitmap by the nearest-neighbour rule

class HOST_API Bitmap {
 public:
  Bitmap(int width, int height, float aspect = 1);
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  virtual ~Bitmap();

  int Width() const { return width_; }
  int Height() const { return height_; }
  float Aspect() const { return aspect_; }
  BMM_Color_64* Pixels() { return pixels_.data(); }

  // Spans are clipped to the row: buffer element i stands for pixel x + i, and elements for
  // pixels outside the row are left as they are. 0 when no pixel of the span lies inside.
  // First read variant: a span of a row as stored.
  int GetLinearPixels(int x, int y, int n, BMM_Color_64* out);
  // Second read variant: single-pixel samples (the same values here).
  int GetPixels(int x, int y, int n, BMM_Color_64* out);
  // The span as 16-bit grey: (299 r + 587 g + 114 b) / 1000, integer division.
  int Get16Gray(int x, int y, int n, USHORT* out);
  // Clipped the same way; 1 when every pixel was written, else 0.
  int PutPixels(int x, int y, int n, const BMM_Color_64* in);
  void Fill(int r, int g, int b, int a);

  // The frame's colour in floats beside the 16-bit pixels, for filters that can keep values
  // above 1 (a host keeps one only when its output carries them). The 16-bit pixels stay what
  // every filter reads and writes; a filter that works on floats changes both alike.
  // Null when there is none.
  BMM_Color_fl* FloatPixels() { return floatPixels_.empty() ? nullptr : floatPixels_.data(); }
  // Zeroed when made; keeps the floats present. Null for a bitmap without pixels.
  BMM_Color_fl* CreateFloatPixels();
  void DeleteFloatPixels();
  // Spans of the float pixels, clipped as the 16-bit ones are; 0 without float pixels.
  int GetLinearPixels(int x, int y, int n, BMM_Color_fl* out);
  int PutPixels(int x, int y, int n, const BMM_Color_fl* in);
  // Copies another bitmap's image (not its channels); 0 for a null source or unknown operation.
  int CopyImage(Bitmap* from, int operation, BMM_Color_64 fill = {});

  RenderInfo* GetRenderInfo() { return renderInfo_.get(); }
  RenderInfo* AllocRenderInfo();

  // G-buffer channels present, as a bit mask.
  ULONG ChannelsPresent() const { return channels_; }
  // Creates the channels of the mask that are missing (zeroed; depth set to BMM_NO_Z);
  // answers the channels present afterwards.
  ULONG CreateChannels(ULONG mask);
  void DeleteChannels(ULONG mask);
  // The whole-frame array of one channel bit, or null; type receives the bit.
  void* GetChannel(ULONG bit, ULONG& type);
  void* GetChannel(ULONG bit) {
    ULONG t;
    return GetChannel(bit, t);
  }

  // Finishes any pending output; the bitmap stays usable.
  void CloseAll() {}
  virtual void DeleteThis() { delete this; }

 private:
  int width_, height_;
  float aspect_;
  std::vector<BMM_Color_64> pixels_;
  std::vector<BMM_Color_fl> floatPixels_;
  ULONG channels_ = 0;
  std::vector<unsigned char> channel_[BMM_NUM_CHANNELS];
  std::unique_ptr<RenderInfo> renderInfo_;
};

// Bitmap types and flags as the filters pass them.
constexpr int BMM_TRUE_64 = 7;
constexpr int MAP_HAS_ALPHA = 2;

// The image descriptor: file name, device, and the loader's private data.
class HOST_API BitmapInfo {
 public:
  BitmapInfo() = default;
  BitmapInfo(const BitmapInfo& o) { *this = o; }
  BitmapInfo& operator=(const BitmapInfo& o);

  // Names are cut to 259 characters, devices to 255 (the sizes of the stored reference).
  void SetName(const char* name);
  const char* Name() const { return name_.c_str(); }
  void SetDevice(const char* device);
  const char* Device() const { return device_.c_str(); }
  // The private data is copied; ResetPiData releases it.
  void SetPiData(const void* data, unsigned long size);
  const void* GetPiData() const { return piData_.empty() ? nullptr : piData_.data(); }
  unsigned long GetPiDataSize() const { return static_cast<unsigned long>(piData_.size()); }
  void ResetPiData() { piData_.clear(); }

  void SetWidth(int w) { width_ = w; }
  int Width() const { return width_; }
  void SetHeight(int h) { height_ = h; }
  int Height() const { return height_; }
  void SetAspect(float a) { aspect_ = a; }
  float Aspect() const { return aspect_; }
  void SetType(int t) { type_ = t; }
  int Type() const { return type_; }
  void SetFlags(int f) { flags_ = f; }
  int Flags() const { return flags_; }

 private:
  std::string name_, device_;
  std::vector<unsigned char> piData_;
  int width_ = 0, height_ = 0, type_ = BMM_TRUE_64, flags_ = 0;
  float aspect_ = 1;
};

enum BMMRES {
  BMMRES_SUCCESS = 0,
  BMMRES_FILENOTFOUND = 1,   // no such file, or it cannot be opened
  BMMRES_INVALIDFORMAT = 2,  // not an image any reader knows
  BMMRES_IOERROR = 3,        // a known format whose contents could not be decoded
  BMMRES_MEMORYERROR = 4,    // too large
  BMMRES_NOFILE = 5          // the descriptor names no file
};

class HOST_API BitmapManager {
 public:
  // A bitmap of the descriptor's size (zero-filled) or null when the size is not positive.
  static Bitmap* Create(BitmapInfo* bi);
  // Opens the descriptor's file through the image library. Float colour is clamped into 16 bits
  // and also kept, unclamped, in the REALPIX channel; depth, id, normal and other G-buffer
  // layers of the file fill the matching channels (image_read.cpp lists the layer names). On
  // failure: null, *status set and *why a text naming the file and the reason; unless silent
  // mode is on, the reason is also reported as a host message.
  static Bitmap* Load(BitmapInfo* bi, BMMRES* status = nullptr, std::string* why = nullptr);
  // Writes a bitmap; the format follows the extension (EXR as half float, PNG and TIFF 16-bit).
  // The file is written whole under a temporary name and renamed, so a failure leaves no part.
  static int Write(Bitmap* bm, const char* path, std::string* why = nullptr);
  // Silent mode belongs to the calling thread (renders run on several); answers the previous.
  static int SetSilentMode(int silent);
  static int SilentMode();
  static HWND AppWnd();
  static void SetAppWnd(HWND wnd);
  static Interface* Max();
};
