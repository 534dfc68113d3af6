// GSWrappedMemory: storage mapped several times back to back, so that the bytes after the end of one
// copy are the bytes at its start again. Address arithmetic that runs past the end of the GS local
// memory then lands on the wrapped location without a test.
#pragma once

#include <cstddef>

// Returns the base of size * copies bytes of address space in which copy i, at base + i * size, shows
// the same memory as copy 0; null on failure (the reason is logged). `size` must be a multiple of the
// host page size. Only one storage is meant to exist at a time.
void* GSAllocateWrappedMemory(size_t size, size_t copies);

// Releases a storage from GSAllocateWrappedMemory, given the same size and copy count.
void GSFreeWrappedMemory(void* base, size_t size, size_t copies);
