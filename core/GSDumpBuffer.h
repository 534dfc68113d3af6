// GSDumpBuffer: the memory a whole GS dump is loaded into. An anonymous mapping that asks for
// transparent huge pages (a dump of hundreds of MiB then takes a few hundred page faults instead of
// tens of thousands), grows and shrinks in place or by remapping (its content is never copied), and
// can be backed with memory ahead of the writer.
#pragma once

#include <cstddef>
#include <cstdint>

class GSDumpBuffer
{
public:
	static constexpr size_t HUGE_PAGE_SIZE = 0x200000;

	GSDumpBuffer() = default;
	~GSDumpBuffer();

	GSDumpBuffer(const GSDumpBuffer&) = delete;
	GSDumpBuffer& operator=(const GSDumpBuffer&) = delete;

	// Sets the capacity, keeping the content up to the smaller of the old and new capacities; the
	// base address may change. Capacity 0 releases the memory. False (buffer unchanged) when the
	// host refuses the memory. `reserve_only` maps the range without charging it against the
	// system's commit limit; it is backed as it is written, like any other part.
	bool Resize(size_t capacity, bool reserve_only = false);

	// Backs [offset, offset + size) with memory now; what it holds is unchanged, also where the
	// writer writes at the same time. False when the host cannot (the pages are then backed on
	// first write).
	bool Populate(size_t offset, size_t size);

	uint8_t* GetData() const { return m_data; }
	size_t GetCapacity() const { return m_capacity; }

	// True when the host accepted the huge-page request for the current mapping.
	bool HasHugePageAdvice() const { return m_huge_pages; }

private:
	uint8_t* m_data = nullptr;
	size_t m_capacity = 0; // bytes usable
	size_t m_mapped = 0; // bytes mapped (capacity rounded up to whole pages)
	bool m_huge_pages = false;
};
