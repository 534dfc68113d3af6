#include "core/DEV9/Sessions/BaseSession.h"

namespace Sessions
{
	namespace
	{
		uint64_t Fnv1a(const uint8_t* data, size_t length)
		{
			uint64_t hash = 14695981039346656037ull;
			for (size_t i = 0; i < length; i++)
			{
				hash ^= data[i];
				hash *= 1099511628211ull;
			}
			return hash;
		}

		uint64_t Fnv1a(uint16_t value)
		{
			const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
			return Fnv1a(bytes, 2);
		}
	} // namespace

	size_t ConnectionKeyHash::operator()(const ConnectionKey& key) const
	{
		uint64_t hash = 17;
		for (uint8_t byte : key.ip.bytes)
			hash = hash * 23 + Fnv1a(&byte, 1);
		hash = hash * 23 + Fnv1a(&key.protocol, 1);
		hash = hash * 23 + Fnv1a(key.guestPort);
		hash = hash * 23 + Fnv1a(key.serverPort);
		return static_cast<size_t>(hash);
	}

	std::vector<uint8_t> PayloadBytes(const PacketReader::IP::IP_Payload& payload)
	{
		std::vector<uint8_t> bytes(static_cast<size_t>(payload.GetLength()));
		int offset = 0;
		payload.WriteTo(bytes.data(), &offset);
		return bytes;
	}

	int64_t SteadyNanoseconds()
	{
		return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
	}

	BaseSession::BaseSession(const ConnectionKey& key, IPv4Address adapter_ip)
		: key(key)
		, m_adapterIP(adapter_ip)
	{
	}

	void BaseSession::AddClosedHandler(ClosedHandler handler)
	{
		std::lock_guard lock(m_handlerLock);
		m_closedHandlers.push_back(std::move(handler));
	}

	void BaseSession::RaiseClosed()
	{
		std::vector<ClosedHandler> handlers;
		{
			std::lock_guard lock(m_handlerLock);
			handlers.swap(m_closedHandlers);
		}
		for (const ClosedHandler& handler : handlers)
			handler(this);
	}
} // namespace Sessions
