// Test helpers for the hardware renderer: a renderer that exposes its state and runs a test's
// callback as its draw, access to the texture cache's counters, on-screen messages recorded, and
// GIF register values.
#pragma once

#include "core/GS/GSState.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/VMHooks.h"
#include "tests/core/GS/GSStateTestRenderer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What of the texture cache its interface does not show: the lists it keeps of its sources, hash-cache
// entries, palettes, translation memos and frame-buffer sizes, and the hash cache's counters.
class GSTextureCacheTestAccess
{
public:
	// The hash-cache counter at the one-gibibyte limit, which real entries would reach only with a
	// gibibyte of textures.
	static void SetHashCacheMemoryUsage(GSTextureCache& cache, uint64_t bytes) { cache.m_hash_cache_memory_usage = bytes; }
	// Bytes of the replacement textures the hash cache holds, which no figure of the program shows.
	static uint64_t ReplacementMemoryUsage(const GSTextureCache& cache) { return cache.m_hash_cache_replacement_memory_usage; }
	// The live sources and their page lists; the cache hands out only the source a lookup finds.
	static GSTextureCache::SourceMap& Sources(GSTextureCache& cache) { return cache.m_src; }
	// Hands a source that a test made to the cache's map, which owns it from then on (and ends it
	// when it cannot be entered); false then.
	static bool AddSource(GSTextureCache& cache, GSTextureCache::Source* s)
	{
		return cache.m_src.Add(std::unique_ptr<GSTextureCache::Source>(s)) != nullptr;
	}
	// Every hash-cache entry, with the age and users that decide when it goes.
	static auto& HashCache(GSTextureCache& cache) { return cache.m_hash_cache; }
	// The shared palettes, whose textures count as source memory while the map keeps them.
	static GSTextureCache::PaletteMap& Palettes(GSTextureCache& cache) { return cache.m_palette_map; }
	// The translation memos, whose size and emptying only bound memory.
	static GSTextureCache::TranslationMap& PageMemo(GSTextureCache& cache) { return cache.m_page_translation_cache; }
	static GSTextureCache::TranslationMap& BlockMemo(GSTextureCache& cache) { return cache.m_translation_cache; }
	// The remembered frame-buffer sizes, in the order lookups search them.
	static FastList<GSTextureCache::TargetHeightElem>& TargetHeights(GSTextureCache& cache) { return cache.m_target_heights; }
};

namespace GSHWTest
{
	// The hardware renderer with its state open to the tests. Its draw takes the working registers
	// as the hardware draw does at entry and then runs `on_draw`.
	class TestRendererHW final : public GSRendererHW
	{
	public:
		using GSRendererHW::GSRendererHW;
		using GSRendererHW::m_texture_cache;

		void Draw() override
		{
			m_working_regs.TEX0 = m_context->TEX0;
			m_working_regs.TEXA = m_active_env->TEXA;
			m_working_regs.CLAMP = m_context->CLAMP;
			m_working_regs.TEST = m_context->TEST;
			m_working_regs.FRAME = m_context->FRAME;
			m_working_regs.ZBUF = m_context->ZBUF;
			draws++;
			if (on_draw)
				on_draw(*this);
		}

		void Send(const GIFPacketBuilder& b)
		{
			Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
		}

		void WriteRegs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
		{
			GIFPacketBuilder b;
			b.ADList(writes);
			Send(b);
		}

		using GSRendererHW::m_depth_rt_next;
		using GSRendererHW::m_draw_config;
		using GSRendererHW::m_depth_rt_pairs;
		using GSRendererHW::m_display_tbp;
		using GSRendererHW::m_last_depth_psm;
		using GSRendererHW::m_prev_display_tbp;
		using GSRendererHW::m_temp_z_active;
		using GSRendererHW::s_depth_log_calls;
		using GSRendererHW::m_last_depth_tbp;
		using GSRendererHW::m_mv_hook;
		using GSRendererHW::m_saved_depth;
		using GSRendererHW::m_saved_depth_rt_tbp;
		using GSRendererHW::m_skip_count;
		using GSRendererHW::m_tc_offset;
		using GSRendererHW::m_tc_offset_enabled;
		using GSRendererHW::m_working_regs;
		using GSRendererHW::s_hle_vertices;

