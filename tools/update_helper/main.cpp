// halcyte-update-helper, run from its copy in the data folder as `apply-update -Request <path>`:
// installs one update once the studio has ended (services/update/apply_helper.h).

#include "services/update/apply_helper.h"
#include "services/update/update_json.h"

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "-Request") != 0) {
        std::fprintf(stderr, "usage: apply-update -Request <request file>\n");
        return 2;
    }
    try {
        const std::string text = halcyte_update::readSmallFile(argv[2], 1048576);
        const halcyte_update::ApplyRequest request = halcyte_update::parseApplyRequest(text);
        const halcyte_update::LastApplyResult result =
            halcyte_update::runApplyHelper(request, halcyte_update::systemHelperClock());
        return result.ok ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "apply-update: %s\n", error.what());
        return 2;
    }
}
