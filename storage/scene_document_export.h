#pragma once
// `halcyte --export-player-package <project.pstudio> <target.halcyte> --save-scene
// [--cancel-file <file>]`: the whole prepared scene of a project with its settings written
// as one scene document. The target is replaced only when everything was written; the
// cancel file is looked for between files. Prints "EXPORT PROGRESS <p>%" lines, then
// "EXPORT OVERALL ok ..." or "EXPORT FAILED: <reason>"; exits 0, 1 on failure or cancel,
// 2 for a wrong command line.

namespace storage {

int exportSceneDocument(int argc, char** argv);
// True when the command line asks for a scene document (it holds "--save-scene").
bool asksForSceneDocument(int argc, char** argv);

}  // namespace storage
