// What every session of the socket adapter shares: the key the adapter finds it by, the record in
// which it hands a received packet to the adapter, the closed event, and the locked map that holds
// the sessions. A session never destroys itself: it raises its closed event and the adapter
// removes and destroys it.
#pragma once

#include "core/DEV9/PacketReader/IP_Packet.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace Sessions
{
	struct ConnectionKey
	{
		IPv4Address ip; // the remote host; 0.0.0.0 for a fixed UDP port
		uint8_t protocol = 0; // 1 ICMP, 6 TCP, 17 UDP
		uint16_t guestPort = 0; // the console's port (0 for ICMP)
		uint16_t serverPort = 0; // the remote port (0 for ICMP and a fixed UDP port)

		bool operator==(const ConnectionKey&) const = default;
	};

	struct ConnectionKeyHash
	{
		size_t operator()(const ConnectionKey& key) const;
	};

	struct SessionPayload
	{
		IPv4Address sourceIP; // the remote host that sent it
		std::unique_ptr<PacketReader::IP::IP_Payload> payload;
	};

	// The bytes of an IP payload as they go on the wire.
	std::vector<uint8_t> PayloadBytes(const PacketReader::IP::IP_Payload& payload);

	// A steady clock in nanoseconds; tests give sessions one of their own.
	using SessionClock = std::function<int64_t()>;
	int64_t SteadyNanoseconds();

	class BaseSession
	{
	public:
		using ClosedHandler = std::function<void(BaseSession*)>;

		BaseSession(const ConnectionKey& key, IPv4Address adapter_ip);
		virtual ~BaseSession() = default;

		BaseSession(const BaseSession&) = delete;
		BaseSession& operator=(const BaseSession&) = delete;

		// The next packet for the console, if any; never waits.
		virtual std::optional<SessionPayload> Recv() = 0;
		// One packet of the console (the transport header and its payload); false: refused.
		virtual bool Send(PacketReader::IP::IP_Payload* payload) = 0;
		// Ends the conversation now.
		virtual void Reset() = 0;

		void AddClosedHandler(ClosedHandler handler);
		// Calls each handler once, in the order added; later calls find none.
		void RaiseClosed();

		const ConnectionKey key;
		IPv4Address guestIP; // the console's address, the destination of what Recv gives
		IPv4Address remoteIP; // the remote host

	protected:
		const IPv4Address m_adapterIP; // sockets bind here; 0: any address

	private:
		std::mutex m_handlerLock;
		std::vector<ClosedHandler> m_closedHandlers;
	};

	class UDP_BaseSession : public BaseSession
	{
	public:
		using BaseSession::BaseSession;
		// Whether a datagram from `source` belongs to this session.
		virtual bool AcceptsFrom(IPv4Address source) = 0;
		// The socket underneath failed.
		virtual void CloseForSocketError() = 0;
	};

	// A hash map under a reader/writer lock.
	template <typename Key, typename Value, typename Hash = std::hash<Key>>
	class LockedMap
	{
	public:
		std::optional<Value> Get(const Key& key) const
		{
			std::shared_lock lock(m_lock);
			auto it = m_map.find(key);
			if (it == m_map.end())
				return std::nullopt;
			return it->second;
		}
		void Set(const Key& key, const Value& value)
		{
			std::unique_lock lock(m_lock);
			m_map.insert_or_assign(key, value);
		}
		bool Remove(const Key& key)
		{
			std::unique_lock lock(m_lock);
			return m_map.erase(key) != 0;
		}
		std::vector<Key> GetKeys() const
		{
			std::shared_lock lock(m_lock);
			std::vector<Key> keys;
			keys.reserve(m_map.size());
			for (const auto& [key, value] : m_map)
				keys.push_back(key);
			return keys;
		}
		void Clear()
		{
			std::unique_lock lock(m_lock);
			m_map.clear();
		}

	private:
		mutable std::shared_mutex m_lock;
		std::unordered_map<Key, Value, Hash> m_map;
	};

	using ConnectionMap = LockedMap<ConnectionKey, BaseSession*, ConnectionKeyHash>;
} // namespace Sessions
