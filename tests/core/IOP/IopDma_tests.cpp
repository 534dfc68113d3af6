#include "tests/core/IOP/IopTestSupport.h"

#include "core/IOP/IopDma.h"
#include "tests/TestLogCapture.h"

namespace
{
	class IopDma8 : public IopTest::IopFixture
	{
	protected:
		static inline uint8_t* s_memory = nullptr;
		static inline int32_t s_bytes = -1;
	};
} // namespace

// The DEV9 channel hands the device twice the byte count; a transfer that would run past IOP RAM is
// cut to what RAM holds after its start, with an error line.
TEST_F(IopDma8, SizesAreKeptInsideIopRam)
{
	iopDevices.dev9_read_dma8 = [](uint8_t* memory, int32_t bytes) {
		s_memory = memory;
		s_bytes = bytes;
	};
	const uint32_t ram = SysMemory::GetIOPRAMSize();
	struct Case
	{
		uint32_t madr;
		uint32_t bcr;
		int32_t passed;
		bool cut;
	};
	const Case cases[] = {
		{0x1000, (4u << 16) | 128, 4 * 128 * 8, false}, // 4 blocks of 128 words: 2 KiB
		{ram - 0x1000, (1u << 16) | 1024, 0x1000 * 2, false}, // 1024 words: ends exactly at the end of RAM
		{ram - 0x1000, (2u << 16) | 1024, 0x1000 * 2, true},
		{0, 0xFFFFFFFFu, static_cast<int32_t>(ram) * 2, true}, // a count that overflows 32 bits
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.madr << " " << c.bcr);
		TestLogCapture log;
		psxDma8(c.madr, c.bcr, 0x01000200);
		EXPECT_EQ(s_memory, iopMem + c.madr);
		EXPECT_EQ(s_bytes, c.passed);
		EXPECT_EQ(log.Contains("passes the end of IOP memory"), c.cut);
	}
}
