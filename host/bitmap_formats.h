#pragma once
// The image file formats the host's bitmap manager reads and writes (those of its image library),
// and what a file holds before it is loaded.
#include <string>
#include <vector>

#include "host/export.h"

struct BitmapFormat {
  std::string name;                     // the library's short name ("openexr")
  std::string description;              // shown in file dialogs ("OpenEXR Image File")
  std::vector<std::string> extensions;  // without the dot, the usual one first
  bool canRead = false, canWrite = false;
};

// In the library's order, the formats it reads or writes; built once.
HOST_API const std::vector<BitmapFormat>& BitmapFormats();

struct BitmapFileInfo {
  std::string format;  // the format's description
  int width = 0, height = 0, channels = 0;
  std::string channelNames;  // "R, G, B, A"
  std::string sampleType;    // "uint16", "half", ...
  int parts = 0;             // subimages
};
// Reads the header of an image file; false (and why) when it is not one the library reads.
HOST_API bool ReadBitmapFileInfo(const char* path, BitmapFileInfo& out, std::string* why = nullptr);
