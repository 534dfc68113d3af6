// The PS1 BIOS console capture: which calls are captured, the folding of repeated lines and the
// flush at reset.

#include "tests/core/IOP/IopTestSupport.h"

#include "core/IOP/IopConsole.h"
#include "tests/TestLogCapture.h"

#include <cstring>
#include <string>

namespace
{
	class IopConsoleTest : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopFixture::SetUp();
			m_enabled = IOPout.IsEnabled();
			IOPout.SetEnabled(true);
			psxBiosConsoleReset();
			m_log.emplace();
		}

		void TearDown() override
		{
			m_log.reset();
			IOPout.SetEnabled(false);
			psxBiosConsoleReset();
			IOPout.SetEnabled(m_enabled);
			IopFixture::TearDown();
		}

		// A call through a PS1 BIOS vector with t1 = function and a0-a2 as given.
		static void Call(uint32_t vector, uint32_t function, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0)
		{
			iopRegs.pc = 0x80000000 | vector;
			iopRegs.gpr[IopGpr::t1] = function;
			iopRegs.gpr[IopGpr::a0] = a0;
			iopRegs.gpr[IopGpr::a1] = a1;
			iopRegs.gpr[IopGpr::a2] = a2;
			const IopRegisters before = iopRegs;
			psxBiosConsoleCapture();
			EXPECT_EQ(std::memcmp(&before, &iopRegs, sizeof(before)), 0) << "guest state untouched";
		}

		static uint32_t Text(const std::string& text)
		{
			std::memcpy(iopMem + 0x4000, text.c_str(), text.size() + 1);
			return 0x4000;
		}

		std::string Log() const { return m_log->Text(); }

	private:
		bool m_enabled = false;
		std::optional<TestLogCapture> m_log;
	};

	TEST_F(IopConsoleTest, CapturedCallsAndTheOnesLeftAlone)
	{
		Call(0xA0, 0x3E, Text("puts")); // puts
		Call(0xB0, 0x3D, 'p'); // putchar
		Call(0xA0, 0x09, 'c', 1); // putc to stdout
		Call(0xA0, 0x09, 'x', 2); // putc to another descriptor: not captured
		Call(0xB0, 0x35, 1, Text("w"), 2); // write(1, "w\0", 2): the NUL ends the line too
		Call(0xA0, 0x03, 0, Text("no\n"), 3); // write(0, ...): not captured
		Call(0xC0, 0x3E, Text("c0\n")); // nothing through the C0 vector
		Call(0xA0, 0x3E, Text("")); // an empty line is dropped
		EXPECT_EQ(Log(), "puts\npcw\n");
	}

	TEST_F(IopConsoleTest, RepeatedLinesAreFoldedAndCountedAtTheNextLine)
	{
		for (int i = 0; i < 5; i++)
			Call(0xA0, 0x3E, Text("same"));
		EXPECT_EQ(Log(), "same\n");
		Call(0xA0, 0x3E, Text("other"));
		EXPECT_EQ(Log(), "same\n[4 more]\nother\n");
	}

	TEST_F(IopConsoleTest, ResetFlushesThePartialLineAndTheRepeatCount)
	{
		Call(0xA0, 0x3E, Text("again"));
		Call(0xA0, 0x3E, Text("again"));
		for (const char c : std::string("tail"))
			Call(0xA0, 0x3C, static_cast<uint32_t>(c));
		EXPECT_EQ(Log(), "again\n") << "text without a newline waits";
		psxCpuReset();
		IOPout.Write("\n");
		EXPECT_EQ(Log(), "again\n[1 more]\ntail\n");
	}
} // namespace
