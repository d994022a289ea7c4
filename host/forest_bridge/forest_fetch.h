#pragma once
// Converting the prepared render items into the caller's arrays.

#include <cstdint>

namespace forest_bridge {

struct FetchRequest {
    uint32_t nodeHandle = 0;
    int32_t tmMode = 0;  // 1 node transform, 2 object transform after space warps, else object transform
    const uint32_t* sourceHandles = nullptr;
    int32_t sourceCount = 0;
    const uint64_t* animHandles = nullptr;
    int32_t animCount = 0;
    bool useG6 = false;
};

// One entry per item (12 for the transforms, 4 and 6 for the vectors); the first three may be null.
struct FetchArrays {
    float* worldF32 = nullptr;
    double* worldF64 = nullptr;
    float* localF32 = nullptr;
    uint32_t* itemSource = nullptr;
    uint64_t* itemAnim = nullptr;
    int32_t* itemNumber = nullptr;
    float* itemVec4 = nullptr;
    float* itemVec6 = nullptr;
    int32_t* itemExtra256 = nullptr;
    int32_t* itemExtra144 = nullptr;
    int32_t* itemFlags = nullptr;
};

// The item count, or a negative result; always ends the prepared set.
int32_t fetchItems(const FetchRequest& request, const FetchArrays& arrays);

}  // namespace forest_bridge
