#pragma once
// The viewport's navigation style (3ds Max or the classic style) and the PgUp / PgDn
// choice: read from viewer.ini at first use, kept for the process, written when changed.

namespace studio {

// 0 = 3ds Max style, 1 = classic style.
int loadNavigationStyle();
bool pageKeysFlyEnabled();
// Stores and writes the style ("3dsmax" or "classic").
void setNavigationStyle(int style);
// Stores and writes "pageKeysFly".
void setPageKeysFly(bool on);
// The status message of a style choice.
const char* navigationStyleMessage(int style);
// Forgets the loaded values (tests start over).
void forgetNavigationStyle();

}  // namespace studio
