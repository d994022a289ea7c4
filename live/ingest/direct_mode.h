#pragma once
// The Live Link Direct stream mode chosen by HALCYTE_LIVE_DIRECT.

// 1 to 3 as given, any other value 0, unset 3. Read once per process.
int liveDirectMode();

// The rule behind it, for a captured value (none when unset).
int liveDirectModeFromValue(const char* value);
