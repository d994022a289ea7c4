// The labels of undo records, and the Edit menu items and buttons that show them.
#include "ui/states/undo_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/states/undo_snapshot.h"

namespace {

// Several keys can share one name (50 and 170), and keys without a name of their own, such as 93,
// 278 or the negative -1, get "Setting" instead of failing.
TEST(UndoLabels, NameKeysByWordPartOrSetting) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Exposure"},          {50, "Aperture blades"},   {110, "Fog color"},      {170, "Aperture blades"},
        {93, "Setting"},          {102, "Setting"},          {262, "Invisible sun disc"}, {263, "Camera roll"},
        {264, "Camera view"},     {270, "Camera cards"},     {277, "Camera environment"}, {278, "Setting"},
        {-1, "Setting"}};
    for (const auto& [key, label] : cases) EXPECT_EQ(undoKeyLabel(key), label) << key;
}

// A bracket text wins whatever the keys are. Without one, keys that share a single label give
// "<label> change", while two labels, as in {0, 8}, give "Edit". Keys 264 and 277 count for
// nothing: {36, 264} is still "Bloom change", and {264} alone falls back to "Edit".
TEST(UndoLabels, NameARecordByItsOneLabelOrEdit) {
    struct Case {
        std::vector<int> keys;
        std::string bracket, label;
    };
    const std::vector<Case> cases = {
        {{0}, "", "Exposure change"},
        {{18, 19, 20}, "", "Background color change"},
        {{0, 8}, "", "Edit"},
        {{264}, "", "Edit"},
        {{264, 277}, "", "Edit"},
        {{36, 264}, "", "Bloom change"},
        {{36, 277}, "", "Bloom change"},
        {{93}, "", "Setting change"},
        {{93, 102}, "", "Setting change"},
        {{265}, "", "Sun position change"},
        {{}, "", "Edit"},
        {{0, 8}, "Add camera", "Add camera"},
        {{}, "Add camera", "Add camera"},
    };
    for (const Case& c : cases) EXPECT_EQ(undoRecordLabel(c.keys, c.bracket), c.label) << c.label;
}

}  // namespace
