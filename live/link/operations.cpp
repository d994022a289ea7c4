// The versioned Live Link operations after their envelope passed: what each one reads,
// refuses, queues or answers at once.
#include "live/link/session.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "live/json_integers.h"
#include "live/delta_parser.h"
#include "live/link/line_scan.h"
#include "live/link/protocol.h"
#include "live/link/transform_reader.h"
#include "platform/os/utf8_text.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace {

// The most transforms one request may carry. readTransformArray checks it before reserving memory,
// and handleFrame checks it again for a list that came from the fast reader.
constexpr std::size_t kBatchLimit = 4096;
constexpr std::size_t kPathUnits = 4096;

// Ends the current handler; handleLiveLinkMessage catches the exception and sends the sentence
// back with the request's seq. Handlers therefore finish their checks before they change session
// state.
[[noreturn]] void refuse(const char* sentence) { throw InstanceTransformError(sentence); }

// Counts UTF-16 units, not bytes: a character outside the basic plane is four UTF-8 bytes but two
// units.
std::size_t units(const std::string& text) { return utf8_text::utf16Length(text, utf8_text::Repair::eachSequence); }

// An absolute path of 1..4096 UTF-16 units from a string member, else the sentence.
std::filesystem::path absolutePath(const nlohmann::json& request, const char* member, const char* sentence) {
    const auto found = request.find(member);
    if (found == request.end() || !found->is_string()) refuse(sentence);
    const std::string& text = found->get_ref<const std::string&>();
    if (text.empty() || units(text) > kPathUnits || !isLiveAbsolutePath(text)) refuse(sentence);
    return std::filesystem::path(text);
}

// A number member (default when absent) that must be whole within [min, max].
double wholeMember(const nlohmann::json& object, const char* member, double fallback, double min, double max,
                   const char* sentence) {
    // The fallback passes through the same range check, so it also decides whether a member is
    // required: width falls back to 0, outside 16..8192, and is refused when missing, while
    // samples falls back to 0, which is in range. A value that is not a number throws the JSON
    // library's error instead of the sentence.
    const auto found = object.find(member);
    const double v = found == object.end() ? fallback : found->get<double>();
    if (!json_integers::wholeIn(v, min, max)) refuse(sentence);
    return v;
}

std::vector<InstanceTransform> readTransformArray(const nlohmann::json& array) {
    // Throws the JSON library's error for anything but an array. An empty array is accepted here;
    // handleFrame decides whether the request still carries a change.
    const nlohmann::json::array_t& elements = array.get_ref<const nlohmann::json::array_t&>();
    if (elements.size() > kBatchLimit) refuse("Expected camera or 1..4096 transforms");
    std::vector<InstanceTransform> transforms;
    transforms.reserve(elements.size());
    for (const nlohmann::json& element : elements) {
        InstanceTransform t;
        const double instance = element.at("instance").get<double>();
        // A double holds every 32-bit integer exactly, so neither the range check nor the cast
        // loses anything.
        if (!json_integers::wholeIn(instance, 0, 4294967295.0)) refuse("Invalid instance ID");
        t.instance = static_cast<std::uint32_t>(instance);
        const nlohmann::json& matrix = element.at("worldFromObject");
        if (!matrix.is_array() || matrix.size() != 12) refuse("Expected 3x4 world matrix");
        for (std::size_t k = 0; k < 12; ++k) t.worldFromObject[k] = liveFloat(matrix[k].get<double>());
        transforms.push_back(t);
    }
    return transforms;
}

}  // namespace