		std::function<void(TestRendererHW&)> on_draw;
		int draws = 0;
	};

	// On-screen messages, recorded while the object lives.
	class ScopedOSDMessages
	{
	public:
		struct Message
		{
			std::string key;
			std::string text;
			float duration;
		};

		ScopedOSDMessages()
		{
			s_messages.clear();
			VMHooks::Table table;
			table.add_keyed_osd_message = [](std::string key, std::string message, float duration, char32_t) {
				s_messages.push_back(Message{std::move(key), std::move(message), duration});
			};
			VMHooks::Install(table);
		}
		~ScopedOSDMessages() { VMHooks::Clear(); }

		const std::vector<Message>& Messages() const { return s_messages; }

	private:
		static inline std::vector<Message> s_messages;
	};

	constexpr uint64_t PrimValue(uint32_t prim, bool iip = false, bool tme = false, bool abe = false, bool fst = false)
	{
		return prim | (uint64_t{iip} << 3) | (uint64_t{tme} << 4) | (uint64_t{abe} << 6) | (uint64_t{fst} << 8);
	}
	constexpr uint64_t RGBAQValue(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (uint64_t{a} << 24) | (uint64_t{0x3F800000} << 32);
	}
	constexpr uint64_t FrameValue(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0)
	{
		return fbp | (fbw << 16) | (uint64_t{psm} << 24) | (uint64_t{fbmsk} << 32);
	}
	constexpr uint64_t ZbufValue(uint32_t zbp, uint32_t psm, bool zmsk)
	{
		return zbp | (uint64_t{psm & 0x3F} << 24) | (uint64_t{zmsk} << 32);
	}
	constexpr uint64_t AlphaValue(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0)
	{
		return a | (b << 2) | (c << 4) | (d << 6) | (uint64_t{fix} << 32);
	}
	constexpr uint64_t TestValue(bool ate, uint32_t atst, uint32_t aref, uint32_t afail, bool date, bool datm, bool zte,
		uint32_t ztst)
	{
		return uint64_t{ate} | (atst << 1) | (aref << 4) | (afail << 12) | (uint64_t{date} << 14) |
			   (uint64_t{datm} << 15) | (uint64_t{zte} << 16) | (uint64_t{ztst} << 17);
	}
	constexpr uint64_t Tex0Value(uint32_t tbp, uint32_t tbw, uint32_t psm)
	{
		return tbp | (tbw << 14) | (uint64_t{psm} << 20) | (uint64_t{6} << 26) | (uint64_t{6} << 30);
	}
	constexpr uint64_t XYZ(int x, int y, uint32_t z) { return XYZ2Value(static_cast<uint32_t>(x * 16), static_cast<uint32_t>(y * 16), z); }

	// The hash-cache entry that a source lookup files the PSMCT32 texture of 2^log2 x 2^log2 pixels
	// at block `bp` under, made when missing (with "texture_preloading" 2); `key`, when given,
	// receives its key.
	inline GSTextureCache::HashCacheEntry* FileInHashCache(GSTextureCache& cache, uint32_t bp, uint32_t log2,
		GSTextureCache::HashCacheKey* key = nullptr)
	{
		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = bp;
		TEX0.TBW = 1;
		TEX0.PSM = PSMCT32;
		TEX0.TW = log2;
		TEX0.TH = log2;
		const GSTextureCache::SourceRegion region{};
		if (key)
			*key = GSTextureCache::HashCacheKey::Create(&cache, TEX0, GIFRegTEXA{}, nullptr, nullptr, region);
		bool paltex = false;
		return cache.LookupHashCache(TEX0, GIFRegTEXA{}, paltex, nullptr, nullptr, region);
	}
} // namespace GSHWTest
