#pragma once
// Absolute folder names removed from texts that go into a player package, so that no
// user's folder layout (a home folder's name, for one) leaves the machine.

#include <string>

// Removes, from a JSON text as its bytes stand, the folder part of every drive path
// ("C:\\a\\b\\x" → "x"), network path ("\\\\srv\\share\\x" → "x") and absolute POSIX
// path at the start of a string ("/home/u/x" → "x").
std::string scrubFolderNames(const std::string& text);

// A document name without its folders: what follows the last slash or backslash; a text
// beginning "unsaved" stays as it is.
std::string withoutFolderNames(const std::string& text);
