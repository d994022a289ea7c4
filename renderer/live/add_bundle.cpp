/*
 * Turns a bundle folder into one AddBundle in passes that build on each other. The layer table
 * comes first, because its row count is matched against the material rows and composites. The
 * reflection and lobe map passes then amend the material rows in place, so they do nothing once
 * those rows were dropped. Errors in the layer table or the geometry leave as exceptions, whereas
 * the passes between them catch format errors, log them and fall back to plainer materials.
 */
#include "renderer/live/add_bundle.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

#include "app/process/log_stream.h"
#include "renderer/live/add_bundle_bytes.h"
#include "renderer/live/add_bundle_geometry.h"
#include "renderer/live/feature_switches.h"
#include "scene/material_records.h"

namespace {

using add_bundle_bytes::Cursor;
using add_bundle_bytes::magicIs;

// Lines of a text file: split at line feeds, one trailing carriage return removed, empty
// lines skipped. None when the file cannot be read.
std::optional<std::vector<std::string>> textLines(const std::filesystem::path& path) {
    // The views below point into these bytes, so the buffer has to outlive the loop.
    const auto bytes = add_bundle_bytes::readWhole(path);
    if (!bytes) return std::nullopt;
    std::vector<std::string> lines;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

// Keeps empty fields, so "a\t\tb" gives three and a trailing tab adds an empty last one; the
// column counts checked by the callers depend on that.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

// Decimal prefixes in the 32-bit ranges; the conversion's own error for a field without a
// number, std::out_of_range outside the range.
std::uint32_t unsignedField(const std::string& field) {
    // Parsed in 64 bits so that a value beyond 32 bits is refused instead of wrapped: "-1" throws
    // here and does not become 4294967295.
    const long long v = std::stoll(field);
    if (v < 0 || v > 0xFFFFFFFFll) throw std::out_of_range("stoul");
    return static_cast<std::uint32_t>(v);
}
std::int32_t signedField(const std::string& field) {
    const long long v = std::stoll(field);
    if (v < INT32_MIN || v > INT32_MAX) throw std::out_of_range("stoi");
    return static_cast<std::int32_t>(v);
}
float floatField(const std::string& field) { return std::stof(field); }

std::string head120(const std::string& line) { return line.substr(0, 120); }

void logIgnored(const char* tag, const std::string& line) {
    log_stream::writeLine(std::string(tag) + " line ignored: " + log_stream::escapeValue(head120(line)));
}

// Leaves out untouched unless both characters are hex digits of either case; 'a' and '3' give 10
// << 4 | 3 = 163.
bool hexByte(char hi, char lo, std::uint8_t& out) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int a = nibble(hi), b = nibble(lo);
    if (a < 0 || b < 0) return false;
    out = static_cast<std::uint8_t>(a << 4 | b);
    return true;
}

}  // namespace

const AddBundleSwitches& addBundleSwitches() {
    // The same readings as every other user of these switches.
    static const AddBundleSwitches switches{liveAddTexturesEnabled(), liveAddMapsEnabled(), liveLobeMapsEnabled()};
    return switches;
}

// A missing table means no new materials. A bad line throws and fails the bundle, as the other
// files address layers by row position and skipping one would shift them.
std::vector<AddLayerRow> readAddLayers(const std::filesystem::path& folder) {
    std::vector<AddLayerRow> rows;
    const auto lines = textLines(folder / "add-layers.tsv");
    if (!lines) return rows;
    for (const std::string& line : *lines) {
        const std::vector<std::string> f = fields(line);
        if (f.size() != 8) throw std::runtime_error("Add bundle: invalid add-layers.tsv line");
        AddLayerRow row;
        const std::uint32_t layer = unsignedField(f[0]);
        const std::int32_t kind = signedField(f[1]);
        row.red = floatField(f[2]);
        row.green = floatField(f[3]);
        row.blue = floatField(f[4]);
        const float roughness = floatField(f[5]), ior = floatField(f[6]);
        auto unit = [](float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; };
        // Colours outside 0..1 are refused, while a finite roughness or ior is clamped below:
        // roughness 0 becomes 0.04 and ior 0.5 becomes 1. The clamp would let NaN through, hence
        // isfinite first.
        if (layer < 65280 || layer > 65535 || kind < 0 || kind > 2 || !unit(row.red) || !unit(row.green) ||
            !unit(row.blue) || !std::isfinite(roughness) || !std::isfinite(ior) || f[7].empty() || f[7].size() > 1024)
            throw std::runtime_error("Add bundle: invalid material in add-layers.tsv");
        row.layer = layer;
        row.kind = static_cast<std::uint8_t>(kind);
        row.roughness = std::clamp(roughness, 0.04f, 1.0f);
        row.ior = std::clamp(ior, 1.0f, 10.0f);
        row.name = f[7];
        rows.push_back(std::move(row));
    }
    return rows;
}

