#include "platform/sgpu/object.h"

#include <cstring>

namespace sgpu {

HRESULT Object::setPrivateData(std::uint64_t key, std::uint32_t size, const void* data) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    if (size == 0 || data == nullptr) {
        privateData_.erase(key);
        return hr::Ok;
    }
    auto bytes = static_cast<const std::uint8_t*>(data);
    privateData_[key].assign(bytes, bytes + size);
    return hr::Ok;
}

HRESULT Object::getPrivateData(std::uint64_t key, std::uint32_t* size, void* data) const {
    if (size == nullptr) return hr::InvalidArg;
    std::lock_guard<std::mutex> lock(dataMutex_);
    auto it = privateData_.find(key);
    if (it == privateData_.end()) {
        *size = 0;
        return hr::NotFound;
    }
    auto stored = static_cast<std::uint32_t>(it->second.size());
    if (data == nullptr) {
        *size = stored;
        return hr::Ok;
    }
    if (*size < stored) {
        *size = stored;
        return hr::InvalidArg;
    }
    std::memcpy(data, it->second.data(), stored);
    *size = stored;
    return hr::Ok;
}

} // namespace sgpu
