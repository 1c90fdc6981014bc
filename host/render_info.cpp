/*
 * Projects camera-space points, viewed along negative z, to device pixels, using the centre and
 * scales that SetPerspective must have stored beforehand.
 */
#include <cmath>

#include "host/bitmap.h"

void RenderInfo::SetPerspective(float fov, int w, int h, float pixelAspect) {
  devWidth = w;
  devHeight = h;
  devAspect = pixelAspect;
  xc = w * 0.5f;
  yc = h * 0.5f;
  // A point at the half-angle has x / depth = tan(fov / 2), so it lands xc pixels from the centre,
  // exactly on the image's side edge.
  xscale = xc / std::tan(fov * 0.5f);
  yscale = xscale * pixelAspect;
}

Point2 RenderInfo::MapCamToScreen(const Point3& p) const {
  float depth = -p.z;
  if (depth == 0) depth = 1e-6f;
  return {xc + xscale * p.x / depth, yc - yscale * p.y / depth};
}
