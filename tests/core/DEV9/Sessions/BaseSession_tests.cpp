// Connection keys, the closed event and the locked map.

#include "core/DEV9/Sessions/BaseSession.h"

#include <gtest/gtest.h>

#include <algorithm>

using Sessions::ConnectionKey;

namespace
{
	// Checks the parts that sessions share, without any socket. Keys must differ when one field
	// differs, in comparison and in hash; a session must tell its closed handlers once; and the
	// locked map must give back what was set. The stub session moves no data, and its Reset does
	// nothing but raise the closed event, so the handler test sees that event alone.
	class NullSession : public Sessions::BaseSession
	{
	public:
		using BaseSession::BaseSession;
		std::optional<Sessions::SessionPayload> Recv() override { return std::nullopt; }
		bool Send(PacketReader::IP::IP_Payload*) override { return false; }
		void Reset() override { RaiseClosed(); }
	};
} // namespace

TEST(SessionKey, EveryFieldTellsConversationsApart)
{
	const IPv4Address host = IPv4Address::FromBytes(198, 51, 100, 7);
	const ConnectionKey keys[] = {
		{host, 17, 5000, 53},
		{host, 17, 5001, 53}, // another console port
		{host, 17, 5000, 54}, // another remote port
		{host, 6, 5000, 53}, // another protocol
		{IPv4Address::FromBytes(198, 51, 100, 8), 17, 5000, 53}, // another host
		{host, 1, 0, 0}, // an echo to the same host
		{{}, 17, 5000, 0}, // the fixed port of console port 5000
	};
	Sessions::ConnectionKeyHash hash;
	for (size_t i = 0; i < std::size(keys); i++)
	{
		for (size_t j = 0; j < std::size(keys); j++)
		{
			EXPECT_EQ(keys[i] == keys[j], i == j) << i << " " << j;
			if (i != j)
			{
				// Equal hashes would be legal for different keys. This asks more: that changing
				// one field of these keys also changes the hash.
				EXPECT_NE(hash(keys[i]), hash(keys[j])) << i << " " << j;
			}
		}
		EXPECT_EQ(hash(keys[i]), hash(ConnectionKey(keys[i])));
	}
}

TEST(SessionKey, ClosedEventRunsEachHandlerOnceInOrder)
{
	NullSession session(ConnectionKey{{}, 6, 1, 2}, IPv4Address{});
	std::vector<int> calls;
	session.AddClosedHandler([&](Sessions::BaseSession* s) {
		EXPECT_EQ(s, &session);
		calls.push_back(1);
	});
	session.AddClosedHandler([&](Sessions::BaseSession*) { calls.push_back(2); });
	session.Reset();
	session.Reset();
	// The first Reset has already run both handlers, so neither the second Reset nor this direct
	// call may add to the list.
	session.RaiseClosed();
	EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST(SessionKey, LockedMapKeepsWhatWasSet)
{
	Sessions::LockedMap<uint16_t, int> map;
	EXPECT_TRUE(map.GetKeys().empty());
	EXPECT_FALSE(map.Get(1));
	map.Set(1, 10);
	map.Set(2, 20);
	// Setting a key again replaces its value and adds no second entry.
	map.Set(1, 11);
	EXPECT_EQ(map.Get(1), 11);
	std::vector<uint16_t> keys = map.GetKeys();
	// Sorted first, so the check does not depend on the order in which the map lists its keys.
	std::sort(keys.begin(), keys.end());
	EXPECT_EQ(keys, (std::vector<uint16_t>{1, 2}));
	EXPECT_TRUE(map.Remove(1));
	EXPECT_FALSE(map.Remove(1));
	map.Clear();
	EXPECT_TRUE(map.GetKeys().empty());
}
