#ifndef HALCYTE_FOREST_API_H
#define HALCYTE_FOREST_API_H
/* The render items of Forest Pack objects as flat caller-owned arrays, for host-side scripts
 * that load HalcyteForestApi by path inside the modelling host. Every function returns its
 * result as an int32 code (negative on failure) unless said otherwise; none lets an exception
 * out. The state between prepare and fetch is process-wide: calls must not overlap. */

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(HALCYTE_FOREST_API_BUILD)
#define HFP_EXPORT __attribute__((visibility("default")))
#else
#define HFP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

HFP_EXPORT int32_t hfp_abi(void);
HFP_EXPORT int32_t hfp_header_api(void);
HFP_EXPORT int32_t hfp_item_size(void);
HFP_EXPORT int32_t hfp_max_release(void);

/* Finds Forest Pack, reports its module version (four parts) and path, its integer report and,
 * when want_info is non-zero, the third value of its information record. */
HFP_EXPORT int32_t hfp_forest_setup(int32_t want_info, int32_t* version, int32_t* api_out, int32_t* info_out,
                                    char16_t* path, int32_t path_cap);
/* Takes the render items of the Forest node with this handle; count_out receives their count. */
HFP_EXPORT int32_t hfp_forest_prepare(uint32_t node_handle, int32_t* count_out);
/* Converts the prepared items into the arrays (each sized for the prepared count) and releases
 * them: the item count, or a negative code that hfp_last_error explains. */
HFP_EXPORT int32_t hfp_forest_fetch(uint32_t node_handle, int32_t tm_mode, const uint32_t* source_handles,
                                    int32_t source_count, const uint64_t* anim_handles, int32_t anim_count,
                                    float* world_f32, double* world_f64, int32_t use_g6, float* local_f32,
                                    uint32_t* item_source, uint64_t* item_anim, int32_t* item_number,
                                    float* item_vec4, float* item_vec6, int32_t* item_extra256,
                                    int32_t* item_extra144, int32_t* item_flags);
/* The prepared item pointer, and a copy of the first len bytes of the items. */
HFP_EXPORT int32_t hfp_forest_peek(void* dst, int32_t len, void** items_out);
HFP_EXPORT void hfp_forest_release(void);
/* Writes stage, item, detail and stride of the last fetch to out[0..3]; returns stride. */
HFP_EXPORT int32_t hfp_last_error(int32_t* out);
/* Rounds count doubles in place to six significant digits. */
HFP_EXPORT void hfp_g6(double* values, int64_t count);
/* The indices 0 to count - 1 in the unique order of (key, translation, linear part, index). */
HFP_EXPORT int32_t hfp_sort_items(const int32_t* keys, const double* matrices, int64_t count, int64_t* order_out);
/* Counts and samples of Forest Pack's item table (seven values). */
HFP_EXPORT int32_t hfp_forest_raw_probe(int32_t* raw_out);
/* Counts of a RailClone node's segment list (eight values). */
HFP_EXPORT int32_t hfp_rc_probe(uint32_t node_handle, int32_t* rc_out);

#ifdef __cplusplus
}
#endif

#endif
