#pragma once
// The material record tables as the trace kernels read them: four flat tables of 16-byte
// elements (slots, layers, programs then ops, params) packed from a scene's records.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/texture_formats.h"
#include "scene/material_records.h"

struct RecordTableBytes {
    std::array<std::vector<std::uint8_t>, 4> tables;  // slots, layers, ops, params
};

// Table 0: one 64-byte group per slot (bytes 28-31 zero), at least one zero slot. Table 1:
// 128 bytes per layer (the 96 layer bytes, then zeros); layer 0's word 10 gains bit 31,
// and bit 30 with emission maps. Table 2: per program (program count + 2 x first op, its
// words 1 to 3), then 32 bytes per op (word 0, (byte 5 << 8) | byte 4, words 2 to 6, 0);
// one zero element when both are empty. Table 3: the params, or one zero element.
RecordTableBytes packRecordTables(const material_records::Container& container, bool emissionMaps);

// The cache request a material-record bitmap is registered with.
texsvc::EncodeRequest bitmapRequest(const material_records::Bitmap& bitmap);

// The bitmap's path: joined to the scene folder unless it has a drive root ("X:\", "X:/"),
// a UNC root or a POSIX root.
std::filesystem::path recordBitmapPath(const std::filesystem::path& folder, const std::string& utf8);
