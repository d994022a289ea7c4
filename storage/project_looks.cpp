/*
 * Stores per-view overrides as JSON: an environment look with its sun location, and a separate
 * post block. Both kinds keep their settings under a "lighting" key read by the same function, and
 * each reader then copies just its own part of that block into fresh settings. The text functions
 * at the end wrap the same readers and writers.
 */
#include "storage/project_json.h"

namespace storage {

using namespace project_json;

ViewLook readViewLook(const Json& object) {
    const Json* lightingObject = find(object, "lighting");
    if (!lightingObject) fail("Invalid camera environment");
    const LightingSettings block = readLightingObject(*lightingObject);
    SunLocation sun;
    // Without a "sunLocation" key the default-constructed sun is used, whereas a missing
    // "lighting" is refused.
    if (const Json* location = find(object, "sunLocation")) readSunLocation(*location, sun);
    ViewLook look;
    lighting::copyEnvironment(block, look.lighting);
    look.sun = sun;
    return look;
}

Json writeViewLook(const ViewLook& look) {
    Json object = Json::object();
    object["lighting"] = writeLightingJson(look.lighting);
    object["sunLocation"] = writeSunLocation(look.sun);
    return object;
}

LightingSettings readViewPost(const Json& object) {
    const Json* lightingObject = find(object, "lighting");
    if (!lightingObject) fail("Invalid camera exposure / colour");
    const LightingSettings block = readLightingObject(*lightingObject);
    // Starts from default settings, so whatever copyLook does not transfer stays at its default
    // instead of coming from the file.
    LightingSettings post;
    lighting::copyLook(block, post);
    return post;
}

Json writeViewPost(const LightingSettings& post) {
    Json object = Json::object();
    object["lighting"] = writeLightingJson(post);
    return object;
}

// A missing key leaves the matching field of overrides as the caller passed it; nothing is reset.
void readViewOverrides(const Json& object, ViewOverrides& overrides) {
    const Json* member = find(object, "viewOverrides");
    if (!member) return;
    if (const Json* environment = find(*member, "environment")) overrides.environment = readViewLook(*environment);
    if (const Json* post = find(*member, "post")) overrides.post = readViewPost(*post);
}

// Adds no key at all when neither override is set, which the reader treats as nothing to change.
void writeViewOverrides(Json& object, const ViewOverrides& overrides) {
    if (!overrides.environment && !overrides.post) return;
    Json member = Json::object();
    if (overrides.environment) member["environment"] = writeViewLook(*overrides.environment);
    if (overrides.post) member["post"] = writeViewPost(*overrides.post);
    object["viewOverrides"] = std::move(member);
}

// Malformed text makes Json::parse throw before the reader runs.
ViewLook parseViewLookText(std::string_view text) { return readViewLook(Json::parse(text.begin(), text.end())); }
LightingSettings parseViewPostText(std::string_view text) { return readViewPost(Json::parse(text.begin(), text.end())); }
std::string viewLookToText(const ViewLook& look) { return writeViewLook(look).dump(); }
std::string viewPostToText(const LightingSettings& post) { return writeViewPost(post).dump(); }

}  // namespace storage
