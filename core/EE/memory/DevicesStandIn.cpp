// stand-in: the devices on the IOP side are not built. The drive, DEV9 and SPU2 read zero and ignore
// writes (DEV9 as when it is not enabled); IOP memory is IOP RAM, mirrored by its size; the IOP
// hardware registers are a plain shadow block.

#include "core/EE/memory/Devices.h"

#include "core/SysMemory.h"

#include <cstring>

namespace
{
	alignas(16) uint8_t s_iop_hw[0x10000];

	template <typename T>
	T LoadShadow(uint32_t address)
	{
		T value;
		std::memcpy(&value, &s_iop_hw[address & 0xFFFF & ~(sizeof(T) - 1)], sizeof(T));
		return value;
	}

	template <typename T>
	void StoreShadow(uint32_t address, T value)
	{
		std::memcpy(&s_iop_hw[address & 0xFFFF & ~(sizeof(T) - 1)], &value, sizeof(T));
	}

	// The IOP RAM byte of an IOP address, or null outside RAM's 8 MB window.
	uint8_t* IopRam(uint32_t address, size_t size)
	{
		if (!IOPmem || address >= 0x800000)
			return nullptr;
		const uint32_t offset = (address & (SysMemory::GetIOPRAMSize() - 1)) & ~static_cast<uint32_t>(size - 1);
		return IOPmem + offset;
	}

	template <typename T>
	T LoadIop(uint32_t address)
	{
		T value = 0;
		if (const uint8_t* p = IopRam(address, sizeof(T)))
			std::memcpy(&value, p, sizeof(T));
		return value;
	}

	template <typename T>
	void StoreIop(uint32_t address, T value)
	{
		if (uint8_t* p = IopRam(address, sizeof(T)))
			std::memcpy(p, &value, sizeof(T));
	}
} // namespace

uint8_t* IopHw::GetRegisterPage()
{
	return s_iop_hw;
}

uint8_t cdvdReadRegister(uint32_t)
{
	return 0;
}

void cdvdWriteRegister(uint32_t, uint8_t)
{
}

void cdvdCopyConfigBlock(uint8_t* block)
{
	// No NVRAM without the drive: the block of a console never configured.
	std::memset(block, 0, 16);
}

uint8_t DEV9read8(uint32_t)
{
	return 0;
}

uint16_t DEV9read16(uint32_t)
{
	return 0;
}

uint32_t DEV9read32(uint32_t)
{
	return 0;
}

void DEV9write8(uint32_t, uint8_t)
{
}

void DEV9write16(uint32_t, uint16_t)
{
}

void DEV9write32(uint32_t, uint32_t)
{
}

uint16_t SPU2::ReadRegister16(uint32_t)
{
	return 0;
}

void SPU2::WriteRegister16(uint32_t, uint16_t)
{
}

uint8_t iopMemRead8(uint32_t address)
{
	return LoadIop<uint8_t>(address);
}

uint16_t iopMemRead16(uint32_t address)
{
	return LoadIop<uint16_t>(address);
}

uint32_t iopMemRead32(uint32_t address)
{
	return LoadIop<uint32_t>(address);
}

void iopMemWrite8(uint32_t address, uint8_t value)
{
	StoreIop(address, value);
}

void iopMemWrite16(uint32_t address, uint16_t value)
{
	StoreIop(address, value);
}

void iopMemWrite32(uint32_t address, uint32_t value)
{
	StoreIop(address, value);
}

uint8_t IopHw::ShadowRead8(uint32_t address)
{
	return LoadShadow<uint8_t>(address);
}

uint16_t IopHw::ShadowRead16(uint32_t address)
{
	return LoadShadow<uint16_t>(address);
}

uint32_t IopHw::ShadowRead32(uint32_t address)
{
	return LoadShadow<uint32_t>(address);
}

void IopHw::ShadowWrite8(uint32_t address, uint8_t value)
{
	StoreShadow(address, value);
}

void IopHw::ShadowWrite16(uint32_t address, uint16_t value)
{
	StoreShadow(address, value);
}

void IopHw::ShadowWrite32(uint32_t address, uint32_t value)
{
	StoreShadow(address, value);
}

uint8_t IopHw::PageRead8(uint32_t, uint32_t address)
{
	return LoadShadow<uint8_t>(address);
}

uint16_t IopHw::PageRead16(uint32_t, uint32_t address)
{
	return LoadShadow<uint16_t>(address);
}

uint32_t IopHw::PageRead32(uint32_t, uint32_t address)
{
	return LoadShadow<uint32_t>(address);
}

void IopHw::PageWrite8(uint32_t, uint32_t address, uint8_t value)
{
	StoreShadow(address, value);
}

void IopHw::PageWrite16(uint32_t, uint32_t address, uint16_t value)
{
	StoreShadow(address, value);
}

void IopHw::PageWrite32(uint32_t, uint32_t address, uint32_t value)
{
	StoreShadow(address, value);
}
