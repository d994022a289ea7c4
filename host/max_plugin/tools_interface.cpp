// The tools interface host-side scripts call by id.
#include "tools_interface.h"

#include "browser_entries.h"
#include "class_lookup.h"
#include "plugin_tables.h"

#include <string>

namespace k4pentrax {

namespace {

int32_t integerResult(k4_value* result, int32_t value) {
    *result = k4_value{K4_VALUE_INT, value, nullptr};
    return K4_CALL_OK;
}

// An argument that is not a string, or has a null pointer, reads as an empty string instead of
// failing the call.
std::string text(const k4_value& value) { return value.type == K4_VALUE_STRING && value.text ? value.text : ""; }

int32_t callTools(int32_t functionId, const k4_value* args, int32_t argCount, k4_value* result) {
    static std::string category;  // the last browserCategory answer, overwritten by the next
    const int32_t needed = functionId == kIsCompatible ? 2 : functionId == kBrowserCategory ? 1 : 0;
    // The switch below sends each id without a case of its own to browserCategory, so this range
    // test must reject unknown ids first.
    if (functionId < kIsCompatible || functionId > kBrowserCategory) return K4_CALL_NO_SUCH_FUNCTION;
    // Runs before args is indexed; functions that need no arguments accept a null array, and
    // surplus arguments are ignored.
    if (argCount < needed || (needed > 0 && !args)) return K4_CALL_ARGUMENT_OUT_OF_RANGE;
    switch (functionId) {
        case kIsCompatible: return integerResult(result, isCompatible(text(args[0]), text(args[1])));
        case kVersion: *result = k4_value{K4_VALUE_STRING, 0, kVersionText}; return K4_CALL_OK;
        case kRegisterBrowserEntries:
            try {
                return integerResult(result, registerBrowserEntries());
            } catch (...) {
                // A failure still returns K4_CALL_OK, so the caller can recognise it only by the
                // value -1.
                return integerResult(result, -1);
            }
        default:
            // The result carries a bare pointer into this string, which is why it is static: a
            // local would be destroyed on return and leave the pointer dangling.
            category = browserCategory(text(args[0]));
            *result = k4_value{K4_VALUE_STRING, 0, category.c_str()};
            return K4_CALL_OK;
    }
}

}  // namespace

const k4_function_interface kTools{{kToolsInterface}, "K4PentraxRenderer", kCoreInterfaceFlag, callTools};

}  // namespace k4pentrax
