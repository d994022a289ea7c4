#pragma once
// The entry of k4texc: the command word, the options of the two compression modes, and
// the rule that every failure becomes "k4texc: <sentence>" on standard error and exit code 1.

namespace texc {

// Exit code: 0 success, 2 without arguments (usage on standard error), 1 for any failure.
int k4texcMain(int argc, char** argv);

}  // namespace texc
