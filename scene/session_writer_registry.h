#pragma once
// The process's one session writer registry and the key it files folders under.

#include <filesystem>
#include <string>

namespace session_writer { class Background; }

// Created on first use (thread-safe); lives until the process ends.
session_writer::Background& sessionWriterRegistry();

// The folder in lexically normal form without trailing separators. Letter case is kept:
// on this system "Scene" and "scene" are different folders.
std::string sessionFolderKey(const std::filesystem::path& folder);
