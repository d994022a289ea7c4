#pragma once
// Asking the kernel for the pages under a range of fresh memory before it is written, so that
// the first writes do not stop on a page fault each.

#include <cstddef>

namespace os_memory {

// Gives the pages under [data, data + bytes) their memory now, zero-filled where they had
// none, whole pages (populating never changes what a page holds, so pages shared with
// neighbouring memory are harmless). Advice only: a kernel without the call leaves the
// faults to the first writes.
void populateForWrite(void* data, std::size_t bytes);

}  // namespace os_memory
