#pragma once
// The studio's current objects model with its renderer callbacks, the hidden objects given by
// key (projects, scene states, the host link, undo) and the Objects selection as items.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/scene_objects.h"
#include "ui/objects/objects_queries.h"
#include "ui/objects/objects_tab_state.h"

struct StudioProject;

// Makes the model current (an empty pointer with empty callbacks clears the tab), resets the
// tab for it and applies a project's hidden list that waited for a model.
void installSceneObjects(std::shared_ptr<const SceneObjects> model, ObjectModelCallbacks callbacks);
void clearSceneObjects();

// Exactly the objects of the keys end up hidden; without a model the list waits for the next
// one. `label` names the source in messages ("project", "scene state", ...).
bool applyHiddenObjects(const std::vector<std::string>& keys, const std::string& label);
// Hides or shows the items as one undo step under `label`.
void setObjectsHidden(const std::vector<std::uint32_t>& items, bool hidden, const std::string& label);
// Hides all the items when any is visible, else shows them all.
void toggleObjectsHidden(const std::vector<std::uint32_t>& items);
// The undo history's restore: exactly these items hidden.
void restoreHiddenObjects(const std::vector<std::uint32_t>& items);
// Takes over a project's object renames (key, display name) and deleted keys.
void applyProjectObjectEdits(const std::vector<std::pair<std::string, std::string>>& renames,
                             const std::vector<std::string>& deleted);
// Seeds the project lists from a project (hidden keys waiting for a model, renames, deleted
// keys); what the tab's creation and a rebind to the next scene take over.
void seedObjectsFromProject(const StudioProject& project);

