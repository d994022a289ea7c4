#pragma once
// Copies bytes out of memory that may not be readable (memory owned by a foreign module,
// reached through pointers it handed over) without faulting: the copy goes through the
// kernel, which reports an unreadable source or destination instead of raising a signal.

#include <cstddef>

namespace os_memory {

// Copies `length` bytes from `source` to `destination` in this process. Returns 0 when every
// byte was copied, EFAULT when part of either range is not accessible (the destination may
// then hold part of the bytes), or the kernel's error otherwise.
int readGuarded(void* destination, const void* source, std::size_t length) noexcept;

// Copies `count` pieces of `length` bytes, piece i from `first` + i × `stride`, one after the
// other into `destination`, with few kernel calls. Returns how many leading pieces were copied
// whole: `count` when all were, else the index of the first piece that could not be read.
std::size_t readGuardedStrided(void* destination, const void* first, std::size_t stride, std::size_t length,
                               std::size_t count) noexcept;

}  // namespace os_memory
