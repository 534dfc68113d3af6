// The mass storage device ("Msd"): a host image file of 512-byte blocks shown to the console as a
// USB disk. Subtypes 0-2 speak the bulk-only transport (31-byte command blocks, 13-byte status
// blocks) with a small SCSI command set; subtype 3 is a memory-stick reader that takes UFI commands
// as class control requests and streams image data on its bulk IN endpoint. Image reads and writes
// happen inside the packet call.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include "common/FileSystem.h"

#include <cstddef>
#include <cstdint>

namespace usb_msd
{
	inline constexpr uint32_t MSD_BLOCK_SIZE = 512;
	inline constexpr uint32_t MSD_BUFFER_SIZE = 4096;
	inline constexpr uint32_t MSD_SENSE_SIZE = 18;
	inline constexpr uint32_t MSD_CBW_SIZE = 31;
	inline constexpr uint32_t MSD_CSW_SIZE = 13;
	inline constexpr uint32_t MSD_CBW_SIGNATURE = 0x43425355; // "USBC"
	inline constexpr uint32_t MSD_CSW_SIGNATURE = 0x53425355; // "USBS"
	inline constexpr uint32_t MSD_SUBTYPE_COUNT = 4;
	inline constexpr uint32_t MSD_SUBTYPE_MSAC = 3;

	enum MsdPhase : uint8_t
	{
		MSD_PHASE_COMMAND = 0, // a command block is expected
		MSD_PHASE_DATA_OUT = 1,
		MSD_PHASE_DATA_IN = 2,
		MSD_PHASE_STATUS = 3, // a status block is due
	};

	// The status block being built; the first 13 bytes go on the wire.
	struct MsdCsw
	{
		uint32_t signature;
		uint32_t tag;
		uint32_t residue;
		uint8_t status;
		uint8_t padding[3];
	};
	static_assert(sizeof(MsdCsw) == 16);

	// The device's transport state, saved as one little-endian block.
	struct MsdSaved
	{
		MsdCsw csw;
		uint8_t phase;
		uint8_t padding0[3];
		uint32_t data_len; // data still to move in the data phase
		uint32_t tag; // tag of the current command block
		uint32_t file_transfer; // the data phase moves image blocks
		uint32_t failed; // the status block will report a failure
		uint32_t buffer_offset; // never above MSD_BUFFER_SIZE
		uint8_t buffer[MSD_BUFFER_SIZE];
		uint8_t sense[MSD_SENSE_SIZE];
		uint8_t last_op;
		uint8_t padding1;
		uint32_t csw_tag;
		uint32_t command_in_progress;
		uint8_t padding2[4];
		int64_t mtime; // the image's modification time, seconds
	};
	static_assert(sizeof(MsdSaved) == 4176);
	static_assert(offsetof(MsdSaved, phase) == 16 && offsetof(MsdSaved, data_len) == 20 &&
				  offsetof(MsdSaved, buffer_offset) == 36 && offsetof(MsdSaved, buffer) == 40 &&
				  offsetof(MsdSaved, sense) == 4136 && offsetof(MsdSaved, last_op) == 4154 &&
				  offsetof(MsdSaved, csw_tag) == 4156 && offsetof(MsdSaved, command_in_progress) == 4160 &&
				  offsetof(MsdSaved, mtime) == 4168);

	struct MsdState : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;
		uint32_t subtype = 0;

		MsdSaved f{};

		FileSystem::ManagedCFilePtr file;
		int64_t image_size = 0;
		// Where the next image read or write starts.
		int64_t image_pos = 0;
		// An IN or OUT packet left waiting for the status block; none or one.
		USBPacket* packet = nullptr;
	};

	class MsdDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const char*> SubTypes() const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
	};
} // namespace usb_msd
