// HostOpticalDevice: one CD/DVD drive of the host, as the disc layer's host-drive source uses it.
// The operations answer 0 or an errno value (reads: bytes or -errno), so that a caller can report
// the host's error; the Linux device is a kernel "sr" node, and tests give a device of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HostOpticalDevice
{
public:
	static constexpr uint32_t RAW_SECTOR_SIZE = 2352;
	static constexpr uint32_t SENSE_SIZE = 20;
	// The speed that asks the drive for its fastest.
	static constexpr uint32_t SPEED_MAX = 0xFFFF;

	// One layer's physical-format descriptor of a DVD.
	struct DvdLayer
	{
		uint8_t layers_field = 0; // 0 one layer, 1 two layers
		bool opposite_track_path = false;
		uint32_t start_sector = 0;
		uint32_t end_sector = 0;
		uint32_t end_sector_layer0 = 0;
	};

	// A track of a CD's table of contents (the lead-out is not listed).
	struct TocTrack
	{
		uint8_t track = 0;
		uint8_t control = 0; // 4 bits: 0x4 is a data track
		uint8_t adr = 0; // 4 bits
		uint32_t start_lba = 0;
	};

	struct SubchannelQ
	{
		uint8_t control = 0;
		uint8_t adr = 0;
		uint8_t track = 0;
		uint8_t index = 0;
	};

	virtual ~HostOpticalDevice() = default;

	virtual int Open(const std::string& path) = 0;
	virtual void Close() = 0;
	virtual bool IsOpen() const = 0;

	// 0 when a medium sits in the drive and can be read; ENOMEDIUM when not, or the query's error.
	virtual int CheckMedium() = 0;
	virtual int ReadDvdLayer(uint32_t layer, DvdLayer* out) = 0;
	virtual int ReadToc(std::vector<TocTrack>* tracks) = 0;
	virtual int GetSizeBytes(uint64_t* bytes) = 0;
	// Read speed in KB/s; SPEED_MAX for the fastest.
	virtual int SetSpeed(uint32_t kb_per_second) = 0;
	// 2048-byte user-data sectors: the bytes read (fewer at the end of the medium) or -errno.
	virtual int64_t ReadSectors2048(uint32_t first, uint32_t count, void* buffer) = 0;
	// One raw 2352-byte sector (sync, headers, user data, EDC/ECC; no sub-channel). On failure the
	// drive's sense data, when it gave any, is in sense (SENSE_SIZE bytes) and its length in
	// sense_length.
	virtual int ReadSectorRaw(uint32_t lsn, void* buffer, uint8_t* sense, uint32_t* sense_length) = 0;
	// Sub-channel Q at the current position.
	virtual int ReadSubchannelQ(SubchannelQ* out) = 0;

	// The kernel's device.
	static std::unique_ptr<HostOpticalDevice> CreateLinuxDevice();
	// The host's optical drives ("/dev/sr0", ...), in the kernel's order, from the "sr" entries of
	// sysfs's block folder under the given root.
	static std::vector<std::string> ListDrives(const std::string& sysfs_root = "/sys");
};
