#pragma once
// One part of a multipart/form-data body at a time; the closing boundary line is the
// caller's.

#include <optional>
#include <string>
#include <string_view>

namespace problem_report {

class MultipartWriter {
public:
    MultipartWriter(std::string& body, const std::string& boundary) : body_(body), boundary_(boundary) {}
    // Names, file names and content types go in as they are; without a file name the part has
    // no filename parameter at all.
    void addPart(std::string_view name, std::optional<std::string_view> fileName, std::string_view contentType,
                 std::string_view data);

private:
    std::string& body_;
    const std::string& boundary_;
};

}  // namespace problem_report
