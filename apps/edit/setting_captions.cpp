/*
 * Looks up a setting's caption, range, kind and choices by its path and hands them to the dialogs
 * through one registered function.
 */
#include "setting_captions.h"

#include "tavrin/view/leaf_captions.h"
#include "tree_text.h"

namespace edit {

namespace {

bool CaptionAt(JData* root, const std::string& path, JLeafCaption& out) {
  const KVCaption* c = kvcaptions::Find(cli::CaptionsOf(root), path);
  // Without a caption entry, out is left as it came.
  if (!c) return false;
  if (c->caption) out.caption = QString::fromUtf8(c->caption);
  if (c->note) out.note = QString::fromUtf8(c->note);
  out.hasRange = kvcaptions::HasRange(*c);
  out.min = c->min;
  out.max = c->max;
  // A kind that is none of the three named is shown as a number.
  out.kind = c->kind == KV_SWITCH    ? JLeafCaption::Kind::Switch
             : c->kind == KV_INTEGER ? JLeafCaption::Kind::Integer
             : c->kind == KV_NAMES   ? JLeafCaption::Kind::Names
                                     : JLeafCaption::Kind::Number;
  // A null choices runs no pass; otherwise the first empty name ends the list.
  for (int i = 0; c->choices; ++i) {
    const std::string_view name = kvcaptions::ChoiceName(*c, i);
    if (name.empty()) break;
    out.choices << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  }
  return true;
}

}  // namespace

void InstallSettingCaptions() { JSetLeafCaptionProvider(&CaptionAt); }

}  // namespace edit
