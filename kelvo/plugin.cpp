// libKelvo as a plug-in module: attach, its descriptor list in table order, and the entry points.
#include "kelvo/plugin.h"

#include "kelvo/flare/flare_filter.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/glow/glow_data.h"
#include "kelvo/hilight/hilight_data.h"
#include "kelvo/resources.h"
#include "tavrin/data/classdesc.h"
#include "tavrin/data/database.h"

namespace {

using DescFn = JClassDescBase* (*)();

// The descriptor list in LibClassDesc order. The classes of the table, as they are built:
// 0-14 the flare's nodes and filter, 15-16 the focus data and filter, 17-20 the glow's nodes
// and filter, 21-24 the hilight's nodes and filter. A descriptor is created when its function
// is called, so this order is the list's order.
constexpr DescFn kClassTable[] = {
    &KVFlare_Rend_Data::Desc,    &KVFlare_Aux_Data::Desc,     &KVFlare_Data::Desc,        &KVFlare_Filter::Desc,
    &KVFlare_Prefs_Data::Desc,   &KVFlare_Glow_Data::Desc,    &KVFlare_Ring_Data::Desc,   &KVFlare_AutoSec_Base::Desc,
    &KVFlare_ManSec_Base::Desc,  &KVFlare_Rays_Data::Desc,    &KVFlare_Star_Data::Desc,   &KVFlare_Streak_Data::Desc,
    &KVFlare_Inferno_Data::Desc, &KVFlare_AutoSec_Data::Desc, &KVFlare_ManSec_Data::Desc, &KVFocus_Data::Desc,
    &KVFocus_Filter::Desc,       &KVGlow_Rend_Data::Desc,     &KVGlow_Aux_Data::Desc,     &KVGlow_Data::Desc,
    &KVGlow_Filter::Desc,        &KVHilight_Rend_Data::Desc,  &KVHilight_Aux_Data::Desc,  &KVHilight_Data::Desc,
    &KVHilight_Filter::Desc,
};

struct KelvoAttach {
  KelvoAttach() {
    JAttachModule("Kelvo");
    AddKelvoStrings(ThisModuleInstance());
    AddKelvoGradientResources(ThisModuleInstance());
    for (DescFn desc : kClassTable) desc();
    RegisterKelvoFileTexts();
  }
} g_attach;

}  // namespace

HINSTANCE KelvoInstance() { return ThisModuleInstance(); }

const char* KVLoadString(int id) { return JLoadString(ThisModuleInstance(), id); }

void KelvoRegisterClasses() { RegisterPluginClasses("Kelvo", &ThisModuleClassCount, &ThisModuleClassDesc); }

extern "C" {

KELVO_API const char* LibDescription() { return "Kelvo optical effects: flare, glow, hilight and focus"; }

KELVO_API int LibNumberClasses() { return ThisModuleClassCount(); }

KELVO_API ClassDesc* LibClassDesc(int i) { return ThisModuleClassDesc(i); }

KELVO_API unsigned long LibVersion() { return HOST_INTERFACE_VERSION; }

}  // extern "C"
