#pragma once
// Decoding a scanline EXR part's zip (or uncompressed) chunks straight into float planes, the
// chunks side by side on all cores. The EXR library decodes the same chunks to the same values,
// but through a line buffer per chunk and a widening pass after it; here each chunk is inflated,
// its byte order restored and widened into the planes in one pass over it.
#include <OpenEXR/ImfMultiPartInputFile.h>

#include <string>
#include <vector>

#include "frame_planes.h"

namespace cli::frame_detail {

// True when this decoder takes the part (zip, zips or no compression, every channel sampled at
// every pixel as half, float or unsigned int).
bool ChunkDecodable(const Imf::Header& header);

// Fills planes (one per entry of names, each width x height of the data window) from the part's
// chunks. Throws ReadError on a damaged chunk.
void DecodeChunks(Imf::MultiPartInputFile& file, int part, const std::vector<std::string>& names,
                  std::vector<Plane>& planes);

}  // namespace cli::frame_detail
