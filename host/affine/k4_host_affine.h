#ifndef K4_HOST_AFFINE_H
#define K4_HOST_AFFINE_H
/* Batched affine transforms of instance groups, for host-side scripts that load this module by
 * path. An affine matrix is 12 doubles, row-major, three rows of four: columns 0-2 are the linear
 * part, column 3 the translation. Each output is left * outer * inner * right * input.
 * Usable from C and C++. */

#include <stdint.h>

#if defined(K4_HOST_AFFINE_BUILD)
#define K4_AFFINE_EXPORT __attribute__((visibility("default")))
#else
#define K4_AFFINE_EXPORT
#endif

#ifdef __cplusplus
#define K4_AFFINE_NOTHROW noexcept
#else
#define K4_AFFINE_NOTHROW
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct k4_affine_group {
    double outer[12];   /* applied after inner; must be invertible */
    double inner[12];   /* applied after right and before outer */
    uint32_t first;     /* index of the group's first matrix in the input and output arrays */
    uint32_t count;     /* number of consecutive matrices of the group */
} k4_affine_group;

/* Result codes of k4_affine_eval. */
enum {
    K4_AFFINE_OK = 0,
    K4_AFFINE_BAD_ARGUMENTS = 1,
    K4_AFFINE_INVALID_MATRIX = 2,
    K4_AFFINE_NOT_INVERTIBLE = 3,
    K4_AFFINE_INVALID_OUTPUT = 4
};

/* The version of this interface: 1. */
K4_AFFINE_EXPORT int32_t k4_affine_abi(void) K4_AFFINE_NOTHROW;

/* Evaluates the groups listed in order, in that order; see the result codes above. The u32
 * behind failed_group receives the index of the group being evaluated (untouched when the
 * arguments are refused up front or order_count is 0). Outputs may alias inputs. */
K4_AFFINE_EXPORT int32_t k4_affine_eval(const double* left, const double* right, const k4_affine_group* groups,
                                        uint32_t group_count, const uint32_t* order, uint32_t order_count,
                                        const double* inputs, uint32_t matrix_count, double* outputs,
                                        uint32_t* failed_group) K4_AFFINE_NOTHROW;

#ifdef __cplusplus
}
#endif

#endif
