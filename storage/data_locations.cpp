#include "storage/data_locations.h"

void setUpDataLocations(std::string_view, std::vector<std::filesystem::path>&) {
    // The storage folders arrive with the storage subsystem; nothing is set up yet.
}
