// The memory cards a test puts in front of the card protocol: while a TestMcdSlots::Installation
// lives, the serial ports reach cards that answer with what the test put in `overrides`; a member
// left null reaches the memory-card layer itself (FileMcd_CardSlots). Its end installs the memory-card
// layer's cards, as the VM manager does.
#pragma once

#include <cstdint>

namespace TestMcdSlots
{
	struct Overrides
	{
		bool (*is_present)(uint32_t port, uint32_t slot) = nullptr;
		uint64_t (*get_crc)(uint32_t port, uint32_t slot) = nullptr;
		void (*eject_all)() = nullptr;
	};

	// Set and read on the thread that runs the card protocol.
	extern Overrides overrides;

	// A fixture's member: keeps `overrides` as they were before it and puts them back at its end.
	class Installation
	{
	public:
		Installation();
		~Installation();
		Installation(const Installation&) = delete;
		Installation& operator=(const Installation&) = delete;

	private:
		Overrides m_saved;
	};
} // namespace TestMcdSlots