// Returns one row per layer or nothing at all, so row i can be matched with layer row i. Either
// file may be absent, and the rows then carry what the other supplies.
std::vector<AddMaterialRow> readAddMaterialRows(const std::filesystem::path& folder, std::size_t layerRows,
                                                const AddBundleSwitches& switches) {
    const std::filesystem::path recordsPath = folder / "add-records.bin", rowsPath = folder / "add-material-rows.bin";
    const bool hasRecords = add_bundle_bytes::isPlainFile(recordsPath);
    const bool hasRows = add_bundle_bytes::isPlainFile(rowsPath);
    if (layerRows == 0 || !switches.textures || (!hasRecords && !hasRows)) return {};
    std::vector<AddMaterialRow> rows(layerRows);
    try {
        if (hasRecords) {
            auto container = std::make_shared<material_records::Container>(
                material_records::parse(readMaterialRecordsFile(recordsPath), -1, 0, false));
            // One entry more than the layers is required because row i takes record i + 1 and
            // entry 0 is left unassigned: 3 layers need 4 entries and use 1 to 3.
            if (container->layers.size() != layerRows + 1 || container->rfb1Count != 0)
                throw std::runtime_error("add-records.bin does not match add-layers.tsv");
            for (std::size_t i = 0; i < layerRows; ++i) {
                rows[i].records = container;
                rows[i].record = static_cast<std::uint32_t>(i + 1);
            }
        }
        if (hasRows) {
            const auto bytes = add_bundle_bytes::readWhole(rowsPath);
            if (!bytes) throw std::runtime_error("add-material-rows.bin cannot be opened");
            Cursor in(*bytes, "Add bundle: truncated ");
            const std::uint32_t magic = in.u32("material rows header"), count = in.u32("material rows header");
            const std::uint32_t bsdfWords = in.u32("material rows header"), reserved = in.u32("material rows header");
            // The cap on bsdfWords is checked before the buffer is sized from it. Each row then
            // takes 28 + bsdfWords + 4 words, so 68 BSDF words make 100 words or 400 bytes per
            // layer.
            if (!magicIs(magic, "PADM") || count != layerRows || bsdfWords > 4096 || reserved != 0)
                throw std::runtime_error("add-material-rows.bin does not match add-layers.tsv");
            std::vector<std::uint32_t> bsdf(bsdfWords);
            for (AddMaterialRow& row : rows) {
                in.words(row.materialRow.data(), 28, "material row");
                in.words(bsdf.data(), bsdfWords, "BSDF record");
                in.words(row.surface.data(), 4, "surface metadata");
                // The words are stored as raw bits and only viewed as floats for this test. The
                // surface words are left out of it, so they may hold any bit pattern.
                auto finite = [](std::uint32_t w) { return std::isfinite(std::bit_cast<float>(w)); };
                if (!std::all_of(row.materialRow.begin(), row.materialRow.end(), finite) ||
                    !std::all_of(bsdf.begin(), bsdf.end(), finite))
                    throw std::runtime_error("add-material-rows.bin holds a value that is not finite");
                // With a first word of 0 the row gets no BSDF record; its vector stays empty, and
                // readAddLobeMaps then passes over it because of the size.
                if (!bsdf.empty() && bsdf[0] != 0) row.bsdf = bsdf;
                row.hasMaterialRow = true;
            }
            if (!in.atEnd()) throw std::runtime_error("add-material-rows.bin: unexpected payload");
        }
    } catch (const std::exception& e) {
        log_stream::writeLine("LIVE ADD TEXTURES ignored (" + log_stream::escapeValue(e.what()) +
                              "): the new materials show their constant colour");
        return {};
    }
    return rows;
}

