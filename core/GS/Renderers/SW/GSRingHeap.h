// GSRingHeap: the allocator of the software renderer's per-draw data. Blocks are allocated in order
// by one producer thread (the GS thread) and freed in roughly the same order on any thread. A bump
// pointer runs through a ring whose four quarters carry counts of the live blocks that touch them; a
// quarter is reused only once those are gone. When the ring is full the heap moves on to a new,
// usually larger, ring and the old one lives until its last block is freed. Allocation takes no lock
// and never waits for the freeing threads.
//
// Block layout: [ring pointer][prefix][data]; Allocate returns the address of the prefix. Every user
// here keeps a u64 in the prefix holding what Free needs: plain blocks store (size + 8) there, shared
// objects a {u32 size, u32 reference count} header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

class GSRingHeap
{
public:
	// The first ring: 64 KiB.
	static constexpr int FIRST_SHIFT = 14;
	// Rings stop doubling at 64 MiB unless one block needs more.
	static constexpr int MAX_GROWTH_SHIFT = 24;
	// No ring is made larger than 4 GiB: a request that would need more fails.
	static constexpr int MAX_SHIFT = 30;

	GSRingHeap();
	~GSRingHeap();

	GSRingHeap(const GSRingHeap&) = delete;
	GSRingHeap& operator=(const GSRingHeap&) = delete;

	// Allocates size bytes whose data starts at an address that is a multiple of align_mask + 1 (a
	// power of two; 8 at least), with prefix bytes before it. Returns the prefix address, or null (with a message on the log) when
	// the host refuses memory for a new ring; the heap stays usable.
	void* Allocate(size_t size, size_t align_mask, size_t prefix);

	// Frees a block: p is the prefix address, size counts from it (data size + prefix). Any thread.
	static void Free(void* p, size_t size);

	// A plain block with its size in a u64 prefix; returns the data address or null.
	void* AllocatePlain(size_t size, size_t align_mask);
	// Frees a block from AllocatePlain; null is ignored.
	static void FreePlain(void* data);

	// Rings allocated and not yet freed, over all heaps of the process (for diagnostics).
	static size_t GetLiveRingCount();

	// A counted reference to an object living in a ring-heap block behind a {size, count} header.
	// Copies share the object; the release that drops the count to zero destroys the object
	// (through its virtual destructor when it has one) and frees the block, on whatever thread.
	template <typename T>
	class SharedPtr
	{
	public:
		SharedPtr() = default;
		SharedPtr(const SharedPtr& other) : m_data(other.m_data) { AddRef(); }
		SharedPtr(SharedPtr&& other) noexcept : m_data(std::exchange(other.m_data, nullptr)) {}
		// Converting from a derived type needs a virtual destructor to release it correctly.
		template <typename U,
			typename = std::enable_if_t<std::is_convertible_v<U*, T*> && (std::is_same_v<T, U> || std::has_virtual_destructor_v<T>)>>
		SharedPtr(const SharedPtr<U>& other) : m_data(static_cast<T*>(other.get()))
		{
			AddRef();
		}
		~SharedPtr() { reset(); }

		SharedPtr& operator=(const SharedPtr& other)
		{
			if (this != &other)
			{
				SharedPtr copy(other);
				std::swap(m_data, copy.m_data);
			}
			return *this;
		}
		SharedPtr& operator=(SharedPtr&& other) noexcept
		{
			if (this != &other)
			{
				reset();
				m_data = std::exchange(other.m_data, nullptr);
			}
			return *this;
		}

		void reset()
		{
			T* data = std::exchange(m_data, nullptr);
			if (!data)
				return;
			Header* header = HeaderOf(data);
			if (header->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
			{
				const size_t size = header->size;
				data->~T();
				GSRingHeap::Free(header, size);
			}
		}

		T* get() const { return m_data; }
		T* operator->() const { return m_data; }
		T& operator*() const { return *m_data; }
		explicit operator bool() const { return m_data != nullptr; }

		// Current reference count (for diagnostics).
		uint32_t use_count() const { return m_data ? HeaderOf(m_data)->refs.load(std::memory_order_relaxed) : 0; }

	private:
		friend class GSRingHeap;

		explicit SharedPtr(T* data) : m_data(data) {}

		void AddRef()
		{
			if (m_data)
				HeaderOf(m_data)->refs.fetch_add(1, std::memory_order_relaxed);
		}

		T* m_data = nullptr;
	};

	// Constructs a T in a new block with a reference count of 1; empty when no memory was given.
	template <typename T, typename... Args>
	SharedPtr<T> MakeShared(Args&&... args)
	{
		static_assert(alignof(T) <= 32);
		void* block = Allocate(sizeof(T), 31, sizeof(Header));
		if (!block)
			return {};
		Header* header = new (block) Header;
		header->size = static_cast<uint32_t>(sizeof(T) + sizeof(Header));
		header->refs.store(1, std::memory_order_relaxed);
		T* object = new (static_cast<uint8_t*>(block) + sizeof(Header)) T(std::forward<Args>(args)...);
		return SharedPtr<T>(object);
	}

private:
	struct Header
	{
		uint32_t size; // object size + header size
		std::atomic<uint32_t> refs;
	};
	static_assert(sizeof(Header) == 8);

	template <typename T>
	static Header* HeaderOf(T* data)
	{
		// The header sits right before the most derived object, which is where the block began.
		return reinterpret_cast<Header*>(reinterpret_cast<uint8_t*>(dynamic_cast_to_block(data)) - sizeof(Header));
	}

	template <typename T>
	static void* dynamic_cast_to_block(T* data)
	{
		if constexpr (std::is_polymorphic_v<T>)
			return dynamic_cast<void*>(data);
		else
			return data;
	}

	struct Ring;

	static Ring* CreateRing(int shift);
	static void ReleaseRing(Ring* ring, uint64_t amount);
	static void* Place(Ring* ring, size_t pos, size_t size, size_t prefix, uint64_t mask);

	Ring* m_current = nullptr;
};
