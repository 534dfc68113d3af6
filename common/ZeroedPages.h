// ZeroedPages: an array in whole pages of its own. A new array reads as zero without a byte being
// written, only the pages that are written take memory, and clearing it hands the pages back instead
// of writing them: for large tables that start empty and are mostly never touched.
#pragma once

#include <cstddef>
#include <type_traits>

// What does not depend on the element type: the pages, their size, and clearing them.
class ZeroedPagesBase
{
public:
	constexpr ZeroedPagesBase() = default;
	~ZeroedPagesBase();

	ZeroedPagesBase(const ZeroedPagesBase&) = delete;
	ZeroedPagesBase& operator=(const ZeroedPagesBase&) = delete;

	// Frees the pages; the array is then empty.
	void Release();

	// Sets every byte to zero; pages never written cost nothing.
	void Clear();

	// For arrays that are written through from start to end: the pages are backed in huge pages
	// where the host allows, so a write takes a page fault per huge page instead of per page (at the
	// price of backing a whole huge page at the first write into it). False when the host keeps
	// small pages; the array works the same.
	bool PreferHugePages();

	bool IsEmpty() const { return m_data == nullptr; }

protected:
	// Frees any earlier pages, then allocates zeroed pages for `bytes`; false (and empty) when `bytes`
	// is 0 or the host refuses.
	bool AllocateBytes(size_t bytes);

	void* m_data = nullptr;
	size_t m_bytes = 0;
};

template <typename T>
class ZeroedPages : public ZeroedPagesBase
{
	static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
		"the elements must be valid as zero bytes and need no destruction");

public:
	constexpr ZeroedPages() = default;

	// Room for `count` elements, all zero bytes. False (and empty) when count is 0, its size overflows
	// or the host refuses.
	bool Allocate(size_t count)
	{
		if (count > static_cast<size_t>(-1) / sizeof(T))
		{
			Release();
			return false;
		}
		return AllocateBytes(count * sizeof(T));
	}

	T* get() const { return static_cast<T*>(m_data); }
	T& operator[](size_t index) const { return get()[index]; }
	explicit operator bool() const { return !IsEmpty(); }
};