// Needs the layer rows but not the material rows, so composites can still load after
// add-material-rows.bin was refused.
void readAddComposites(const std::filesystem::path& folder, AddBundle& b, const AddBundleSwitches& switches) {
    if (b.layerRows.empty() || !switches.maps || !switches.textures) return;
    const auto bytes = add_bundle_bytes::readWhole(folder / "add-composite.bin");
    if (!bytes) return;
    try {
        Cursor in(*bytes, "Add bundle: truncated ");
        const std::uint32_t magic = in.u32("composite header"), layerCount = in.u32("composite header");
        const std::uint32_t rowCount = in.u32("composite header"), maskCount = in.u32("composite header");
        if (!magicIs(magic, "PADC") || layerCount != b.layerRows.size() || rowCount > 65536 || maskCount > 4096)
            throw std::runtime_error("add-composite.bin does not match add-layers.tsv");
        b.compositeOffsets.resize(layerCount);
        in.words(b.compositeOffsets.data(), layerCount, "composite offsets");
        b.compositeRows.resize(std::size_t(rowCount) * 4);
        in.words(b.compositeRows.data(), std::uint64_t(rowCount) * 4, "composite rows");
        for (std::uint32_t m = 0; m < maskCount; ++m) {
            const std::uint32_t length = in.u32("mask path");
            if (length > 32768) throw std::runtime_error("add-composite.bin: mask path too long");
            const std::uint8_t* p = in.take(length, "mask path");
            // Going through u8string makes path read the bytes as UTF-8 on every platform; a plain
            // char string would use the native narrow encoding.
            b.maskPaths.emplace_back(std::u8string(reinterpret_cast<const char8_t*>(p), length));
        }
        if (!in.atEnd()) throw std::runtime_error("add-composite.bin: unexpected payload");
        for (std::uint32_t offset : b.compositeOffsets)
            if (offset > rowCount) throw std::runtime_error("add-composite.bin: record out of range");
    } catch (const std::exception& e) {
        log_stream::writeLine("LIVE ADD COMPOSITES ignored (" + log_stream::escapeValue(e.what()) +
                              "): the new composites show their base entry");
        // The vectors may be partly filled when the error strikes, so all three are emptied, as if
        // the file were absent.
        b.compositeOffsets.clear();
        b.compositeRows.clear();
        b.maskPaths.clear();
    }
}

// A bad line is skipped and the others still count; if two valid lines name the same row, the
// later one wins. The textures switch needs no test, since readAddMaterialRows returns no rows
// with it off.
void readAddReflections(const std::filesystem::path& folder, std::vector<AddMaterialRow>& rows,
                        const AddBundleSwitches& switches) {
    if (rows.empty() || !switches.maps) return;
    const auto lines = textLines(folder / "add-reflection.tsv");
    if (!lines) return;
    for (const std::string& line : *lines) {
        const std::vector<std::string> f = fields(line);
        try {
            // Columns are row index, channel, mode, flag, six floats, key and path. The key length
            // is tested here because the hex loop below indexes 64 characters without a check.
            if (f.size() != 12 || f[10].size() != 64) throw std::invalid_argument("fields");
            const std::uint32_t index = unsignedField(f[0]);
            const std::int32_t channel = signedField(f[1]), mode = signedField(f[2]), flag = signedField(f[3]);
            std::array<float, 6> ab;
            for (int k = 0; k < 6; ++k) {
                ab[k] = floatField(f[4 + k]);
                if (!std::isfinite(ab[k])) throw std::invalid_argument("value");
            }
            std::array<std::uint8_t, 32> key;
            for (int k = 0; k < 32; ++k)
                if (!hexByte(f[10][2 * k], f[10][2 * k + 1], key[k])) throw std::invalid_argument("key");
            if (index >= rows.size() || channel < 5 || channel > 8 || (mode != 0 && mode != 2))
                throw std::invalid_argument("range");
            AddMaterialRow& row = rows[index];
            row.reflectionChannels = {4, static_cast<std::uint8_t>(channel)};
            row.reflectionMode = mode == 2 ? 2 : 0;
            row.reflectionFlag = flag != 0 ? 1 : 0;
            row.reflectionA = {ab[0], ab[1], ab[2]};
            row.reflectionB = {ab[3], ab[4], ab[5]};
            row.reflectionKey = key;
            row.reflectionPath = std::filesystem::path(std::u8string(f[11].begin(), f[11].end()));
            row.hasReflection = true;
        } catch (const std::exception&) {
            logIgnored("LIVE ADD REFLECTION", line);
        }
    }
}

