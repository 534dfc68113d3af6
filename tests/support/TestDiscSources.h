// The host's disc sources (the image and drive tables, the host's optical drives, the
// removable-drive question), installed before a program's first test as the VM manager's start-up
// installs them, so that tests that open images without a VM read them as the program does. A test
// that installs a fake table, drive list or question puts the host's back with
// cdvdInstallHostSources.
#pragma once

#include "core/CDVD/CdvdAccess.h"

#include <gtest/gtest.h>

namespace TestDiscSources
{
	class Environment : public ::testing::Environment
	{
	public:
		void SetUp() override { cdvdInstallHostSources(); }
	};

	inline ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new Environment);
} // namespace TestDiscSources
