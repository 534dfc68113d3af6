/*
 * Carries out the GS thread's ring commands by passing each to the matching GS entry point,
 * through one stateless target object; packets are also noted for crash reports and their byte
 * sizes turned into quadwords.
 */
#include "core/GS/GSCommandTarget.h"

#include "common/CrashHandler.h"
#include "core/GS/GS.h"

namespace
{
	class GSEntryPointTarget final : public GSCommandTarget
	{
	public:
		void Vsync(const MTGS::VsyncPayload& payload) override
		{
			GSvsync(payload.Field(), payload.registers_written != 0);
		}

		int32_t Freeze(uint32_t mode, GSFreezeData* data) override { return GSfreeze(mode, data); }

		void Reset(bool hardware_reset) override { GSreset(hardware_reset); }

		void SoftReset(uint32_t mask) override { GSgifSoftReset(mask); }

		void Packet(const GSPacketCommand& packet) override
		{
			// Noted before the data check and the transfer, so a crash inside the transfer finds
			// its own packet on record, and packets without data are noted too.
			GSCrashNotes::SetCommand(static_cast<uint32_t>(packet.type), packet.offset, packet.size, packet.path,
				packet.buffer, packet.buffer_size);
			if (!packet.data)
				return;
			if (packet.type == MTGS::RingCommandType::LiveGSPacket)
				GSgifTransferLive(packet.data, packet.size / 16);
			else
				GSgifTransfer(packet.data, packet.size / 16);
		}

		void InitAndReadFIFO(uint8_t* mem, uint32_t qwc) override { GSInitAndReadFIFO(mem, qwc); }

		void Call(const std::function<void()>& function) override { function(); }
	};
} // namespace

GSCommandTarget& GSCommandTarget::EntryPoints()
{
	static GSEntryPointTarget s_target;
	return s_target;
}
