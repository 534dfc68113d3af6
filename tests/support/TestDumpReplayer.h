// The dump replayer as the tests that step it by hand drive it: its running flag (kept in
// GSDumpReplayer::Internal, shared by the dump and the live replay), set as ReplayerExecute sets it
// before its loop; and a loaded dump with packets that no dump reader accepts in some places, which
// a test hands the replayer to play (GSDumpReplayer::Initialize of a GSDumpSource).
#pragma once

#include "core/GSDumpFile.h"
#include "core/VM/GSDumpReplayer.h"

#include <cstddef>
#include <map>
#include <memory>
#include <utility>

namespace TestDumpReplayer
{
	inline void SetRunning(bool running)
	{
		GSDumpReplayer::Internal::s_running.store(running, std::memory_order_release);
	}

	// A dump the reader has loaded, with the packets a test put in place of some of its own. A
	// substitute's data must hold its length in bytes and outlive the replay.
	class SubstitutedDump final : public GSDumpSource
	{
	public:
		explicit SubstitutedDump(std::unique_ptr<GSDumpFile> dump) : m_dump(std::move(dump)) {}

		// Packet `index` (one of the dump's) reads as `packet` from now on.
		void Substitute(size_t index, const GSDumpPacket& packet) { m_substitutes[index] = packet; }

		const std::string& GetSerial() const override { return m_dump->GetSerial(); }
		uint32_t GetCRC() const override { return m_dump->GetCRC(); }
		const std::vector<uint8_t>& GetRegsData() const override { return m_dump->GetRegsData(); }
		const std::vector<uint8_t>& GetStateData() const override { return m_dump->GetStateData(); }
		size_t GetPacketCount() const override { return m_dump->GetPacketCount(); }
		GSDumpPacket GetPacket(size_t index) const override
		{
			const auto it = m_substitutes.find(index);
			return (it != m_substitutes.end()) ? it->second : m_dump->GetPacket(index);
		}
		size_t GetFrameCount() const override { return m_dump->GetFrameCount(); }
		size_t GetLastFrameIndex() const override { return m_dump->GetLastFrameIndex(); }
		const std::string& GetDamage() const override { return m_dump->GetDamage(); }
		bool IsDamageLocated() const override { return m_dump->IsDamageLocated(); }

	private:
		std::unique_ptr<GSDumpFile> m_dump;
		std::map<size_t, GSDumpPacket> m_substitutes;
	};
} // namespace TestDumpReplayer
