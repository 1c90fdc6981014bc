#include "tavrin/view/leaf_captions.h"

namespace {
// Set by the program at start-up, read by dialogs on the UI thread.
JLeafCaptionProvider& Provider() {
  static JLeafCaptionProvider provider;
  return provider;
}
}  // namespace

void JSetLeafCaptionProvider(JLeafCaptionProvider provider) { Provider() = std::move(provider); }

bool JLeafCaptionOf(JData* root, const std::string& path, JLeafCaption& out) {
  out = JLeafCaption{};
  return root && Provider() && Provider()(root, path, out);
}
