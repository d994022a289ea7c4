#include "ui/updater/updater_entry.h"

#include "services/host_integrations/host_profile_watch.h"

namespace halcyte_update_ui {

void startUpdaterWithMainWindow() { host_integrations::startHostProfileWatch(); }

}  // namespace halcyte_update_ui
