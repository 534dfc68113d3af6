// A BIOS of our own for tests that boot the VM without caring what the ROM runs: a ROM image whose
// reset code spins in place, written where the BIOS loader looks for it, and the loader's published
// values forgotten again afterwards so that other tests of the program see no BIOS.
#pragma once

#include "common/Error.h"
#include "common/Path.h"
#include "core/EE/bios/BiosImage.h"
#include "tools/romimage/RomImage.h"

#include <filesystem>
#include <string>

namespace TestBios
{
	// Writes "idle.bin" into folder (made when missing) and returns its name, empty on failure.
	inline std::string WriteIdleBios(const std::string& folder, Error* error)
	{
		RomImage::Options rom;
		// b . ; nop
		rom.reset_code = {0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
		rom.romver = "0230AC20080220";
		std::error_code ec;
		std::filesystem::create_directories(folder, ec);
		if (!RomImage::Write(Path::Combine(folder, "idle.bin"), rom, error))
			return {};
		return "idle.bin";
	}

	// Drops what the last BIOS load published.
	inline void ForgetLoadedBios()
	{
		biosRomImage.clear();
		biosZone.clear();
		biosSerial.clear();
		biosDescription.clear();
		biosPath.clear();
		biosVersion = 0;
	}
} // namespace TestBios
