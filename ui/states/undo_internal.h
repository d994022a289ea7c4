#pragma once
// Between the history and its restore: the flag that turns every bracket into a no-op
// while a record is being written back.

void setApplyingUndo(bool on);

struct UndoBracketCounts;
UndoBracketCounts& mutableUndoBracketCounts();
