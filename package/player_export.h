#pragma once
// `halcyte --export-player-package <project.pstudio> <out.halcyte | out folder> [options]`.

// Parses the rest of the command line, writes the player package, returns the exit code.
int exportPlayerPackage(int argc, char** argv);