// Collects camera, scene delta and transforms, checks them all, and only then records the sequence
// number and queues. `fast` holds transforms that readTransformsFast already took from the raw
// line; when present, it is used in place of the request's own array.
std::int32_t LiveLinkSession::handleFrame(const nlohmann::json& request, const std::string& op, std::int32_t seq,
                                          std::optional<std::vector<InstanceTransform>> fast) {
    std::optional<LiveCameraPose> camera;
    if (const auto found = request.find("camera"); found != request.end()) {
        if (op == "transforms") refuse("Camera requires a frame update");
        camera = parseCameraJson(*found);
    }
    std::optional<LiveDelta> delta;
    if (op == "update") {
        LiveDelta parsed = parseLiveDelta(request);
        // An empty delta stays unset, so an update with just a camera or transforms counts as a
        // plain frame in queueRequest and can merge with a waiting one.
        if (!(parsed == LiveDelta{})) delta = std::move(parsed);
    } else {
        // A frame or transforms request that holds one of these is refused rather than queued
        // without the edit.
        for (const char* section : {"materials", "lights", "visibility", "environment", "assign", "environmentMap",
                                    "cameras", "add", "clipper", "clippers"})
            if (request.contains(section)) refuse("Scene deltas require an update request");
    }
    std::vector<InstanceTransform> transforms;
    if (fast) transforms = std::move(*fast);
    else if (const auto found = request.find("transforms"); found != request.end()) transforms = readTransformArray(*found);
    if (transforms.size() > kBatchLimit) refuse("Expected camera or 1..4096 transforms");
    if (transforms.empty() && !camera && !delta) {
        if (op == "update") refuse("Update carries no change");
        refuse("Expected camera or 1..4096 transforms");
    }
    for (const InstanceTransform& t : transforms) checkInstanceTransform(t, std::numeric_limits<std::uint64_t>::max());
    std::vector<std::uint32_t> ids(transforms.size());
    std::transform(transforms.begin(), transforms.end(), ids.begin(), [](const InstanceTransform& t) { return t.instance; });
    // Sorting brings equal IDs together: 7, 3, 7 becomes 3, 7, 7 and is refused. It works on a
    // separate list, so the transforms keep the host's order.
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) refuse("Duplicate instance in batch");
    // Set after the last check: a refused request leaves lastSequence_ alone, so the host may use
    // the same seq again.
    lastSequence_ = seq;
    return queueRequest(seq, std::move(transforms), std::move(camera), std::move(delta), std::nullopt);
}

std::int32_t LiveLinkSession::handleSwitch(const nlohmann::json& request, std::int32_t seq) {
    std::filesystem::path project = absolutePath(request, "project", "Switch needs an absolute project path");
    lastSequence_ = seq;
    // With switchProject set, the request is neither a frame nor a lights candidate, so it gets
    // its own queue entry.
    return queueRequest(seq, {}, std::nullopt, std::nullopt, std::move(project));
}

