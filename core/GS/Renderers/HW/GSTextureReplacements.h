// GSTextureReplacements: texture replacement and dumping for the hardware renderer's texture cache.
// A texture is named by its hash-cache key; files named that way in the game's "replacements"
// folder (PNG or DDS) are drawn instead of the texture, and textures are dumped as PNG files to the
// game's "dumps" folder under the same names. One instance per process; everything runs on the GS
// thread apart from the loader thread, which reads replacement files and writes dumps.
#pragma once

#include "core/Config.h"
#include "core/GS/GSRegs.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class GSLocalMemory;

// The identity of a texture for replacement and dumping.
struct TextureName
{
	uint64_t TEX0Hash = 0;
	uint64_t CLUTHash = 0; // 0 for formats without a palette, and in names without a CLUT field
	uint32_t region_width = 0; // 0: the whole texture
	uint32_t region_height = 0;
	// PSM bits 0-5, TW 6-9, TH 10-13, bit 14 zero, TA0 15-22, AEM 23, TA1 24-31.
	uint32_t bits = 0;
	uint32_t miplevel = 0;

	uint32_t PSM() const { return bits & 0x3f; }
	uint32_t TW() const { return (bits >> 6) & 0xf; }
	uint32_t TH() const { return (bits >> 10) & 0xf; }

	bool operator==(const TextureName& other) const = default;
};

struct TextureNameHash
{
	size_t operator()(const TextureName& name) const;
};

struct ReplacementMipLevel
{
	uint32_t width = 0;
	uint32_t height = 0;
	uint32_t pitch = 0;
	std::vector<uint8_t> data;
};

// One loaded replacement file. `pitch` is between rows of pixels (Color) or of 4x4 blocks.
struct ReplacementImage
{
	uint32_t width = 0;
	uint32_t height = 0;
	GSTexture::Format format = GSTexture::Format::Color;
	uint8_t alpha_min = 0;
	uint8_t alpha_max = 0xff;
	uint32_t pitch = 0;
	std::vector<uint8_t> data;
	std::vector<ReplacementMipLevel> mips;
};

namespace GSTextureReplacements
{
	// ---- names ----
	TextureName GetTextureName(const GSTextureCache::HashCacheKey& key, uint32_t miplevel);
	// The name a replacement file's name (without folder) stands for; false when no form matches.
	bool ParseReplacementName(std::string_view filename, TextureName* name);
	// The dump file name (without folder) of a name at a mip level.
	std::string GetDumpFilename(const TextureName& name, uint32_t level);
	// The hash-cache key a name stands for (TEX0 with PSM, TW and TH only).
	GSTextureCache::HashCacheKey GetHashCacheKey(const TextureName& name);
	// Whether a game serial can name one folder below the textures folder.
	bool IsUsableSerialFolderName(std::string_view serial);

	// ---- life cycle ----
	void Initialize();
	void GameChanged();
	void ReloadReplacementMap();
	void UpdateConfig(const KorvuConfig::GSOptions& old_config);
	void Shutdown();

	bool HasReplacementTextures();
	bool HasReplacementForAnyPalette(const GSTextureCache::HashCacheKey& key);
	uint32_t GetLoadedTextureCount();
	uint32_t GetDumpedTextureCount();

	// ---- lookup and loading ----
	// The replacement texture of `key`, owned by the caller; null when there is none yet. `pending`
	// is set when a background load was queued or is in flight.
	GSTexture* FindReplacementTexture(
		const GSTextureCache::HashCacheKey& key, bool mipmap, bool* pending, std::array<uint8_t, 2>* alpha_minmax);
	// At VSync: hands textures loaded in the background to `cache`, the renderer's texture cache
	// (null: they are made and dropped, their images stay cached).
	void ProcessAsyncLoadedTextures(GSTextureCache* cache);
	void PrecacheAllReplacements();
	std::optional<ReplacementImage> LoadReplacementFile(const std::string& path, bool only_base_level);
	GSTexturePtr CreateReplacementGPUTexture(const ReplacementImage& image, bool mipmap);
	// Waits until the loader thread has nothing queued and runs no job (tests and tools).
	void WaitForLoaderIdle();

	// ---- image loaders ----
	using ReplacementLoader = bool (*)(const std::string& path, ReplacementImage* image, bool only_base_level);
	ReplacementLoader GetReplacementLoader(std::string_view filename);
	bool LoadPngReplacement(const std::string& path, ReplacementImage* image, bool only_base_level);
	bool LoadDdsReplacement(const std::string& path, ReplacementImage* image, bool only_base_level);
	// Smallest and largest alpha of an image's base level (compressed formats decoded block by block).
	std::array<uint8_t, 2> MeasureAlphaRange(const ReplacementImage& image);

	// ---- dumping ----
	void DumpTexture(const GSTextureCache::HashCacheKey& key, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
		GSTextureCache::SourceRegion region, const GSLocalMemory& mem, uint32_t level);
	// Writes `pixels` (RGBA8, rows `pitch` bytes apart) as an 8-bit RGBA PNG file, through a
	// temporary file renamed into place.
	bool WriteRGBA8Png(const std::string& path, uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t pitch);
} // namespace GSTextureReplacements
