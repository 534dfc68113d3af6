// SharedMemoryMappingArea: an address range reserved with no access, into which views of a
// shared-memory object (or fresh anonymous memory) are mapped page-exactly and unmapped again.
// Every byte is either in one free range or in one mapped view; the range stays reserved
// throughout, so no other allocation of the process can take its addresses. Not thread-safe.
#pragma once

#include "common/HostSys.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class Error;

class SharedMemoryMappingArea
{
public:
	// Free ranges: start offset -> end offset (exclusive), relative to the base.
	using PlaceholderMap = std::map<size_t, size_t>;

	// Reserves `size` bytes (a multiple of the page size); null when the range cannot be reserved.
	static std::unique_ptr<SharedMemoryMappingArea> Create(size_t size);

	// All views must be unmapped first.
	~SharedMemoryMappingArea();

	SharedMemoryMappingArea(const SharedMemoryMappingArea&) = delete;
	SharedMemoryMappingArea& operator=(const SharedMemoryMappingArea&) = delete;

	uint8_t* BasePointer() const { return m_base; }
	size_t GetSize() const { return m_size; }
	bool Contains(const void* address) const
	{
		return static_cast<const uint8_t*>(address) >= m_base && static_cast<const uint8_t*>(address) < m_base + m_size;
	}

	// The free range that holds the offset, or none.
	std::optional<std::pair<size_t, size_t>> FindPlaceholder(size_t offset) const;

	// Maps `size` bytes at `address` (inside one free range, whole pages): a view of the object from
	// `file_offset` with a handle, fresh zeroed anonymous memory without one. Returns the address, or
	// null when the range is not free or the host refuses; then nothing has changed. The failure is
	// logged, or described in `error` when one is given (a caller that maps many views logs once).
	uint8_t* Map(HostSys::SharedMemoryHandle handle, uint64_t file_offset, void* address, size_t size,
		const PageProtectionMode& mode, Error* error = nullptr);

	// Unmaps a whole view made by Map. False when the host refuses; then nothing has changed. Logged,
	// or described in `error` when one is given.
	bool Unmap(void* address, size_t size, bool file_view, Error* error = nullptr);

	// Map and Unmap for a run of one-page views in one host call each: MapPages maps `size` bytes
	// of the object from `file_offset` (page i of the range shows the object's page i from there)
	// and counts every page as a view of its own, which Unmap can take back alone; UnmapPages takes
	// back a run of one-page views (made by either) at once. Failures as with Map and Unmap.
	uint8_t* MapPages(HostSys::SharedMemoryHandle handle, uint64_t file_offset, void* address, size_t size,
		const PageProtectionMode& mode, Error* error = nullptr);
	bool UnmapPages(void* address, size_t size, bool file_view, Error* error = nullptr);

private:
	SharedMemoryMappingArea(uint8_t* base, size_t size);
	bool IsPageRange(const uint8_t* ptr, size_t size) const;
	uint8_t* MapViews(HostSys::SharedMemoryHandle handle, uint64_t file_offset, void* address, size_t size,
		const PageProtectionMode& mode, uint32_t views, Error* error);
	bool UnmapViews(void* address, size_t size, uint32_t views, bool file_view, Error* error);

	uint8_t* m_base;
	size_t m_size;
	uint32_t m_num_mappings = 0;
	PlaceholderMap m_placeholders;
};
