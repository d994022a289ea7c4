#pragma once
// Reads the transform batch of a Live Link line without building JSON values: the batch of
// a `frame` request can hold 4096 transforms, and the object model then reads only the rest.

#include <optional>
#include <string>
#include <vector>

#include "renderer/core/instance_transform.h"

// Looks for a top-level "transforms": member of exactly the form
//   [ {"instance": <n>, "worldFromObject": [<12 numbers>]}, ... ]
// (white space between the parts), with whole instance ids 0..4294967295 and at most 4097
// elements. When it finds one it replaces that array in `line` by [] and answers the
// transforms, each number read as a double and narrowed to float as the object model does.
// Any other shape leaves the line untouched and answers nothing.
std::optional<std::vector<InstanceTransform>> readTransformsFast(std::string& line);

// A JSON number (held as a double) narrowed to float32 with round-to-nearest, as the object
// model does it; a value beyond the float range becomes infinite.
float liveFloat(double value);
