#pragma once
// The arguments both peer-bench scene writers take (bench/cornell_scene, bench/interior_scene):
// <folder> <width> <height> <samples> <cycles max bounces>. The folder is made when missing.

#include <filesystem>
#include <stdexcept>
#include <string>

struct PeerSceneArgs {
    std::filesystem::path folder;
    int width = 0, height = 0, samples = 0, bounces = 0;
};

// argv[1..5]; throws with one sentence when a value is out of range.
inline PeerSceneArgs parsePeerSceneArgs(char** argv) {
    PeerSceneArgs a;
    a.folder = argv[1];
    a.width = std::stoi(argv[2]);
    a.height = std::stoi(argv[3]);
    a.samples = std::stoi(argv[4]);
    a.bounces = std::stoi(argv[5]);
    if (a.width < 1 || a.height < 1 || a.samples < 1 || a.bounces < 0) throw std::runtime_error("bad size, samples or bounces");
    std::filesystem::create_directories(a.folder);
    return a;
}
