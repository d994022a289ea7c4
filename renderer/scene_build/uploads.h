#pragma once
// How a scene piece goes to the GPU: staged with the build's next submission (under
// 256 MiB), or in pieces of at most 256 MiB with a submission each (one upload buffer per
// piece, or the build's one reusable piece), or, for a block of zeros, from the 64 MiB zero
// piece in a single submission.

#include <cstdint>
#include <vector>

struct ScenePieceCopy {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    bool submitAfter = false;  // the copy is submitted and waited for before the next one
};

struct ScenePiecePlan {
    enum class Path { Staged, OwnPieces, ReusedPiece, ZeroPiece } path = Path::Staged;
    std::vector<ScenePieceCopy> copies;
    unsigned copyThreads = 1;  // threads of the CPU copy of each reused piece
};

inline constexpr std::uint64_t kScenePieceBytes = 0x10000000;     // 256 MiB
inline constexpr std::uint64_t kSceneZeroPieceBytes = 0x4000000;  // 64 MiB

// `allZero` only matters with reuse on (the zero scan runs only then).
ScenePiecePlan planScenePiece(std::uint64_t bytes, bool reuse, bool allZero, unsigned hardwareThreads);