// Resolves the map numbers inside the BSDF records to file paths. The rows are visited even when a
// switch is off or the file is missing: the table is then empty, and a row that asks for a map
// loses its lobe map flag.
void readAddLobeMaps(const std::filesystem::path& folder, std::vector<AddMaterialRow>& rows,
                     const AddBundleSwitches& switches) {
    if (rows.empty()) return;
    std::map<std::uint32_t, std::string> paths;
    if (switches.lobeMaps && switches.maps) {
        if (const auto lines = textLines(folder / "add-lobe-maps.tsv")) {
            for (const std::string& line : *lines) {
                const std::size_t tab = line.find('\t');
                try {
                    if (tab == std::string::npos) throw std::invalid_argument("tab");
                    const std::uint32_t index = unsignedField(line.substr(0, tab));
                    const std::string path = line.substr(tab + 1);
                    if (index < 1 || index > 4096 || path.empty()) throw std::invalid_argument("range");
                    paths[index] = path;
                } catch (const std::exception&) {
                    logIgnored("LIVE ADD LOBE MAPS", line);
                }
            }
        }
    }
    for (AddMaterialRow& row : rows) {
        // Bit 0x2000 of the first word marks a record with lobe maps, and words 64 to 66 hold its
        // three map numbers. The size test must come first because a row without a BSDF has an
        // empty vector.
        if (row.bsdf.size() < 68 || !(row.bsdf[0] & 0x2000u)) continue;
        std::array<std::filesystem::path, 3> resolved;
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            // A map number is stored as a negative float: -3.0 gives k = 3 and looks up index 3,
            // and 0 means that the slot has no map. A positive value, or a number absent from the
            // table, fails the row.
            const float v = std::bit_cast<float>(row.bsdf[64 + i]);
            if (v == 0.0f) continue;
            const double k = std::nearbyint(-static_cast<double>(v));
            // The bound is tested before the cast, as converting a double too large for 32 bits is
            // undefined. A value such as -0.3 rounds to 0, which the table never holds.
            const auto found = v < 0.0f && k <= 4096.0 ? paths.find(static_cast<std::uint32_t>(k)) : paths.end();
            if (found == paths.end()) ok = false;
            else resolved[i] = std::filesystem::path(std::u8string(found->second.begin(), found->second.end()));
        }
        if (ok) {
            row.lobeMapPaths = resolved;
        } else {
            // All or nothing: one unresolved slot removes the flag, the three numbers and any path
            // already found, so that they stay consistent.
            row.bsdf[0] &= ~0x2000u;
            row.bsdf[64] = row.bsdf[65] = row.bsdf[66] = 0;
            row.lobeMapPaths = {};
        }
    }
}

AddBundle readAddBundle(const std::filesystem::path& folder, bool octahedralNormals, const AddBundleSwitches& switches) {
    AddBundle b;
    b.layerRows = readAddLayers(folder);
    b.materialRows = readAddMaterialRows(folder, b.layerRows.size(), switches);
    readAddComposites(folder, b, switches);
    readAddReflections(folder, b.materialRows, switches);
    readAddLobeMaps(folder, b.materialRows, switches);
    readAddGeometry(folder, octahedralNormals, b);
    return b;
}

AddBundle readAddBundle(const std::filesystem::path& folder, bool octahedralNormals) {
    return readAddBundle(folder, octahedralNormals, addBundleSwitches());
}
