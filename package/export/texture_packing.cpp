/*
 * Gathers the encoded texture files for the bitmaps that a scene's layers reach and adds them to
 * the package's items. packSceneTextures takes the file from the first cache folder that holds the
 * bitmap's key; encodeNow is the fallback and rebuilds it from the source image. A texture that
 * cannot be obtained is counted as missing and the others go on.
 */
#include "package/export/texture_packing.h"

#include "app/process/log_stream.h"
#include "image/texture_cache_file.h"
#include "image/texture_cache_key.h"
#include "image/texture_encode.h"
#include "image/texture_source.h"
#include "package/export/referenced_bitmaps.h"
#include "scene/material_records.h"
#include "storage/cache_root.h"
#include "storage/texture_cache_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Encodes the bitmap into `folder`; the written file, or empty with the reason set.
fs::path encodeNow(const material_records::Bitmap& bitmap, const std::string& key, const fs::path& sceneFolder,
                   const fs::path& folder, std::string& reason) {
    // Rebuilds the request from the recorded settings, so that its key can be computed again and
    // compared with the recorded one.
    texsvc::EncodeRequest request;
    request.sourceDigest = bitmap.sourceDigest;
    request.use = bitmap.use;
    request.format = bitmap.format;
    request.transfer = bitmap.transfer;
    request.channel = bitmap.channel;
    request.gamma = bitmap.exponent;
    request.maxSize = bitmap.maxEdge;
    const std::string serviceKey = texsvc::cacheKeyHex(request, texsvc::encoderId());
    // The file is stored under its key. If the encoder or the settings now lead to a different
    // key, writing under the old one would file the wrong content there.
    if (serviceKey != key) {
        reason = "HMR1 key differs from the service's key (" + serviceKey + ")";
        return {};
    }
    if (folder.empty()) {
        reason = "no texture cache folder";
        return {};
    }
    fs::path source = fs::path(bitmap.name);
    // A relative name is resolved against the scene folder, not the working directory:
    // "maps/wood.png" becomes sceneFolder/maps/wood.png.
    if (!source.empty() && source.is_relative()) source = sceneFolder / source;
    std::ifstream in(source, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Catches a missing file as well as an empty one, since a stream that failed to open yields no
    // bytes.
    if (bytes.empty()) {
        reason = "source unreadable";
        return {};
    }
    // An image edited after the preparation must not be encoded under a key that was made for the
    // earlier bytes.
    if (texsvc::sha256(bytes.data(), bytes.size()) != bitmap.sourceDigest) {
        reason = "source changed since the preparation";
        return {};
    }
    texsvc::SourceImage image;
    if (!texsvc::decodeImageFile(source, bytes, image, reason, bitmap.use == texsvc::kUseHdr)) return {};
    texsvc::MipSet encoded;
    if (!texsvc::encodeTexture(image, request, encoded, reason)) return {};
    const fs::path target = texsvc::cacheFilePath(folder, key);
    if (!texsvc::writeCacheFile(target, encoded, reason)) return {};
    return target;
}

}  // namespace

std::vector<fs::path> textureCandidateFolders(const fs::path& sceneFolder) {
    // Order is priority: the scene's own cache comes first, so its file wins when several folders
    // hold the same key.
    std::vector<fs::path> folders = {sceneFolder / "texture-cache", textureCacheFolder()};
    const fs::path root = storage::cacheRootPath();
    // An empty path stands for "no cache root" and is skipped by the search; joining it to the
    // name would give a folder relative to the working directory.
    folders.push_back(root.empty() ? fs::path() : root / "texture-cache");
    return folders;
}

void packSceneTextures(const fs::path& sceneFolder, const std::vector<fs::path>& folders, const fs::path& encodeFolder,
                       std::vector<PackageItem>& items) {
    try {
        const std::vector<std::uint8_t> bytes = readMaterialRecordsFile(sceneFolder / "material-records.bin");
        const material_records::Container records = material_records::parse(bytes, -1, 0, false);
        std::size_t packed = 0, encoded = 0, missing = 0;
        for (std::uint32_t index : referencedBitmaps(records)) {
            // referencedBitmaps lists these leading bitmaps, but they get no cache file here and
            // count as neither packed nor missing.
            if (index < records.rfb1Count) continue;
            const material_records::Bitmap& bitmap = records.bitmaps[index];
            if (std::all_of(bitmap.cacheKey.begin(), bitmap.cacheKey.end(), [](std::uint8_t b) { return b == 0; })) {
                ++missing;
                continue;
            }
            const std::string key = bitmapCacheKey(bitmap);
            // The first two digits of the key name the subfolder, so a key starting "ab12" goes
            // into "scene/texture-cache/ab/".
            const std::string archivePath = "scene/texture-cache/" + key.substr(0, 2) + "/" + key + ".hbc";
            fs::path found;
            for (const fs::path& folder : folders) {
                std::error_code error;
                if (folder.empty()) continue;
                const fs::path file = texsvc::cacheFilePath(folder, key);
                if (fs::is_regular_file(file, error)) {
                    found = file;
                    break;
                }
            }
            std::string reason;
            if (found.empty()) {
                found = encodeNow(bitmap, key, sceneFolder, encodeFolder, reason);
                if (!found.empty()) ++encoded;
            }
            if (found.empty()) {
                ++missing;
                log_stream::writeLine("EXPORT texture not packed (HBC1 " + key + ": " + log_stream::escapeValue(reason) +
                                      "): " + log_stream::escapeValue(bitmap.name));
                continue;
            }
            items.push_back({found, archivePath, "scene"});
            ++packed;
        }
        // The packed count includes those encoded now: 10 packed with 3 encoded means that 7 came
        // from the caches.
        log_stream::writeLine("EXPORT material records: " + std::to_string(packed) + " HBC1 textures packed (" +
                              std::to_string(encoded) + " encoded now), " + std::to_string(missing) + " missing");
    } catch (const std::exception& error) {
        log_stream::writeLine(std::string("EXPORT material records not packed: ") + log_stream::escapeValue(error.what()));
    }
}
