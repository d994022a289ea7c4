#include "ui/themed_dialog/themed_file_dialog.h"

#include "ui/themed_dialog/themed_ui.h"

bool themedGetOpenFileName(wl::OpenFileName& record) {
    ensureThemedUi();
    return wl::getOpenFileName(record);
}

bool themedGetSaveFileName(wl::OpenFileName& record) {
    ensureThemedUi();
    return wl::getSaveFileName(record);
}
