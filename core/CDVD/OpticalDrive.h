// The host optical drive source: a CD or DVD in a drive of the host read as the emulated disc. The
// device (OpticalDriveDevice) reads the medium's layout, raw CD sectors, 2048-byte user data and
// sub-channel Q through a HostOpticalDevice; around it an IO thread polls for media changes, serves
// queued block reads and prefetches into a sector cache, and a keep-alive thread reads a sector every
// 30 seconds so that the drive does not spin down. cdvdPhysicalDiscTable (CdvdAccess.h) is its
// table of operations.
#pragma once

#include "common/linux/HostOpticalDevice.h"
#include "core/CDVD/CdvdAccess.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Error;

struct OpticalDriveTocEntry
{
	uint32_t lba;
	uint8_t track;
	uint8_t control_adr; // control in the high four bits, ADR in the low four
};

class OpticalDriveDevice
{
public:
	// Medium kinds.
	static constexpr int32_t KIND_CD = -1;
	static constexpr int32_t KIND_DVD_SINGLE = 0;
	static constexpr int32_t KIND_DVD_PARALLEL = 1;
	static constexpr int32_t KIND_DVD_OPPOSITE = 2;

	OpticalDriveDevice(std::string device_path, std::unique_ptr<HostOpticalDevice> io);
	~OpticalDriveDevice();

	OpticalDriveDevice(const OpticalDriveDevice&) = delete;
	OpticalDriveDevice& operator=(const OpticalDriveDevice&) = delete;

	// Opens the device again and reads what medium it holds; no medium still opens.
	bool Reopen(Error* error);
	bool ReadDvdInfo();
	bool ReadCdInfo();
	bool ReadSectors2048(uint32_t first, uint32_t count, uint8_t* buffer);
	bool ReadSectorsRaw(uint32_t first, uint32_t count, uint8_t* buffer);
	bool ReadSubchannelQ(CdvdSubQ* record);
	bool IsDiscReady();

	int32_t GetMediaKind() const { return m_media_kind; }
	uint32_t GetSectorCount() const { return m_sector_count; }
	uint32_t GetLayerBreak() const { return m_layer_break; }
	std::vector<OpticalDriveTocEntry> GetTocEntries() const;

private:
	void SetSpindleSpeed(uint32_t speed);

	std::string m_device_path;
	std::unique_ptr<HostOpticalDevice> m_io;
	std::mutex m_lock; // a 2048-byte read's seek and read stay together
	// What the medium is: the IO thread finds out while the table's operations read it.
	std::atomic<int32_t> m_media_kind{KIND_CD};
	std::atomic<uint32_t> m_sector_count{0};
	std::atomic<uint32_t> m_layer_break{0};
	mutable std::mutex m_toc_lock;
	std::vector<OpticalDriveTocEntry> m_toc;
};

// The host's CD/DVD drives, in the host's order.
std::vector<std::string> GetOpticalDriveList();
// Keeps a drive that is in the list, else takes the first drive of the list (empty when there is
// none) and announces it; true when a drive was found.
bool ResolveOpticalDrive(std::string* drive);

// Where the drives come from: the list of drives and the maker of a drive's device
// (cdvdInstallHostSources installs the host's). Without a list there is no drive; without a maker
// no drive opens.
struct OpticalDriveHost
{
	std::function<std::vector<std::string>()> list_drives;
	std::function<std::unique_ptr<HostOpticalDevice>()> create_device;
};
void SetOpticalDriveHost(OpticalDriveHost host);

// The sector-cache slot of a block's first sector.
constexpr uint32_t OpticalDriveCacheSlot(uint32_t block)
{
	return (block ^ (block >> 12) ^ (block >> 24)) & 0xFFF;
}
