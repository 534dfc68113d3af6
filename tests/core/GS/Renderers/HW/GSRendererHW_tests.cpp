// The hardware renderer.

#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include <gtest/gtest.h>

TEST(GSRendererHWTest, HasNoTextureCacheBeforeOneIsMade)
{
	EXPECT_EQ(g_hw_texture_cache, nullptr);
}
