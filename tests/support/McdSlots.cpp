// The tests' memory cards in front of the card protocol (McdSlots.h).

#include "tests/support/McdSlots.h"

#include "core/SIO/Memcard.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/SioCardSlots.h"

// All members start null, so each call goes to the memory-card layer until a test fills one in.
TestMcdSlots::Overrides TestMcdSlots::overrides;

namespace
{
	class TestCardSlots final : public SioCardSlots
	{
	public:
		bool IsPresent(uint32_t port, uint32_t slot) override
		{
			// Copied to a local, so the pointer tested is the pointer called.
			if (const auto is_present = TestMcdSlots::overrides.is_present)
				return is_present(port, slot);
			return FileMcd_CardSlots().IsPresent(port, slot);
		}

		uint64_t GetCRC(uint32_t port, uint32_t slot) override
		{
			if (const auto get_crc = TestMcdSlots::overrides.get_crc)
				return get_crc(port, slot);
			return FileMcd_CardSlots().GetCRC(port, slot);
		}

		void EjectAll() override
		{
			if (const auto eject_all = TestMcdSlots::overrides.eject_all)
				eject_all();
			else
				FileMcd_CardSlots().EjectAll();
		}
	};

	TestCardSlots s_test_cards;
} // namespace

// Saves the overrides without clearing them: those set earlier stay in effect during the
// installation.
TestMcdSlots::Installation::Installation()
	: m_saved(overrides)
{
	MemoryCardProtocol::SetCardSlots(&s_test_cards);
}

TestMcdSlots::Installation::~Installation()
{
	// Puts back the saved values, dropping whatever the test assigned since the constructor ran.
	overrides = m_saved;
	MemoryCardProtocol::SetCardSlots(&FileMcd_CardSlots());
}
