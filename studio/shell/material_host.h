#pragma once
// Fills the material editor's record of studio callables: the status line, the session
// loop's one-shot request slots and the open scene's objects.

namespace studio {

void installMaterialEditorHost();

}  // namespace studio
