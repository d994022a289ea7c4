#include "ui/updater/updater_entry.h"

#include "app/process/executable_path.h"
#include "services/host_integrations/host_profile_watch.h"
#include "services/update/update_log.h"
#include "ui/updater/update_controller.h"
#include "ui/updater/updates_page.h"

#include <exception>

namespace halcyte_update_ui {

namespace {

struct Factories {
    std::function<HostHooks()> hooks;
    std::function<UpdaterEngine()> engine;
};

Factories& factories() {
    static Factories f;
    return f;
}

void startHostProfileWatch() { host_integrations::startHostProfileWatch(); }

}  // namespace

void setUpdaterFactories(std::function<HostHooks()> hooks, std::function<UpdaterEngine()> engine) {
    factories() = {std::move(hooks), std::move(engine)};
}

void startUpdaterAtStartup() { pui::startUpdater(); }

void startUpdaterWithMainWindow() {
    startHostProfileWatch();
    pui::startUpdater();
}

void onUpdateMenuCommand() {
    if (!isStarted()) {
        startHostProfileWatch();
        pui::startUpdater();
    }
    showUpdatesPage(liveMainWindow());
}

}  // namespace halcyte_update_ui

namespace pui {

void startUpdater() {
    using namespace halcyte_update_ui;
    if (isStarted()) {
        rebind();
        return;
    }
    halcyte_update::InstallInfo info;
    try {
        std::string program = executableFile().string();
        if (program.size() > 260) program.clear();
        info = halcyte_update::loadInstallInfo(program);
    } catch (const std::exception& error) {
        info.disabledReason = error.what();
    }
    const Factories& f = factories();
    start(info, f.hooks ? f.hooks() : HostHooks{}, f.engine ? f.engine() : UpdaterEngine{});
}

}  // namespace pui
