#include "ui/lighting/hdri_rows.h"

namespace environment_tab {

void buildHdriRows(RolloutPanel&, std::size_t) {}

void refreshHdriPanel() {}

}  // namespace environment_tab
