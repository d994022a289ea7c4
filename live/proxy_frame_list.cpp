/*
 * Parses one JSON answer line and reports trouble in the answer's error list. Fields go straight
 * into the answer in the order id, ms, proxies, errors, so what was stored before a fault is kept.
 */
#include "live/proxy_frame_list.h"

#include <nlohmann/json.hpp>

#include "live/json_integers.h"

ProxyFrameAnswer parseProxyFrameList(std::string_view line) {
    ProxyFrameAnswer answer;
    try {
        const nlohmann::json object = nlohmann::json::parse(line);
        (void)object.get_ref<const nlohmann::json::object_t&>();
        // An id that is not a number is passed over and stays 0, while a wrong type in the fields
        // below throws and ends the reading.
        if (object.contains("id") && object.at("id").is_number()) answer.id = json_integers::wrapped64(object.at("id"));
        if (object.contains("ms")) answer.workerMs = object.at("ms").get<double>();
        if (object.contains("proxies")) {
            for (const nlohmann::json& p : object.at("proxies").get_ref<const nlohmann::json::array_t&>()) {
                ProxyFrame frame;
                // A value that is not a number raises the JSON layer's type error here.
                frame.mesh = json_integers::wrapped32(p.at("mesh"));
                if (p.contains("frame")) frame.frame = json_integers::wrapped32(p.at("frame"));
                frame.bundle = std::filesystem::path(p.at("bundle").get<std::string>());
                // Added only once it is complete, so a proxy without a bundle leaves no
                // half-filled entry.
                answer.proxies.push_back(std::move(frame));
            }
        }
        if (object.contains("errors"))
            for (const nlohmann::json& e : object.at("errors").get_ref<const nlohmann::json::array_t&>())
                answer.errors.push_back(e.get<std::string>());
    } catch (const std::exception&) {
        answer.errors.push_back("unreadable answer: " + std::string(line.substr(0, 200)));
    }
    return answer;
}
