// A queue of owned packets that any number of threads push and one thread pops, without a lock:
// a push exchanges the tail for a fresh node, then fills the old tail and marks it ready.
#pragma once

#include "common/Console.h"

#include <atomic>
#include <memory>
#include <thread>

template <typename T>
class PacketQueue
{
public:
	PacketQueue()
	{
		Node* node = new Node();
		m_head = node;
		m_tail.store(node);
	}

	~PacketQueue()
	{
		if (m_head != m_tail.load())
			Console::Error("DEV9: Queue not empty");
		Clear();
		delete m_head;
	}

	PacketQueue(const PacketQueue&) = delete;
	PacketQueue& operator=(const PacketQueue&) = delete;

	void Push(std::unique_ptr<T> value)
	{
		Node* fresh = new Node();
		Node* previous = m_tail.exchange(fresh, std::memory_order_acq_rel);
		previous->value = std::move(value);
		previous->next = fresh;
		previous->ready.store(true, std::memory_order_release);
	}

	// The oldest ready value, or null.
	std::unique_ptr<T> Pop()
	{
		if (!m_head->ready.load(std::memory_order_acquire))
			return nullptr;
		Node* old = m_head;
		std::unique_ptr<T> value = std::move(old->value);
		m_head = old->next;
		delete old;
		return value;
	}

	// Pops and destroys everything pushed so far, waiting for pushes under way (consumer side).
	void Clear()
	{
		while (m_head != m_tail.load(std::memory_order_acquire))
		{
			if (!Pop())
				std::this_thread::yield();
		}
	}

private:
	struct Node
	{
		std::atomic<bool> ready{false};
		Node* next = nullptr;
		std::unique_ptr<T> value;
	};

	std::atomic<Node*> m_tail;
	Node* m_head;
};