// A frame state on its own is queued as the text found in `line`; any other mix is queued as the
// whole request written out again. `line` must be the full line behind `request`, because for a
// large frame state `request` may come from a shortened copy whose long strings were emptied.
std::int32_t LiveLinkSession::handleAnimation(const nlohmann::json& request, std::int32_t seq, std::string_view line) {
    const bool animation = request.contains("animation");
    const bool time = request.contains("time");
    const bool frameState = request.contains("frameState");
    if (!animation && !time && !frameState) refuse("Animation request carries no change");
    if (frameState && !request.at("frameState").is_object()) refuse("Frame state must be an object");
    if (animation && !request.at("animation").is_object()) refuse("Animation must be an object");
    if (time) {
        // Fractions and negative frames pass, for example -12.5. A time without a numeric frame
        // throws the JSON library's error.
        const double frame = request.at("time").at("frame").get<double>();
        if (!std::isfinite(frame) || std::fabs(frame) > 1000000.0) refuse("Invalid host animation time");
    }
    lastSequence_ = seq;
    if (frameState && !animation && !time) {
        // A host frame answer (often large): kept as the host wrote it, without its envelope;
        // written out again only when the line's own text of it cannot be told apart.
        const nlohmann::json& state = request.at("frameState");
        // Kept beside the text so that frontFrameState can answer without parsing it again. A
        // negative or non-numeric id leaves the default in place.
        LiveLinkRequest::FrameStateHead head;
        if (const auto id = state.find("id"); id != state.end() && id->is_number() && id->get<double>() >= 0)
            head.id = id->get<std::uint64_t>();
        if (const auto frame = state.find("frame"); frame != state.end() && frame->is_number())
            head.frame = frame->get<double>();
        constexpr std::string_view kOpen = R"({"frameState":)";
        // This is found whenever `request` came from a shortened line, because frameStateAlone
        // demands it there. The dump therefore runs only on a fully parsed object and cannot write
        // out emptied strings.
        const std::optional<std::string_view> written = topLevelMemberText(line, "frameState");
        const std::string dumped =
            written ? std::string() : state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // A view into either `line` or `dumped`, so `dumped` has to stay alive until the append
        // below.
        const std::string_view payload = written ? *written : std::string_view(dumped);
        std::string text;
        text.reserve(kOpen.size() + payload.size() + 1);
        text.append(kOpen).append(payload).push_back('}');
        const std::int32_t queued = queueAnimation(seq, std::move(text), false);
        // queueAnimation got timeOnly = false, so it did not merge, and back() is the entry just
        // added.
        requests_.back().frameState = head;
        return queued;
    }
    // Holds the envelope members too. The replace handler writes U+FFFD for invalid UTF-8, where
    // the default one would throw.
    std::string text = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Time alone may be overwritten by a later time; a request that also carries an animation or
    // frame state keeps its own entry.
    return queueAnimation(seq, std::move(text), time && !animation && !frameState);
}

