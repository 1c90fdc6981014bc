/*
 * Turns gradient positions into marker pixels and back, numbers and adds flags, and composes the
 * label text. The functions keep no state of their own: the row from JFlagRowOf feeds both
 * JFlagMarkerSpot and JFlagRowPosition, so drawing and clicking agree on one span. Flag names are
 * written and parsed with the same module string, which lets the highest number be recovered from
 * the names alone.
 */
#include "tavrin/gradient/grad_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/anim_time.h"
#include "tavrin/filter/colour.h"

namespace {

// Returns 0 for no match, so a flag numbered 0 counts as unnumbered. Text after the number is
// ignored: with "Flag #%u", "Flag #7 b" gives 7.
unsigned ParseNumber(const char* name, const char* format) {
  unsigned n = 0;
  if (!name || !*format || std::sscanf(name, format, &n) != 1) return 0;
  return n;
}

const char* FlagNameFormat() { return JLoadString(ThisModuleInstance(), kJFlagNameStringId); }

// The last part of a path: the label has one line, and the folder says little there.
std::string FilePart(const char* path) {
  std::string p = path ? path : "";
  const std::size_t cut = p.find_last_of("\\/");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

}  // namespace

JFlagRow JFlagRowOf(int x, int y, int width, int height) {
  JFlagRow row;
  row.left = x;
  // The right edge is the last pixel, not one past it; a width below 1 gives an empty span with
  // left equal to right.
  row.right = x + std::max(width, 1) - 1;
  row.top = y + height * 2 / 3;
  row.bottom = row.top + kJFlagMarkerHeight;
  return row;
}

void JFlagMarkerSpot(const JFlagRow& row, float pos, float pos2, int& x, int& y) {
  // With left 10, right 109 and pos 0.5 the offset 49.5 rounds to 50, so x is 60.
  x = row.left + static_cast<int>(std::lround(static_cast<float>(row.right - row.left) * pos));
  y = row.top + static_cast<int>(std::lround(static_cast<float>(row.bottom - row.top) * pos2));
}

float JFlagRowPosition(const JFlagRow& row, int x) {
  // The second test also keeps an empty span from dividing by zero below.
  if (x <= row.left || row.right <= row.left) return 0.0f;
  if (x >= row.right) return 1.0f;
  return static_cast<float>(x - row.left) / static_cast<float>(row.right - row.left);
}

void JFlagMarkerShape(int w, int h, int xs[5], int ys[5]) {
  // A 9 x 12 marker has a = 4 and b = 4: (4,0), (8,4), (8,11), (0,11), (0,4).
  const int a = (w - 1) / 2;
  const int b = std::min(a, h - 1);
  const int px[5] = {a, 2 * a, 2 * a, 0, 0};
  const int py[5] = {0, b, h - 1, h - 1, b};
  std::copy(px, px + 5, xs);
  std::copy(py, py + 5, ys);
}

unsigned JFlagNumber(const char* name) { return ParseNumber(name, FlagNameFormat()); }

unsigned JHighestFlagNumber(JGradCtlData* grad) {
  unsigned highest = 0;
  for (int i = 0, n = grad ? grad->GetFlagCount() : 0; i < n; ++i)
    if (JFlagCtlData* f = grad->GetFlag(i)) highest = std::max(highest, JFlagNumber(f->GetName()));
  return highest ? highest : 1;
}

int JAddGradFlag(JGradCtlData* grad, float pos, TimeValue t, unsigned number) {
  if (!grad || grad->GetMode() != kJGradModeFlag) return -1;
  pos = std::clamp(pos, 0.0f, 1.0f);
  Point3 colour;
  // Sampled before the flag joins the gradient, so the new flag cannot influence its own colour.
  grad->GetColor(colour, pos, t);
  JFlagCtlData* flag = Create_JFlagCtlData();
  if (!flag) return -1;
  char name[64] = {};
  std::snprintf(name, sizeof name, *FlagNameFormat() ? FlagNameFormat() : "Flag #%u", number);
  {
    // Base values, not keys, whatever the animate mode.
    AnimateOffHere off;
    flag->SetPos(t, pos, 0.0f);
    flag->SetColor(t, colour);
  }
  flag->SetName(name);
  // The gradient owns the flag from here on; flags keep insertion order, so the new one is last.
  grad->AddFlag(flag, name);
  return grad->GetFlagCount() - 1;
}

int JGradMayDelete(JGradCtlData* grad) {
  return grad && grad->GetMode() == kJGradModeFlag && grad->GetFlagCount() > 2;
}

const char* JMixShortName(int composite) {
  static const char* const names[] = {"High", "Avg", "Low", "Add", "Sub"};
  return composite >= 1 && composite <= 4 ? names[composite] : names[0];
}

std::string JGradLabelText(JGradCtlData* grad, int activeFlag, TimeValue t, int style, int composite) {
  std::string text;
  char buf[96];
  const int mode = grad ? grad->GetMode() : kJGradModeFlag;
  if (!grad) {
  } else if (mode == kJGradModeFlag) {
    if (JFlagCtlData* f = grad->GetFlag(activeFlag)) {
      Point3 c;
      float pos = 0;
      f->GetColor(t, c);
      f->GetPos(t, pos);
      // Channels are rounded (0.5 shows 128), while the grey value and the position percentage are
      // truncated.
      auto byte = [](float v) { return static_cast<unsigned>(std::lround(v * 255.0f)); };
      if (style & kJGradStyleGrey)
        std::snprintf(buf, sizeof buf, "Val=%u", static_cast<unsigned>(luminosity(c.x, c.y, c.z) * 255.0f));
      else
        std::snprintf(buf, sizeof buf, "R=%u,G=%u,B=%u", byte(c.x), byte(c.y), byte(c.z));
      text = buf;
      std::snprintf(buf, sizeof buf, ", Pos=%u", static_cast<unsigned>(pos * 100.0f));
      text += buf;
    }
  } else {
    BitmapInfo bi;
    std::string name;
    // An image without a file name is labelled by its device.
    if (grad->GetBitmapInfo(bi)) name = *bi.Name() ? FilePart(bi.Name()) : std::string(bi.Device());
    text = (mode == kJGradModeUVMap ? "UV Map=" : "Bitmap=") + name;
  }
  if (composite >= 0) {
    // A null gradient leaves the text empty, so the mix then stands without a comma.
    if (!text.empty()) text += ", ";
    text += JMixShortName(composite);
  }
  return text;
}

int JGradCtlRender(JGradCtlData* grad, BMM_Color_24* pixels, TimeValue t, int width, int height, float aspect,
                   int style) {
  if (!grad || !pixels || width <= 0 || height <= 0) return 0;
  return grad->Render(pixels, t, width, height, aspect, (style & kJGradStyleGrey) ? 1 : 0);
}
