// The standard control classes, registered together once per process.

#include "platform/wl/control_support.h"
#include "platform/wl/controls.h"

namespace wl {

bool registerStandardControls() {
    static bool ok = detail::registerButtonClass() & detail::registerStaticClass() & detail::registerEditClass() &
                     detail::registerListBoxClass() & detail::registerComboBoxClass() &
                     detail::registerTooltipClass() & detail::registerTrackbarClass();
    return ok;
}

}  // namespace wl
