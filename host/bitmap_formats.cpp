/*
 * Builds a table of image formats from the library's attribute strings, and describes single files
 * from their headers. BuildFormats splits the extension list into entries and looks each name up
 * in the read and write lists; BitmapFormats runs it on the first call and keeps the result.
 * ReadBitmapFileInfo shares only DescriptionOf with that path and asks for no pixel data.
 */
#include "host/bitmap_formats.h"

#include <OpenImageIO/imageio.h>

#include <cctype>
#include <set>
#include <string_view>

namespace {

// Descriptions of the common formats; others are called by their short name.
struct Known {
  const char* name;
  const char* description;
};
constexpr Known kKnown[] = {
    {"openexr", "OpenEXR Image File"}, {"tiff", "TIFF Image File"},
    {"png", "PNG Image File"},         {"jpeg", "JPEG Image File"},
    {"bmp", "BMP Image File"},         {"targa", "Targa Image File"},
    {"hdr", "HDR Image File"},         {"gif", "GIF Image File"},
    {"pnm", "PNM Image File"},         {"dpx", "DPX Image File"},
    {"cineon", "Cineon Image File"},   {"psd", "PSD Image File"},
    {"webp", "WebP Image File"},       {"ico", "Icon File"},
    {"sgi", "SGI Image File"},         {"softimage", "PIC Image File"},
    {"iff", "IFF Image File"},         {"dds", "DDS Texture File"},
    {"fits", "FITS Image File"},       {"rla", "RLA Image File"},
    {"zfile", "Z Depth File"},         {"jpeg2000", "JPEG 2000 Image File"},
    {"heif", "HEIF Image File"},       {"raw", "Camera Raw File"},
};

std::string DescriptionOf(const std::string& name) {
  for (const Known& k : kKnown)
    if (name == k.name) return k.description;
  // A name missing from the table is upper-cased, so "abc" becomes "ABC Image File". The cast to
  // unsigned char keeps toupper defined for bytes above 127.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper + " Image File";
}

std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> out;
  while (!text.empty()) {
    // An empty piece (at == 0) is dropped, so "a,,b" gives "a" and "b". Without a further
    // separator at is npos, and substr then takes the whole remainder before the loop ends.
    const std::size_t at = text.find(sep);
    if (at) out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

std::set<std::string> ListOf(const char* attribute) {
  const std::vector<std::string> names = Split(OIIO::get_string_attribute(attribute), ',');
  return {names.begin(), names.end()};
}

std::vector<BitmapFormat> BuildFormats() {
  std::vector<BitmapFormat> out;
  const std::set<std::string> readers = ListOf("input_format_list"), writers = ListOf("output_format_list");
  // "tiff:tif,tiff;jpeg:jpg,jpe,jpeg;..."
  for (const std::string& entry : Split(OIIO::get_string_attribute("extension_list"), ';')) {
    const std::size_t colon = entry.find(':');
    // An entry without a colon has no extension list and is passed over.
    if (colon == std::string::npos) continue;
    BitmapFormat f;
    f.name = entry.substr(0, colon);
    f.description = DescriptionOf(f.name);
    f.extensions = Split(std::string_view(entry).substr(colon + 1), ',');
    f.canRead = readers.count(f.name) > 0;
    f.canWrite = writers.count(f.name) > 0;
    if (f.canRead || f.canWrite) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

const std::vector<BitmapFormat>& BitmapFormats() {
  // Initialised once even when several threads make the first call; the reference stays valid for
  // the life of the process.
  static const std::vector<BitmapFormat> formats = BuildFormats();
  return formats;
}

bool ReadBitmapFileInfo(const char* path, BitmapFileInfo& out, std::string* why) {
  // Cleared first, so a failed call leaves default values and not those of an earlier file.
  out = BitmapFileInfo{};
  if (!path || !*path) {
    if (why) *why = "no file name";
    return false;
  }
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    if (why) *why = OIIO::geterror();
    return false;
  }
  const OIIO::ImageSpec& spec = in->spec();
  out.format = DescriptionOf(in->format_name());
  // The full (display) size is preferred; the size of the stored pixel window serves only when no
  // full size is set.
  out.width = spec.full_width > 0 ? spec.full_width : spec.width;
  out.height = spec.full_height > 0 ? spec.full_height : spec.height;
  out.channels = spec.nchannels;
  for (int i = 0; i < spec.nchannels; ++i) {
    if (i) out.channelNames += ", ";
    out.channelNames += std::string(spec.channel_name(i));
  }
  out.sampleType = spec.format.c_str();
  // Part 0 is already open, so probing starts at 1 and the first failed seek gives the count.
  // Seeking changes what spec refers to, so everything taken from it must be read before this
  // loop.
  out.parts = 1;
  while (in->seek_subimage(out.parts, 0)) ++out.parts;
  in->close();
  return true;
}
