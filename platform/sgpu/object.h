#pragma once
// Intrusive reference counting for every device object, with debug names and
// private data. Ref<T> is the owning pointer; identity is the object's address.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/sgpu/sgpu_types.h"

namespace sgpu {

class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    std::uint32_t addRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t release() {
        std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    // Adds a reference only while the object is still alive (count above zero).
    bool tryAddRef() {
        std::uint32_t n = refs_.load(std::memory_order_relaxed);
        while (n != 0)
            if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
    std::uint32_t refCount() const { return refs_.load(std::memory_order_relaxed); }

    HRESULT setName(std::string name) {
        std::lock_guard<std::mutex> lock(dataMutex_);
        name_ = std::move(name);
        return hr::Ok;
    }
    std::string name() const {
        std::lock_guard<std::mutex> lock(dataMutex_);
        return name_;
    }
    // Private data by a caller-chosen 64-bit key; a null/empty value removes it.
    HRESULT setPrivateData(std::uint64_t key, std::uint32_t size, const void* data);
    // size in: capacity; out: stored size. NotFound when nothing is stored under the key.
    HRESULT getPrivateData(std::uint64_t key, std::uint32_t* size, void* data) const;
    // An object kept (with a reference) for as long as this one lives, or until replaced;
    // null removes it. The getter adds a reference for the caller.
    HRESULT setPrivateDataInterface(std::uint64_t key, Object* object);
    HRESULT getPrivateDataInterface(std::uint64_t key, Object** object) const;

protected:
    virtual ~Object();

private:
    std::atomic<std::uint32_t> refs_{1};
    mutable std::mutex dataMutex_;
    std::string name_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> privateData_;
    std::map<std::uint64_t, Object*> privateObjects_; // each holds one reference
};

// Owning pointer over an Object: copying adds a reference, destruction releases it.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Takes over one reference the caller already owns.
    static Ref adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static Ref share(T* p) {
        if (p) p->addRef();
        return adopt(p);
    }
    Ref(const Ref& o) : p_(o.p_) {
        if (p_) p_->addRef();
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <typename U>
    Ref(const Ref<U>& o) : p_(o.get()) {
        if (p_) p_->addRef();
    }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Address to receive a new reference from a create call (the old one is released).
    T** put() {
        reset();
        return &p_;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    bool operator==(const Ref& o) const { return p_ == o.p_; }
    bool operator==(const T* o) const { return p_ == o; }

private:
    T* p_ = nullptr;
};

} // namespace sgpu
