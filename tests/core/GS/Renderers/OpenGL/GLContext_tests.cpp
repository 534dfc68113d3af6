/*
 * Opens real OpenGL contexts with no window and checks the version chosen, which context is
 * current, changes of surface and the adapter query. Failures are read from two places: creation
 * reports through the Error passed in, while a refused surface change is looked for in the
 * captured log.
 */
#include "common/Error.h"
#include "core/GS/Renderers/OpenGL/GLContext.h"
#include "core/GS/Renderers/OpenGL/GLContextEGL.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestContext.h"

#include <gtest/gtest.h>

TEST(GLContextTest, SurfacelessContextTakesTheFirstVersionTheDriverAccepts)
{
	{
		// The software driver has no 9.9: the next entry is taken and recorded.
		const GLContext::Version versions[] = {{9, 9}, {3, 3}};
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(WindowInfo(), versions, &error);
		ASSERT_TRUE(context) << error.GetDescription();
		EXPECT_EQ(context->GetVersion().major, 3);
		EXPECT_EQ(context->GetVersion().minor, 3);
		EXPECT_TRUE(context->IsCurrent());
		// glGetString gives null when no context is current, so a name here shows that creation
		// left the context bound and usable.
		EXPECT_NE(glGetString(GL_RENDERER), nullptr);
		EXPECT_TRUE(GLLoader::IsAtLeast(3, 3));
		EXPECT_TRUE(GLLoader::GetExtensions().ARB_shading_language_420pack);
		EXPECT_FALSE(context->SupportsSwapControlTear());

		// A context shares objects with another on the same display, not current until asked.
		std::unique_ptr<GLContext> shared = context->CreateSharedContext(WindowInfo(), &error);
		ASSERT_TRUE(shared) << error.GetDescription();
		EXPECT_EQ(shared->GetVersion().major, 3);
		EXPECT_FALSE(shared->IsCurrent());
		EXPECT_TRUE(shared->MakeCurrent());
		// A thread has at most one current OpenGL context, so binding the shared one displaces the
		// first.
		EXPECT_FALSE(context->IsCurrent());
		EXPECT_TRUE(shared->ReleaseCurrent());
		EXPECT_FALSE(shared->IsCurrent());
	}
	{
		Error error;
		// An empty list leaves no version to try, so the general message is expected.
		EXPECT_FALSE(GLContext::Create(WindowInfo(), std::span<const GLContext::Version>(), &error));
		EXPECT_EQ(error.GetDescription(), "Failed to create any contexts.");
	}
	{
		WindowInfo wi;
		wi.type = WindowInfo::Type::X11; // no display connection
		Error error;
		EXPECT_FALSE(GLContext::Create(wi, &error));
		EXPECT_FALSE(error.GetDescription().empty());
	}
}

TEST(GLContextTest, SurfaceChangeToAnUnknownTypeFailsWithItsReport)
{
	Error error;
	std::unique_ptr<GLContext> context = GLContext::Create(WindowInfo(), &error);
	ASSERT_TRUE(context) << error.GetDescription();
	TestLogCapture log;
	WindowInfo wi;
	// The cast makes a value for the unknown-type path; the expected log text ends in the same
	// number, so change both together.
	wi.type = static_cast<WindowInfo::Type>(2);
	EXPECT_FALSE(context->ChangeSurface(wi));
	EXPECT_TRUE(log.Contains("Failed to change surface: Unknown window info type 2")) << log.Text();

	// Back to surfaceless: a new 1x1 pbuffer, the context current again.
	EXPECT_TRUE(context->ChangeSurface(WindowInfo()));
	EXPECT_TRUE(context->MakeCurrent());
	EXPECT_TRUE(context->SwapBuffers());
	// EGL itself is asked here: it reports no display when the thread has no current context.
	EXPECT_NE(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
}

TEST(GLContextTest, AdapterQueryUsesAThrowAwayContextOnceAndRemembersItsEntry)
{
	const std::vector<GSDeviceOGL::AdapterInfo> first = GSDeviceOGL::GetAdapterInfo();
	ASSERT_EQ(first.size(), 1u);
	// Ties the test to Mesa's software rasteriser; a hardware driver's name fails here.
	EXPECT_NE(first[0].name.find("llvmpipe"), std::string::npos) << first[0].name;
	// OpenGL 3.3 requires at least 1024.
	EXPECT_GE(first[0].max_texture_size, 1024u);
	EXPECT_GT(first[0].max_upscale_multiplier, 0u);
	const std::vector<GSDeviceOGL::AdapterInfo> second = GSDeviceOGL::GetAdapterInfo();
	ASSERT_EQ(second.size(), 1u);
	EXPECT_EQ(second[0].name, first[0].name);
	EXPECT_EQ(second[0].max_texture_size, first[0].max_texture_size);
}
