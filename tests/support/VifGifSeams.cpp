// The GIF link of the VIF's tests (VifGifSeams.h).

#include "tests/support/VifGifSeams.h"

#include "core/VIF/VifGifLink.h"

// Neither end of an Installation resets these members, so what a test sets stays until it is
// changed.
TestVifGif::Overrides TestVifGif::overrides;

namespace
{
	class TestGifLink final : public VifGifLink
	{
	public:
		uint32_t DirectToPath2(const uint8_t* data, uint32_t size, bool high_priority) override
		{
			// Read at each call, so a test may set or clear the override while the link is
			// installed.
			if (const auto direct_to_path2 = TestVifGif::overrides.direct_to_path2)
				return direct_to_path2(data, size, high_priority);
			return vifGifUnitLink().DirectToPath2(data, size, high_priority);
		}

		bool PathBusy(uint32_t path) override
		{
			if (const auto path_busy = TestVifGif::overrides.path_busy)
				return path_busy(path);
			return vifGifUnitLink().PathBusy(path);
		}

		uint32_t ActivePath() override { return vifGifUnitLink().ActivePath(); }
		void MaskPath3(bool masked) override { vifGifUnitLink().MaskPath3(masked); }
	};

	TestGifLink s_test_link;
} // namespace

TestVifGif::Installation::Installation()
{
	vifSetGifLink(&s_test_link);
}

TestVifGif::Installation::~Installation()
{
	// The link that stood before is not remembered: ending an inner Installation also ends the
	// outer one's effect.
	vifSetGifLink(&vifGifUnitLink());
}
