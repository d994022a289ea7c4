#pragma once
// A material created in the studio (from a preset, a duplicate or a material file)
// and its JSON object, as project files and material files store it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/records/vector3.h"

namespace material_lister {

enum class ViewerMaterialKind : std::uint8_t { Dielectric = 0, Metal = 1, Glass = 2 };

struct ViewerMaterial {
    std::string name;    // 1..128 characters
    std::string origin;  // "preset:…", "file:…", "duplicate", "library:…" or empty; at most 1024
    std::string parent;  // a scene material it builds on, at most 1024; empty for none
    std::uint8_t kind = static_cast<std::uint8_t>(ViewerMaterialKind::Dielectric);
    Vec3f color{0.5f, 0.5f, 0.5f};  // linear RGB, each 0..1
    float roughness = 0.5f;         // 0.04..1
    float ior = 1.5f;               // 1..10

    friend bool operator==(const ViewerMaterial&, const ViewerMaterial&) = default;
};

bool isValidViewerMaterial(const ViewerMaterial& material);

// An optional number member: `fallback` when absent; "Halcyte Material field must be a
// number" when not a number; "Halcyte Material value out of range" outside lo..hi.
double readMaterialNumber(const nlohmann::json& object, const char* key, double fallback, double lo, double hi);

// A float as the number material files write: its shortest decimal, so that 0.04f is written
// 0.04 (not 0.0399999991) and a value at the edge of its range reads back inside it.
double materialFileNumber(float value);
// An optional colour member taken as it stands: `fallback` when absent, else exactly three
// numbers in 0..1 ("Halcyte Material colour needs three values" / "… outside 0..1").
Vec3f readMaterialColor(const nlohmann::json& object, const char* key, Vec3f fallback);

// Reads one "HalcyteMaterial" object; faults throw std::runtime_error with their sentence.
ViewerMaterial readViewerMaterialJson(const nlohmann::json& object);
// Writes the object; a record that is not valid throws "Invalid Halcyte Material".
nlohmann::json writeViewerMaterialJson(const ViewerMaterial& material);

}  // namespace material_lister
