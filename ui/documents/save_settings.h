#pragma once
// File > Save settings (Ctrl+S) and Save settings as...: the studio's settings written as a
// settings document of the open scene, with the outcome shown to the user.

namespace documents {

// `saveAs` false saves over the current settings document without asking when there is
// one; otherwise the user chooses the file (and confirms replacing a scene document).
void saveSettings(bool saveAs);

}  // namespace documents
