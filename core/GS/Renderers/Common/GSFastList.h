// FastList: a doubly linked list kept in one array with 16-bit links, for the texture pool and the
// texture cache. Node 0
// is the sentinel; a list of capacity c holds at most c - 1 entries and grows by doubling (up to
// 65535 nodes). Unused node indices wait on a stack stored behind the nodes in the same allocation.
#pragma once

#include "common/Assertions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class FastList
{
	static_assert(std::is_trivially_copyable_v<T>, "nodes are moved with memcpy");

public:
	static constexpr uint16_t INITIAL_CAPACITY = 4;
	static constexpr uint16_t MAX_CAPACITY = 0xFFFF;

	class Iterator
	{
	public:
		Iterator(const FastList* list, uint16_t index) : m_list(list), m_index(index) {}
		const T& operator*() const { return m_list->m_nodes[m_index].payload; }
		Iterator& operator++()
		{
			m_index = m_list->m_nodes[m_index].next;
			return *this;
		}
		bool operator==(const Iterator& other) const { return m_index == other.m_index; }
		// The node index, for Erase.
		uint16_t Index() const { return m_index; }

	private:
		const FastList* m_list;
		uint16_t m_index;
	};

	FastList() { Allocate(INITIAL_CAPACITY); }
	~FastList() { Free(); }

	FastList(FastList&& other) noexcept
		: m_nodes(std::exchange(other.m_nodes, nullptr))
		, m_free(std::exchange(other.m_free, nullptr))
		, m_capacity(std::exchange(other.m_capacity, 0))
		, m_count(std::exchange(other.m_count, 0))
		, m_free_count(std::exchange(other.m_free_count, 0))
	{
		other.Allocate(INITIAL_CAPACITY);
	}
	FastList& operator=(FastList&& other) noexcept
	{
		if (this != &other)
		{
			Free();
			m_nodes = std::exchange(other.m_nodes, nullptr);
			m_free = std::exchange(other.m_free, nullptr);
			m_capacity = std::exchange(other.m_capacity, 0);
			m_count = std::exchange(other.m_count, 0);
			m_free_count = std::exchange(other.m_free_count, 0);
			other.Allocate(INITIAL_CAPACITY);
		}
		return *this;
	}
	FastList(const FastList&) = delete;
	FastList& operator=(const FastList&) = delete;

	uint16_t size() const { return m_count; }
	bool empty() const { return m_count == 0; }
	uint16_t capacity() const { return m_capacity; }

	Iterator begin() const { return Iterator(this, m_nodes[0].next); }
	Iterator end() const { return Iterator(this, 0); }

	// The oldest entry; the list must not be empty.
	const T& back() const { return m_nodes[m_nodes[0].prev].payload; }
	uint16_t BackIndex() const { return m_nodes[0].prev; }

	// Inserts at the front and returns the node index; 0 when the list cannot grow any more.
	uint16_t InsertFront(const T& payload)
	{
		if (m_count == m_capacity - 1 && !Grow())
			return 0;

		const uint16_t index = m_free[--m_free_count];
		Node& node = m_nodes[index];
		node.payload = payload;
		node.prev = 0;
		node.next = m_nodes[0].next;
		m_nodes[node.next].prev = index;
		m_nodes[0].next = index;
		m_count++;
		return index;
	}

	// Unlinks a node; its index becomes free again.
	void Erase(uint16_t index)
	{
		Node& node = m_nodes[index];
		m_nodes[node.prev].next = node.next;
		m_nodes[node.next].prev = node.prev;
		m_free[m_free_count++] = index;
		m_count--;
	}

	// Moves a node to the front (most recently used).
	void MoveFront(uint16_t index)
	{
		if (m_nodes[0].next == index)
			return;
		Node& node = m_nodes[index];
		m_nodes[node.prev].next = node.next;
		m_nodes[node.next].prev = node.prev;
		node.prev = 0;
		node.next = m_nodes[0].next;
		m_nodes[node.next].prev = index;
		m_nodes[0].next = index;
	}

	// The payload of a node, for lists whose entries are changed in place.
	T& At(uint16_t index) { return m_nodes[index].payload; }

	// Starts again with a fresh allocation of the initial capacity.
	void Reset()
	{
		Free();
		Allocate(INITIAL_CAPACITY);
	}

private:
	struct Node
	{
		T payload;
		uint16_t next;
		uint16_t prev;
	};

	static size_t AllocationSize(uint16_t capacity)
	{
		return sizeof(Node) * capacity + sizeof(uint16_t) * (capacity - 1u);
	}

	void Allocate(uint16_t capacity)
	{
		std::byte* mem = static_cast<std::byte*>(::operator new(AllocationSize(capacity), std::align_val_t{64}));
		m_nodes = reinterpret_cast<Node*>(mem);
		m_free = reinterpret_cast<uint16_t*>(mem + sizeof(Node) * capacity);
		m_capacity = capacity;
		m_count = 0;
		m_nodes[0] = Node{T{}, 0, 0};
		m_free_count = 0;
		for (uint16_t i = capacity - 1; i >= 1; i--)
			m_free[m_free_count++] = i;
	}

	void Free()
	{
		if (m_nodes)
			::operator delete(static_cast<void*>(m_nodes), std::align_val_t{64});
		m_nodes = nullptr;
		m_free = nullptr;
	}

	bool Grow()
	{
		if (m_capacity == MAX_CAPACITY)
		{
			GSR_FAIL("FastList size maxed out at USHRT_MAX (65535) elements, cannot grow futhermore.");
			return false;
		}

		const uint16_t old_capacity = m_capacity;
		const uint16_t new_capacity = (old_capacity >= 0x8000) ? MAX_CAPACITY : static_cast<uint16_t>(old_capacity * 2);
		std::byte* mem = static_cast<std::byte*>(::operator new(AllocationSize(new_capacity), std::align_val_t{64}));
		Node* nodes = reinterpret_cast<Node*>(mem);
		uint16_t* free_stack = reinterpret_cast<uint16_t*>(mem + sizeof(Node) * new_capacity);
		std::memcpy(static_cast<void*>(nodes), m_nodes, sizeof(Node) * old_capacity);
		std::memcpy(free_stack, m_free, sizeof(uint16_t) * m_free_count);

		uint16_t free_count = m_free_count;
		for (uint32_t i = new_capacity - 1u; i >= old_capacity; i--)
			free_stack[free_count++] = static_cast<uint16_t>(i);

		Free();
		m_nodes = nodes;
		m_free = free_stack;
		m_capacity = new_capacity;
		m_free_count = free_count;
		return true;
	}

	Node* m_nodes = nullptr;
	uint16_t* m_free = nullptr;
	uint16_t m_capacity = 0;
	uint16_t m_count = 0;
	uint16_t m_free_count = 0;
};
