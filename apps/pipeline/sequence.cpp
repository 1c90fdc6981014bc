// Frame-name patterns and frame lists of the command line.
#include "sequence.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace cli {

// With no field the name is the same for every frame. A width of 0, from a plain %d, prints the
// bare number. A minus sign counts towards the width, so 4 digits turn frame 7 into 0007 and frame
// -5 into -005.
std::string FramePattern::Resolve(int frame) const {
  if (!field) return prefix + suffix;
  char digitsText[32];
  std::snprintf(digitsText, sizeof digitsText, "%0*d", digits, frame);
  return prefix + digitsText + suffix;
}

// Characters collect through out, which points at the prefix until a field is met and at the
// suffix from then on. For example, shot_%04d.exr gives prefix shot_, 4 digits and suffix .exr. On
// failure the pattern may be half filled, so use it only after true.
bool ParsePattern(std::string_view text, FramePattern& pattern, std::string& why) {
  pattern = FramePattern{};
  std::string* out = &pattern.prefix;
  auto second = [&] {
    why = std::string("\"").append(text).append("\" has more than one frame-number field");
    return false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#' || c == '@') {
      if (pattern.field) return second();
      // Each mark is one digit, so a run that mixes them is still one field.
      std::size_t n = 0;
      while (i + n < text.size() && (text[i + n] == '#' || text[i + n] == '@')) ++n;
      pattern.field = true;
      pattern.digits = static_cast<int>(n);
      out = &pattern.suffix;
      // One less than the run, because the loop's own ++i steps over the last mark.
      i += n - 1;
    } else if (c == '%') {
      // Escapes are tested before the printf field, so %# adds a literal # and opens no field.
      if (i + 1 < text.size() && (text[i + 1] == '%' || text[i + 1] == '#' || text[i + 1] == '@')) {
        *out += text[i + 1];
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      int width = 0;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && width < 100) width = width * 10 + (text[j++] - '0');
      if (j >= text.size() || text[j] != 'd' || width >= 100) {
        why = std::string("\"").append(text).append(
            "\": a frame field is written %d or %0Nd (a literal % as %%, a literal # as %#, a literal @ as %@)");
        return false;
      }
      if (pattern.field) return second();
      pattern.field = true;
      pattern.digits = width;
      out = &pattern.suffix;
      i = j;
    } else {
      *out += c;
    }
  }
  return true;
}

// Exact inverse of the escapes ParsePattern reads: a#1% becomes a%#1%%, which parses back to the
// prefix a#1% without a field.
std::string EscapePattern(std::string_view literal) {
  std::string text;
  for (char c : literal) {
    if (c == '%' || c == '#' || c == '@') text += '%';
    text += c;
  }
  return text;
}

namespace {

// The number must fill the whole text. Spaces, a leading plus, trailing characters and values
// outside int all fail.
bool ParseInt(std::string_view s, int& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

constexpr long long kMaxFrames = 1000000;

}  // namespace

bool ParseFrames(std::string_view text, std::vector<int>& frames, std::string& why) {
  frames.clear();
  // Shared by all items, so 1-5,3 lists 3 once, at its first place.
  std::set<int> seen;
  auto bad = [&](std::string_view item, const char* what) {
    why = "--frames \"" + std::string(text) + "\": \"" + std::string(item) + "\" " + what;
    frames.clear();
    return false;
  };
  if (text.empty()) return bad(text, "is empty");
  std::size_t start = 0;
  // The <= lets a trailing comma yield one last empty item, which is then rejected as not a
  // number.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(start, comma - start);
    start = comma + 1;
    int first, last, step = 1;
    // A leading minus belongs to the number (negative frames exist), so the range dash is
    // searched from the second character on.
    const std::size_t dash = item.size() > 1 ? item.find('-', 1) : std::string_view::npos;
    if (dash == std::string_view::npos) {
      if (!ParseInt(item, first)) return bad(item, "is not a frame number");
      last = first;
    } else {
      // For -5--1 the dash found is the one at index 2, leaving -1 as the end of the range.
      std::string_view to = item.substr(dash + 1);
      const std::size_t x = to.find('x');
      if (x != std::string_view::npos) {
        if (!ParseInt(to.substr(x + 1), step)) return bad(item, "has no whole step after x");
        if (step < 1) return bad(item, "has a step below 1");
        to = to.substr(0, x);
      }
      if (!ParseInt(item.substr(0, dash), first) || !ParseInt(to, last))
        return bad(item, "is not a range like 1-100 or 1-100x2");
    }
    // Widened before subtracting, as the span of two ints can exceed int. 1-10x3 gives 9 / 3 + 1 =
    // 4 frames: 1, 4, 7, 10. Checking the count first refuses a huge range before anything is
    // built.
    const long long count = (std::llabs(static_cast<long long>(last) - first)) / step + 1;
    if (static_cast<long long>(frames.size()) + count > kMaxFrames)
      return bad(item, "makes more than a million frames");
    const int dir = last >= first ? 1 : -1;
    // f is long long so that the step past last cannot overflow when last is near the int limit.
    for (long long f = first; dir > 0 ? f <= last : f >= last; f += static_cast<long long>(dir) * step)
      if (seen.insert(static_cast<int>(f)).second) frames.push_back(static_cast<int>(f));
    if (comma == text.size()) break;
  }
  return true;
}

}  // namespace cli
