// libTavrin as a plug-in module: attach, its descriptor list in table order, and the entry points.
#include "tavrin/plugin.h"

#include "tavrin/data/leaf.h"
#include "tavrin/data/zcontrol.h"
#include "tavrin/gradient/flagctl.h"
#include "tavrin/gradient/gradctl.h"

namespace {

// Builds the descriptors in list order; the list index is the LibClassDesc index.
struct TavrinAttach {
  TavrinAttach() {
    JAttachModule("Tavrin");
    AddModuleString(ThisModuleInstance(), kJFlagNameStringId, "Flag #%u");
    JFloatData::Desc();
    JWorldData::Desc();
    JAngleData::Desc();
    JColorData::Desc();
    JPercentData::Desc();
    JBoolData::Desc();
    JFloat3Data::Desc();
    JWorld3Data::Desc();
    JColor3Data::Desc();
    JPercent3Data::Desc();
    JBinaryData::Desc();
    JSubtex::Desc();
    TVDummyControl::Desc();
    JFlagCtlData::Desc();
    JFlagSetData::Desc();
    JGradCtlData::Desc();
  }
} g_attach;

}  // namespace

HINSTANCE TavrinInstance() { return ThisModuleInstance(); }

void TavrinRegisterClasses() { RegisterPluginClasses("Tavrin", &ThisModuleClassCount, &ThisModuleClassDesc); }

extern "C" {

TAVRIN_API const char* LibDescription() { return "Tavrin parameter and filter class library"; }

TAVRIN_API int LibNumberClasses() { return ThisModuleClassCount(); }

TAVRIN_API ClassDesc* LibClassDesc(int i) { return ThisModuleClassDesc(i); }

TAVRIN_API unsigned long LibVersion() { return HOST_INTERFACE_VERSION; }

}  // extern "C"
