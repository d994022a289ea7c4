// Batched affine transforms of instance groups: every group's chain left * outer * inner * right
// is formed once, then applied to each of the group's input matrices, with every matrix checked
// for finite, bounded elements and the group's outer matrix checked for invertibility.
// No state, no allocation: all working data lives on the stack of the call.

#define K4_HOST_AFFINE_BUILD 1
#include "host/affine/k4_host_affine.h"

#include <cmath>
#include <cstddef>
#include <cstring>

static_assert(sizeof(k4_affine_group) == 200);
static_assert(offsetof(k4_affine_group, outer) == 0);
static_assert(offsetof(k4_affine_group, inner) == 96);
static_assert(offsetof(k4_affine_group, first) == 192);
static_assert(offsetof(k4_affine_group, count) == 196);

namespace {

constexpr int kElements = 12;
constexpr double kElementBound = 1e8;
constexpr double kScaleFloor = 1e-8;
constexpr double kPivotFloor = 1e-10;
constexpr uint32_t kMaxGroups = 4096;
constexpr uint32_t kMaxMatrices = 4096;

// Finite and at most 1e8 in absolute value (NaN fails both comparisons).
bool validMatrix(const double* m) noexcept {
    for (int i = 0; i < kElements; ++i) {
        if (!(m[i] >= -kElementBound && m[i] <= kElementBound)) return false;
    }
    return true;
}

// out = x * y (y applied first). Each element is summed from 0.0 over k = 0, 1, 2; the
// translation column adds x's own translation last. out may not alias x or y.
void multiply(const double* x, const double* y, double* out) noexcept {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += x[4 * r + k] * y[4 * k + c];
            if (c == 3) sum += x[4 * r + 3];
            out[4 * r + c] = sum;
        }
    }
}

// Computes the inverse in full (Gauss-Jordan on the linear part scaled by its largest element)
// and accepts the matrix when that inverse is itself a valid matrix.
bool invertible(const double* m) noexcept {
    double scale = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double a = std::fabs(m[4 * r + c]);
            if (a > scale) scale = a;
        }
    }
    if (scale < kScaleFloor) return false;

    double w[3][6];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            w[r][c] = m[4 * r + c] / scale;
            w[r][3 + c] = r == c ? 1.0 : 0.0;
        }
    }
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        double best = std::fabs(w[c][c]);
        for (int r = c + 1; r < 3; ++r) {
            double a = std::fabs(w[r][c]);
            if (a > best) {
                best = a;
                pivot = r;
            }
        }
        if (best < kPivotFloor) return false;
        if (pivot != c) {
            for (int j = 0; j < 6; ++j) {
                double t = w[c][j];
                w[c][j] = w[pivot][j];
                w[pivot][j] = t;
            }
        }
        double diagonal = w[c][c];
        for (int j = 0; j < 6; ++j) w[c][j] /= diagonal;
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            double factor = w[r][c];
            for (int j = 0; j < 6; ++j) w[r][j] -= factor * w[c][j];
        }
    }

    double inverse[kElements];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) inverse[4 * r + c] = w[r][3 + c] / scale;
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += inverse[4 * r + k] * m[4 * k + 3];
        inverse[4 * r + 3] = -sum;
    }
    return validMatrix(inverse);
}

}  // namespace

extern "C" K4_AFFINE_EXPORT int32_t k4_affine_abi(void) noexcept { return 1; }

extern "C" K4_AFFINE_EXPORT int32_t k4_affine_eval(const double* left, const double* right,
                                                   const k4_affine_group* groups, uint32_t group_count,
                                                   const uint32_t* order, uint32_t order_count,
                                                   const double* inputs, uint32_t matrix_count, double* outputs,
                                                   uint32_t* failed_group) noexcept {
    if (!left || !right || !groups || !order || !inputs || !outputs || !failed_group) return K4_AFFINE_BAD_ARGUMENTS;
    if (group_count < 1 || group_count > kMaxGroups) return K4_AFFINE_BAD_ARGUMENTS;
    if (matrix_count < 1 || matrix_count > kMaxMatrices) return K4_AFFINE_BAD_ARGUMENTS;
    if (order_count > group_count) return K4_AFFINE_BAD_ARGUMENTS;
    if (!validMatrix(left) || !validMatrix(right)) return K4_AFFINE_BAD_ARGUMENTS;

    unsigned char seen[kMaxGroups];
    std::memset(seen, 0, sizeof seen);
    if (order_count == 0) return K4_AFFINE_OK;

    for (uint32_t i = 0; i < order_count; ++i) {
        uint32_t g = order[i];
        *failed_group = g;
        if (g >= group_count || seen[g]) return K4_AFFINE_BAD_ARGUMENTS;
        seen[g] = 1;

        const k4_affine_group& group = groups[g];
        uint32_t first = group.first;
        uint32_t count = group.count;
        if (count == 0 || first >= matrix_count || count > matrix_count - first) return K4_AFFINE_BAD_ARGUMENTS;
        if (!validMatrix(group.outer) || !validMatrix(group.inner)) return K4_AFFINE_INVALID_MATRIX;
        if (!invertible(group.outer)) return K4_AFFINE_NOT_INVERTIBLE;

        double p[kElements], q[kElements], chain[kElements];
        multiply(group.outer, group.inner, p);
        multiply(left, p, q);
        multiply(q, right, chain);

        for (uint32_t j = first; j < first + count; ++j) {
            const double* input = inputs + static_cast<std::size_t>(j) * kElements;
            if (!validMatrix(input)) return K4_AFFINE_INVALID_MATRIX;
            // Computed whole before it is stored, so outputs may be the inputs themselves.
            double result[kElements];
            multiply(chain, input, result);
            double* output = outputs + static_cast<std::size_t>(j) * kElements;
            std::memcpy(output, result, sizeof result);
            if (!validMatrix(result)) return K4_AFFINE_INVALID_OUTPUT;
        }
    }
    return K4_AFFINE_OK;
}
