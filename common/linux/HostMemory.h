// HostMemory: shared-memory objects and address-space reservations of the host. On failure the
// functions leave errno as the failing system call set it.
#pragma once

#include <cstddef>

struct PageProtectionMode;

namespace HostMemory
{
	// Creates an anonymous shared-memory object of `size` bytes, zero-filled, readable and writable.
	// `name` only labels it for debugging. Returns its descriptor, or -1.
	int CreateSharedMemory(const char* name, size_t size);

	// Closes a descriptor from CreateSharedMemory; negative descriptors are ignored. errno is kept.
	void CloseSharedMemory(int fd);

	// Reserves `size` bytes of address space with no access and no backing; null on failure.
	void* ReserveAddressSpace(size_t size);

	// Maps `size` bytes of the shared-memory object, from `offset`, read-write at exactly `address`,
	// replacing whatever the range held (normally part of a reservation).
	bool MapSharedMemoryAt(int fd, size_t offset, void* address, size_t size);

	// Releases a range of address space, with any views mapped into it.
	bool ReleaseAddressSpace(void* address, size_t size);

	// Allocates `size` bytes of private, read-write pages that read as zero and are backed only where
	// they are written; null on failure. ReleaseAddressSpace frees them.
	void* AllocateZeroedPages(size_t size);

	// Gives the whole pages of a range from AllocateZeroedPages back to the host: they read as zero
	// afterwards and take no memory until written again. False when the host refuses; the contents
	// are then unchanged.
	bool DiscardPages(void* address, size_t size);

	// Asks the host to back a range from AllocateZeroedPages with huge pages where it can: one fault
	// then backs a large page instead of a small one, for ranges that are written through whole.
	// False when the host has none for it; the range still works with small pages.
	bool AdviseHugePages(void* address, size_t size);

	// Backs the whole pages inside a writable range (heap memory or a view of a shared-memory
	// object) with memory now, so that writing it later takes no page faults. Pages keep their
	// contents, even bytes another thread writes meanwhile. The range must be mapped writable.
	// True once every page is backed.
	bool PopulateMemory(void* address, size_t size);

	// mmap/mprotect protection bits of a protection mode.
	int ProtectionFlags(const PageProtectionMode& mode);
} // namespace HostMemory
