// vrscene_room_reference ROOM.json FOLDER: writes the reference scene folder of a room
// description and prints the project's path.

#include <cstdio>
#include <exception>

#include "support/vrscene_room.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vrscene_room_reference ROOM.json FOLDER\n");
        return 2;
    }
    try {
        std::printf("%s\n", vrscene_room::writeReference(argv[1], argv[2]).string().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vrscene_room_reference: %s\n", e.what());
        return 1;
    }
    return 0;
}
