// The Live Link handshake: the versions this studio speaks, the host's name and feature
// words, and the answer that lists what the studio offers.
#include "live/link/session.h"

#include "live/link/protocol.h"
#include "platform/os/utf8_text.h"

namespace {

// Longest host name kept, counted in UTF-16 units; a character outside the basic plane counts as
// two.
constexpr std::size_t kHostUnits = 64;

// The feature words of a version-3 answer, in their order; some only under a switch.
nlohmann::ordered_json featureWords(bool ingest) {
    // An array keeps the words in the order they are pushed. A word under a switch is left out
    // when the switch is off, without moving the others relative to each other.
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    for (const char* word : {"material_opacity", "light_records_v2", "light_add", "host_animation", "object_add",
                             "environment_vignette", "coalesced_updates", "host_outbox", "host_frames",
                             "visibility_ranges", "host_render", "host_render_unsaved", "material_cc",
                             "material_writeback", "light_records_ies"})
        words.push_back(word);
    if (envSwitchOn("HALCYTE_LIVE_LIGHT_TEXTURES")) words.push_back("light_texture_words");
    if (envSwitchOn("HALCYTE_LIVE_ADD_EMITTERS")) words.push_back("object_add_emitters");
    for (const char* word : {"object_add_materials", "material_emission_live", "material_reflection_ior"})
        words.push_back(word);
    if (envSwitchOn("HALCYTE_LIVE_METALNESS")) words.push_back("material_metalness");
    for (const char* word : {"object_add_textures", "host_view", "environment_keys_v2", "gi_environment", "add_hidden"})
        words.push_back(word);
    if (envSwitchOn("HALCYTE_LIVE_RETIRE")) words.push_back("add_retire");
    if (envSwitchOn("HALCYTE_LIVE_ACTIVITY")) words.push_back("host_activity");
    words.push_back("sky_model");
    words.push_back("sun_color_mode");
    // Goes with the "ingest" entry in ops; both depend on the same flag, so a host sees the two
    // together or neither.
    if (ingest) words.push_back("ingest1");
    return words;
}

}  // namespace

// Settles the version, records what the host says about itself and answers with the studio's
// abilities. The answer uses ordered_json, so its keys are written in the order they are assigned.
void LiveLinkSession::handleHello(const nlohmann::json& request, double version) {
    // Compared as a double, so 2.5 or NaN is refused too, and the cast to an integer further down
    // is exact.
    if (version != 2 && version != 3) {
        nlohmann::ordered_json refusal;
        refusal["protocol"] = "K4LiveLink";
        refusal["op"] = "hello";
        refusal["version"] = 3;
        refusal["status"] = "rejected";
        refusal["error"] = "Unsupported Live Link protocol version; this viewer speaks versions 2 and 3";
        refusal["supported_versions"] = {2, 3};
        sendJson(refusal);
        // Closing waits until the output has drained, so the host can still read why it was
        // refused; answerRenderedFrame does the reset.
        closeAfterFlush_ = true;
        return;
    }
    handshakeDone_ = true;
    protocolVersion_ = static_cast<std::int32_t>(version);
    // Cleared first, so a repeated hello without these fields does not keep the earlier host name
    // or frame request setting.
    frameRequestsFeature_ = false;
    host_.clear();
    const auto host = request.find("host");
    if (host != request.end() && host->is_string()) {
        const std::string& name = host->get_ref<const std::string&>();
        // A name over the limit is ignored, not shortened: host_ stays empty and its "-ingest"
        // ending is not looked at.
        if (utf8_text::utf16Length(name, utf8_text::Repair::eachSequence) <= kHostUnits) {
            host_ = name;
            if (host_.ends_with("-ingest")) ingestHost_ = true;
        }
    }
    // Optional: a missing or non-array value leaves frame requests off, and unknown words are
    // skipped.
    const auto features = request.find("features");
    if (features != request.end() && features->is_array())
        for (const nlohmann::json& word : *features)
            if (word.is_string() && word.get_ref<const std::string&>() == "frame_requests") frameRequestsFeature_ = true;

    const bool ingest = static_cast<bool>(ingestOpener_);
    nlohmann::ordered_json answer;
    answer["protocol"] = "K4LiveLink";
    answer["op"] = "hello";
    answer["version"] = protocolVersion_;
    answer["scene_key"] = sceneKey_;
    // The key is present only for an empty scene; it is never sent as false.
    if (sceneKey_ == "empty") answer["empty"] = true;
    answer["session"] = sessionId_;
    answer["max_batch"] = 4096;
    answer["matrix_layout"] = "row-major 3x4, metres";
    answer["renderer_ids_only"] = true;
    answer["camera_roll"] = true;
    answer["frame_updates"] = true;
    answer["max_in_flight"] = 64;
    // A version 2 host gets the common fields above but none of these lists.
    if (protocolVersion_ == 3) {
        nlohmann::ordered_json ops = {"transforms", "frame", "update", "switch", "animation", "outbox", "pending", "render"};
        if (ingest) ops.push_back("ingest");
        answer["ops"] = std::move(ops);
        answer["update_sections"] = {"transforms", "camera",  "materials", "lights", "visibility", "environment", "assign",
                                     "environmentMap", "cameras", "add",     "lightLinks", "clipper", "clippers"};
        answer["features"] = featureWords(ingest);
    }
    sendJson(answer);
}
