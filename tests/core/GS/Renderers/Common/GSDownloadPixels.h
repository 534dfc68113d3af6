// Reads a texture back through a download buffer, one value a pixel (four bytes, or two when `two`),
// row after row.
#pragma once

#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace GSDownloadPixels
{
	inline std::vector<uint32_t> Read(GSDownloadTexture* dl, GSTexture* tex, bool two = false)
	{
		EXPECT_NE(dl, nullptr);
		if (!dl)
			return {};
		const GSSize size = tex->GetSize();
		const uint32_t bpp = two ? 2 : 4;
		const GSRect rc{0, 0, size.width, size.height};
		dl->CopyFromTexture(rc, tex, rc, 0, true);
		dl->Flush();
		EXPECT_TRUE(dl->Map(rc));
		std::vector<uint32_t> out;
		for (int y = 0; y < size.height; y++)
		{
			const uint8_t* row = dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch();
			for (int x = 0; x < size.width; x++)
			{
				uint32_t v = 0;
				std::memcpy(&v, row + static_cast<size_t>(x) * bpp, bpp);
				out.push_back(v);
			}
		}
		return out;
	}
} // namespace GSDownloadPixels