void LiveLinkSession::handleOutbox(const nlohmann::json& request, std::int32_t seq) {
    // Gathered apart first, so a refusal partway through the list adds none of it to
    // outboxResults_.
    std::vector<std::string> results;
    if (const auto found = request.find("results"); found != request.end()) {
        const nlohmann::json::array_t& list = found->get_ref<const nlohmann::json::array_t&>();
        if (list.size() > 4096) refuse("Too many outbox results");
        for (const nlohmann::json& result : list) {
            if (!result.is_object()) refuse("Outbox result must be an object");
            results.push_back(result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    }
    for (std::string& result : results) outboxResults_.push_back(std::move(result));
    lastSequence_ = seq;
    outboxPolled_ = true;
    // Answered at once, without an entry in the request queue.
    writeOutboxAnswer(seq);
}

void LiveLinkSession::handlePending(const nlohmann::json& request, std::int32_t seq) {
    if (sceneKey_ != "empty") refuse("Live Link progress is shown only by an empty Halcyte window");
    std::filesystem::path status = absolutePath(request, "status", "Pending needs an absolute status file path");
    lastSequence_ = seq;
    // A later pending request replaces this path.
    pendingStatusPath_ = std::move(status);
    writeAnswer(seq, "pending");
}

void LiveLinkSession::handleRender(const nlohmann::json& request, std::int32_t seq) {
    if (sceneKey_ == "empty") refuse("Render needs an open scene");
    const auto found = request.find("render");
    if (found == request.end() || !found->is_object()) refuse("Render needs a render object");
    const nlohmann::json& render = *found;
    HostRenderRequest order;
    order.width = static_cast<std::int32_t>(wholeMember(render, "width", 0, 16, 8192, "Render width / height must be 16..8192"));
    order.height = static_cast<std::int32_t>(wholeMember(render, "height", 0, 16, 8192, "Render width / height must be 16..8192"));
    order.samples = static_cast<std::int32_t>(wholeMember(render, "samples", 0, 0, 1000000, "Render samples must be 0..1000000"));
    if (const auto file = render.find("file"); file != render.end()) {
        const std::string text = file->get<std::string>();
        // An empty file text is accepted and leaves order.file empty; the path rules apply only to
        // text that is present.
        if (!text.empty() && (units(text) > kPathUnits || !isLiveAbsolutePath(text)))
            refuse("Render needs an absolute output file");
        order.file = text;
    }
    if (const auto overwrite = render.find("overwrite"); overwrite != render.end()) order.overwrite = overwrite->get<bool>();
    // A camera that is not an object, such as null, is skipped rather than refused, and
    // order.camera keeps its default.
    if (const auto camera = render.find("camera"); camera != render.end() && camera->is_object())
        order.camera = parseCameraJson(*camera);
    lastSequence_ = seq;
    // There is room for one order, so a new render request overwrites the one held here.
    renderRequest_ = std::move(order);
    writeAnswer(seq, "render");
}

void LiveLinkSession::handleIngest(const nlohmann::json& request, std::int32_t seq) {
    const auto stream = request.find("stream");
    const std::string streamId = stream != request.end() && stream->is_string() ? stream->get<std::string>() : std::string();
    const auto format = request.find("format");
    const double formatNumber = format == request.end() ? 0 : format->get<double>();
    // From here on, problems become a "rejected" answer with a reason instead of an exception, and
    // the seq is used up all the same. The first failing test gives the reason.
    std::string reason, pipe;
    if (sceneKey_ != "empty") reason = "Halcyte already shows a scene: a stream opens only in an empty Halcyte window";
    else if (formatNumber != 1) reason = "Unknown ingest format (this viewer reads format 1)";
    else if (streamId.empty() || streamId.size() > 64) reason = "Ingest needs a stream id";
    else {
        // ingestOpener_ is set at this point, since handleLiveLinkMessage refuses ingest without
        // one. If it gives neither a pipe nor a reason, the general sentence below is used.
        pipe = ingestOpener_(streamId, 1, reason);
        if (pipe.empty() && reason.empty()) reason = "The ingest pipe could not be opened";
    }
    // Set for a rejected stream as well as an opened one.
    ingestHost_ = true;
    lastSequence_ = seq;
    nlohmann::ordered_json answer;
    answer["version"] = protocolVersion_;
    answer["seq"] = seq;
    answer["op"] = "ingest";
    if (!pipe.empty()) {
        answer["status"] = "open";
        answer["pipe"] = pipe;
        answer["max_record"] = 4194304;
    } else {
        answer["status"] = "rejected";
        answer["reason"] = liveAnswerText(reason);
    }
    sendJson(answer);
}

void LiveLinkSession::handleActivity(const nlohmann::json& request, std::int32_t seq) {
    constexpr const char* kCounts = "Activity counts must be 0..100000000";
    HostActivity activity;
    activity.adding = static_cast<std::uint32_t>(wholeMember(request, "adding", 0, 0, 100000000, kCounts));
    activity.failedTotal = static_cast<std::uint32_t>(wholeMember(request, "failed_total", 0, 0, 100000000, kCounts));
    if (const auto failed = request.find("failed"); failed != request.end()) {
        const nlohmann::json::array_t& list = failed->get_ref<const nlohmann::json::array_t&>();
        if (list.size() > 16) refuse("Activity lists at most 16 failures");
        for (const nlohmann::json& entry : list) {
            if (!entry.is_object()) refuse("Activity failures must be objects");
            HostActivityFailure failure;
            // A missing name or reason becomes empty text; one that is not a string throws the
            // JSON library's error. Longer text is cut, not refused.
            failure.name = utf8_text::cutUtf16(entry.value("name", std::string()), 256);
            failure.reason = utf8_text::cutUtf16(entry.value("reason", std::string()), 512);
            activity.failures.push_back(std::move(failure));
        }
    }
    // Keeps the total from falling below the number of listed failures: failed_total 1 with three
    // entries gives 3.
    activity.failedTotal = std::max<std::uint32_t>(activity.failedTotal, static_cast<std::uint32_t>(activity.failures.size()));
    activity.hostName = host_;
    lastSequence_ = seq;
    // Replaces the previous activity whole; nothing is added up, so a count missing from this
    // request reads as 0.
    activity_ = std::move(activity);
    writeAnswer(seq, "activity");
}
