#pragma once
// The gizmo's scripted commands (3042-3047): a numeric transform, a scripted Place, a
// scripted handle drag, a state dump, an object selection and a snapshot marker, each
// reading its arguments from a whitespace-separated text and answering in the log.

#include <string>

inline constexpr int kGizmoScriptFirst = 3042, kGizmoScriptLast = 3047;

// Runs the command; false when the id is not one of them.
bool runGizmoScript(int id, const std::string& args);
