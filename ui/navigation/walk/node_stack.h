#pragma once
// The pending-node stack of a hierarchy walk. Its size comes from the hierarchy's built depth,
// so a deep hierarchy (an unbalanced split chain) is walked completely: a walk that gives the
// left child the popped slot and pushes the right one never holds more than depth + 1 nodes.
// Hierarchies of ordinary depth use the fixed array and allocate nothing.

#include <cstdint>
#include <memory>

namespace walk {

class NodeStack {
public:
    explicit NodeStack(std::uint32_t depth) {
        if (depth + 2 > kFixed) {
            heap_ = std::make_unique<std::uint32_t[]>(depth + 2);
            data_ = heap_.get();
        }
    }
    void push(std::uint32_t node) { data_[size_++] = node; }
    std::uint32_t pop() { return data_[--size_]; }
    bool empty() const { return size_ == 0; }

private:
    static constexpr std::uint32_t kFixed = 128;
    std::uint32_t fixed_[kFixed];
    std::unique_ptr<std::uint32_t[]> heap_;
    std::uint32_t* data_ = fixed_;
    std::uint32_t size_ = 0;
};

}  // namespace walk
