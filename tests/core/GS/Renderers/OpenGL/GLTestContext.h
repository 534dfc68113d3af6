// A surfaceless GL context on the software driver for the tests of the GL objects that need no
// device: made once for the process and made current again for each test (a device test in
// between makes its own current).
#pragma once

#include "common/Error.h"
#include "core/GS/Renderers/OpenGL/GLContext.h"

#include <gtest/gtest.h>

#include <memory>

namespace GLTestSupport
{
	inline GLContext* GetTestContext()
	{
		static std::unique_ptr<GLContext> context = [] {
			Error error;
			std::unique_ptr<GLContext> c = GLContext::Create(WindowInfo(), &error);
			EXPECT_TRUE(c) << error.GetDescription();
			return c;
		}();
		return context.get();
	}

	class GLContextTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			GLContext* context = GetTestContext();
			ASSERT_NE(context, nullptr);
			ASSERT_TRUE(context->MakeCurrent());
		}
	};
} // namespace GLTestSupport
