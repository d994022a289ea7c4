/* The host libraries' headers as a C host script's native helper sees them: they compile as C,
 * and the group record has the same layout as in C++. */

#include "host/affine/k4_host_affine.h"
#include "host/forest_bridge/halcyte_forest_api.h"
#include "host/max_host/host_calls.h"
#include "host/max_plugin/k4pentrax.h"

#include <stddef.h>

_Static_assert(sizeof(k4_affine_group) == 200, "k4_affine_group is 200 bytes");
_Static_assert(offsetof(k4_affine_group, inner) == 96, "inner at byte 96");
_Static_assert(offsetof(k4_affine_group, first) == 192, "first at byte 192");
_Static_assert(offsetof(k4_affine_group, count) == 196, "count at byte 196");
_Static_assert(sizeof(host_matrix3) == 48, "a host transform is four rows of three floats");
