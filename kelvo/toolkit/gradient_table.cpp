/*
 * Fills gradient tables through the gradient control and reads single channels back as 16-bit
 * values, with 0 for a refused lookup.
 */
#include "kelvo/toolkit/gradient_table.h"

#include "tavrin/gradient/gradctl.h"

int GradientTableValue(const GradientTable* table, int count, int channel, float pos) {
  if (!table || count != kGradientTableSize) return 0;
  if (!(pos >= 0 && pos <= 1)) return 0;  // NaN fails both tests
  // Truncates: pos 0.5 reads entry 500, pos 1 the last one, 1000.
  const BMM_Color_24& e = table->entry[static_cast<int>(pos * 1000)];
  switch (channel) {
    case 1:
    case 4:
      return e.r * 256;
    case 2:
      return e.g * 256;
    case 3:
      return e.b * 256;
    default:
      return 0;
  }
}

int RenderGradientTable(JGradCtlData* gradient, GradientTable* table, TimeValue time, int grey) {
  if (!gradient || !table) return 0;
  gradient->Render(table->entry, time, kGradientTableSize, 1, 1.0f, grey);
  return 1;
}
