// An IOP with its recompiler reserved, reset and made the active provider, the reported errors
// cleared; the wait-loop speed hack is put back after the test.
#pragma once

#include "core/Config.h"
#include "core/x86/iR3000A.h"
#include "tests/core/IOP/IopTestSupport.h"
#include "tests/support/TestHost.h"

namespace IopRecTestSupport
{
	class IopRecFixture : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopTest::IopFixture::SetUp();
			m_wait_loop = EmuConfig.Speedhacks.WaitLoop;
			iopRecompiler.Reserve();
			iopRecompiler.Reset();
			iopActiveCpu = &iopRecompiler;
			TestHost::g_reported_errors.clear();
		}

		void TearDown() override
		{
			EmuConfig.Speedhacks.WaitLoop = m_wait_loop;
			iopRecompiler.Shutdown();
			IopTest::IopFixture::TearDown();
		}

	private:
		bool m_wait_loop = true;
	};
} // namespace IopRecTestSupport
