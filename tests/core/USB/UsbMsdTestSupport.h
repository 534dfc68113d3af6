// Shared by the mass storage tests: command blocks, status blocks and a whole bulk-only command
// (command block, data phase, status block) run against a device's packets.
#pragma once

#include "core/USB/UsbMsd.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A 31-byte command block wrapper around a SCSI command (up to 16 bytes).
inline std::vector<uint8_t> UsbMsdCbw(uint32_t tag, uint32_t length, bool in, const std::vector<uint8_t>& cdb,
	uint8_t lun = 0)
{
	std::vector<uint8_t> cbw(usb_msd::MSD_CBW_SIZE, 0);
	auto put32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			cbw[at + i] = static_cast<uint8_t>(v >> (8 * i));
	};
	put32(0, usb_msd::MSD_CBW_SIGNATURE);
	put32(4, tag);
	put32(8, length);
	cbw[12] = in ? 0x80 : 0x00;
	cbw[13] = lun;
	cbw[14] = static_cast<uint8_t>(cdb.size());
	std::copy(cdb.begin(), cdb.begin() + std::min<size_t>(cdb.size(), 16), cbw.begin() + 15);
	return cbw;
}

// READ(10)/WRITE(10) and READ(12)/WRITE(12) command descriptors.
inline std::vector<uint8_t> UsbMsdRw10(uint8_t op, uint32_t lba, uint16_t count)
{
	return {op, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
		static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0};
}

inline std::vector<uint8_t> UsbMsdRw12(uint8_t op, uint32_t lba, uint32_t count)
{
	return {op, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
		static_cast<uint8_t>(lba), static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
		static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0, 0};
}

inline uint32_t UsbMsdLE32(const std::vector<uint8_t>& v, size_t at)
{
	return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

inline uint32_t UsbMsdBE32(const std::vector<uint8_t>& v, size_t at)
{
	return (static_cast<uint32_t>(v[at]) << 24) | (v[at + 1] << 16) | (v[at + 2] << 8) | v[at + 3];
}

// A parsed status block.
struct UsbMsdCsw
{
	bool valid = false; // 13 bytes with the "USBS" signature
	uint32_t tag = 0;
	uint32_t residue = 0;
	uint8_t status = 0xFF;
};

inline UsbMsdCsw UsbMsdParseCsw(const std::vector<uint8_t>& bytes)
{
	UsbMsdCsw csw;
	if (bytes.size() != usb_msd::MSD_CSW_SIZE || UsbMsdLE32(bytes, 0) != usb_msd::MSD_CSW_SIGNATURE)
		return csw;
	csw.valid = true;
	csw.tag = UsbMsdLE32(bytes, 4);
	csw.residue = UsbMsdLE32(bytes, 8);
	csw.status = bytes[12];
	return csw;
}

// A file of `size` bytes whose byte i is a mix of i's bytes, so any block is recognisable.
inline std::vector<uint8_t> UsbMsdPattern(size_t size)
{
	std::vector<uint8_t> v(size);
	for (size_t i = 0; i < size; i++)
		v[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9) ^ (i >> 17));
	return v;
}

inline bool UsbMsdWriteFile(const std::string& path, const std::vector<uint8_t>& data)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
	return static_cast<bool>(out);
}

inline std::vector<uint8_t> UsbMsdReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
