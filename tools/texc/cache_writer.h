#pragma once
// The writer that carries one compression run: the texture arrays of the cache being
// written, the hash lists for the hash index, the analysis CSV and the report blocks; the
// array plan; appending a layer's chains; and finishing the cache (tables, the one rename,
// the hash index and the JSON run report on standard output).

#include "tools/texc/layer_result.h"
#include "tools/texc/session_sources.h"
#include "tools/texc/texc_files.h"
#include "tools/texc/texc_options.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PendingOutput;

namespace texc {

class CacheWriter {
public:
    // Opens the analysis CSV when --report names a file (silently none when it cannot) and
    // writes its header row. The CSV replaces its target only when the run succeeds.
    explicit CacheWriter(const Options& options);
    ~CacheWriter();
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    Options options;
    std::vector<CacheArray> arrays;
    std::vector<std::uint32_t> surfaceFormats;
    std::vector<std::uint64_t> albedoHashes, surfaceHashes;
    std::vector<std::uint32_t> surfaceFlags;
    std::string reportText;
    bool albedoPlanned = false, surfacePlanned = false;

    // True while the CSV is open and has not failed.
    bool csvGood() const;
    // Appends one row (its line end becomes CR LF).
    void csvRow(const std::string& row);
    // Puts the CSV in place (at the end of a successful run).
    void commitCsv();

private:
    std::unique_ptr<PendingOutput> csvPending_;
    std::ofstream csv_;
};

// Appends the entries of the run's arrays (albedo unless --skip-albedo; the surface arrays
// of the surface formats when a surface source is given). `materials` gives the size and
// the albedo source fields, `surface` those of the surface arrays. Throws "Nothing to compress".
void buildArrayPlan(CacheWriter& writer, const MaterialsSource& materials, const SurfaceSource* surface,
                    std::uint32_t layerCount);
// The surface arrays: every entry after the albedo one, or all of them without albedo.
std::vector<CacheArray*> surfaceArrays(CacheWriter& writer);

// (arrays x (layers + 4) x 24 + 32) rounded up to a multiple of 4096: room for the header,
// the entries and the layer tables, with the data on a page boundary.
std::uint64_t dataStartFor(std::uint32_t arrays, std::uint32_t layers);

// Writes chain i of the result to array i at the running offset (each chain padded to a
// multiple of 16) and records it.
void appendLayerChains(OutputFile& out, std::uint64_t& offset, const std::vector<CacheArray*>& arrays,
                       const LayerResult& result);

struct FinishArgs {
    std::uint64_t dataStart = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t faceCrc = 0;
    std::uint32_t layers = 0;
    std::uint32_t size = 0;
    std::chrono::steady_clock::time_point start;
    std::uint32_t reusedLayers = 0;
};

// Stores the face CRC and table offsets, writes header, entries and tables, replaces the
// output by the partial file ("Write failed" when the file failed), replaces or removes the
// hash index, and prints the run report to standard output.
void finishCache(CacheWriter& writer, PartialOutput& out, const FinishArgs& args);

// The name a report gives a format: BC1, BC3, BC4, BC5 or mixed.
const char* formatName(std::uint32_t format);
// Sum over the mip levels of side^2 x 4.
std::uint64_t rgba8BytesWithMips(std::uint32_t size);

}  // namespace texc
