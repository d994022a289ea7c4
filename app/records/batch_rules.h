#pragma once
// The rules that keep contradictory batch options apart: the batch renderer refuses a run
// that breaks one, and the studio checks a job against them before it starts one.

#include "app/records/batch_options.h"

#include <string>

// True when the options break one of the rules that keep contradictory options apart.
bool violatesCombinationRules(const BatchOptions& options);
// The rule they break as one sentence ("--nrd and --wavefront exclude each other"), or
// empty when they break none.
std::string combinationRuleViolation(const BatchOptions& options);
