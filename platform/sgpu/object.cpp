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

Object::~Object() {
    for (auto& [key, object] : privateObjects_) object->release();
}

HRESULT Object::setPrivateDataInterface(std::uint64_t key, Object* object) {
    Object* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        auto it = privateObjects_.find(key);
        if (it != privateObjects_.end()) {
            old = it->second;
            privateObjects_.erase(it);
        }
        if (object) {
            object->addRef();
            privateObjects_[key] = object;
        }
    }
    // Released outside the lock: the old object's destruction may call back into this one.
    if (old) old->release();
    return hr::Ok;
}

HRESULT Object::getPrivateDataInterface(std::uint64_t key, Object** object) const {
    if (!object) return hr::Pointer;
    std::lock_guard<std::mutex> lock(dataMutex_);
    auto it = privateObjects_.find(key);
    if (it == privateObjects_.end()) {
        *object = nullptr;
        return hr::NotFound;
    }
    it->second->addRef();
    *object = it->second;
    return hr::Ok;
}

} // namespace sgpu
