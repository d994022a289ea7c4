#include "storage/bounds_radius.h"

#include <cmath>

namespace storage {

float boundsRadius(const std::array<float, 6>& box) {
    // Written as "not less or equal" so that NaN coordinates count as empty too.
    for (int axis = 0; axis < 3; ++axis)
        if (!(box[axis] <= box[axis + 3])) return 0.0f;
    const float dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
    const float sum = dy * dy + dx * dx + dz * dz;
    return std::sqrt(sum) * 0.5f;
}

}  // namespace storage
