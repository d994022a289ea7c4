#pragma once
// The studio's file dialogs: the layer's file dialogs after the themed set-up, dark
// through GTK_THEME. The caller fills the record and reads the result from it.

#include "platform/wl/file_dialog.h"

bool themedGetOpenFileName(wl::OpenFileName& record);
bool themedGetSaveFileName(wl::OpenFileName& record);
