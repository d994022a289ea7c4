/*
 * Appends one part to the caller's body string: boundary line, two headers, an empty line and the
 * data.
 */
#include "services/report/multipart.h"

namespace problem_report {

void MultipartWriter::addPart(std::string_view name, std::optional<std::string_view> fileName,
                              std::string_view contentType, std::string_view data) {
    body_.append("--").append(boundary_).append("\r\n");
    body_.append("Content-Disposition: form-data; name=\"").append(name).append("\"");
    if (fileName) body_.append("; filename=\"").append(*fileName).append("\"");
    body_.append("\r\nContent-Type: ").append(contentType).append("\r\n\r\n");
    // This CRLF belongs to the boundary line that comes next, not to the part's data.
    body_.append(data).append("\r\n");
}

}  // namespace problem_report
