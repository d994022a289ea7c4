#pragma once
// The rules the updater shares about addresses: the update hosts, where a manifest's files
// lie, plain HTTP on the loopback only, and addresses hidden from texts shown to the user.

#include <string>
#include <string_view>
#include <vector>

namespace halcyte_update {

// The update server's base address, then the fallback's: trimmed, without trailing "/",
// empty and repeated (ignoring case) bases left out.
std::vector<std::string> allowedUpdateHosts();

// True when the address lies below one of the allowed bases (a "/" must follow the base).
bool isOnAllowedUpdateHost(std::string_view address);

// True for plain HTTP to 127.0.0.1, localhost or [::1].
bool isLoopbackHttpUrl(std::string_view address);

// `path` resolved against the folder of the manifest's address. Throws
// std::runtime_error("manifest file path is not a plain relative path: " + path) for a path
// that is empty, starts with "/", or holds "..", ":", "\", "?", "#" or a control character.
std::string resolveManifestFileUrl(std::string_view manifestAddress, std::string_view path);

// Every http:// or https:// address in the text replaced by "the update server"; trailing
// ".", ",", ";" and ":" stay outside the address.
std::string maskUpdateUrls(std::string_view text);

}  // namespace halcyte_update
