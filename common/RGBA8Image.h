// RGBA8Image: an in-memory picture of 32-bit RGBA pixels (bytes R, G, B, A in memory, rows top to
// bottom, no padding), loaded from and saved to PNG, JPEG, WebP and BMP files or buffers. The
// format is chosen by the file name's extension, case-insensitively; a name without one is PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

class RGBA8Image
{
public:
	RGBA8Image() = default;
	RGBA8Image(uint32_t width, uint32_t height, std::vector<uint32_t> pixels);
	RGBA8Image(const RGBA8Image&) = default;
	RGBA8Image(RGBA8Image&&) noexcept = default;
	RGBA8Image& operator=(const RGBA8Image&) = default;
	RGBA8Image& operator=(RGBA8Image&&) noexcept = default;

	uint32_t GetWidth() const { return m_width; }
	uint32_t GetHeight() const { return m_height; }
	bool IsValid() const { return m_width > 0 && m_height > 0; }
	const std::vector<uint32_t>& GetPixels() const { return m_pixels; }
	const uint32_t* GetRow(uint32_t y) const { return m_pixels.data() + static_cast<size_t>(y) * m_width; }

	void SetPixels(uint32_t width, uint32_t height, std::vector<uint32_t> pixels);

	// Every load leaves the image unchanged when it fails.
	bool LoadFromFile(std::string_view path);
	bool LoadFromStream(std::string_view filename, std::FILE* fp);
	bool LoadFromBuffer(std::string_view filename, const void* data, size_t size);

	// `quality` uses its low eight bits: PNG compression level min(quality / 10, 9), JPEG and WebP
	// quality 0-100, ignored by BMP. A failed save to a file deletes the partial file.
	bool SaveToFile(std::string_view path, int quality = 85) const;
	bool SaveToStream(std::string_view filename, std::FILE* fp, int quality = 85) const;
	bool SaveToBuffer(std::string_view filename, std::vector<uint8_t>* out, int quality = 85) const;

private:
	uint32_t m_width = 0;
	uint32_t m_height = 0;
	std::vector<uint32_t> m_pixels;
};
