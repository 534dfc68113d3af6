// GSClut: the GS colour look-up table. Palette loads from local memory (CSM1 block order and CSM2
// pixel rows), the expansion of the palette to 32-bit colours under TEXA, its alpha range, the
// tracking of writes over the blocks it was loaded from, and the optional copy of a palette held in
// a render target into a GPU palette texture.
#pragma once

#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"

#include <cstdint>

class GSDrawingContext;
class GSLocalMemory;
class GSTexture;

class GSClut
{
public:
	// What the CLUT needs of the renderer and its device to take a palette from a render target.
	// The renderer installs itself with SetGPUSource() and must detach (SetGPUSource(nullptr))
	// before it is destroyed; detaching releases the GPU palette textures through it.
	class GPUSource
	{
	public:
		// The "UserHacks_GPUTargetCLUTMode" option; 0 keeps palettes on the CPU only.
		virtual uint32_t GetGPUTargetCLUTMode() const = 0;

		// A render target that holds the pixels `rect` of the buffer (base block, format, width in
		// units of 64 pixels; 0 for a CSM1 palette), or null. Fills the target's offset of the
		// rectangle and its scale.
		virtual GSTexture* LookupTargetTexture(uint32_t base, uint32_t psm, uint32_t width, const GSRect& rect,
			int32_t* offset_x, int32_t* offset_y, float* scale) = 0;

		// A palette texture of width x height texels (16 x 1 or 256 x 1), or null on failure.
		virtual GSTexture* CreateCLUTTexture(int width, int height) = 0;
		virtual void DestroyCLUTTexture(GSTexture* texture) = 0;

		// Converts `entry_count` palette entries of `source` into `dest`, starting at `start_entry`.
		virtual void UpdateCLUTTexture(GSTexture* source, float scale, int32_t offset_x, int32_t offset_y,
			GSTexture* dest, uint32_t start_entry, uint32_t entry_count) = 0;

	protected:
		~GPUSource() = default;
	};

	// m_write.dirty bits.
	static constexpr uint8_t DIRTY_CHANGED = 1; // the source blocks may have changed
	static constexpr uint8_t DIRTY_DRAW = 2; // a queued draw overwrote the source blocks

	explicit GSClut(GSLocalMemory* mem);
	~GSClut();

	GSClut(const GSClut&) = delete;
	GSClut& operator=(const GSClut&) = delete;

	void Reset();

	// CBP and CPSM of the last load.
	uint32_t GetCBP() const { return static_cast<uint32_t>(m_write.TEX0.CBP); }
	uint32_t GetCPSM() const { return static_cast<uint32_t>(m_write.TEX0.CPSM); }
	uint8_t GetWriteState() const { return m_write.dirty; }
	// Turns "draw-invalidated" into "possibly changed".
	void ClearDrawInvalidity();
	// The TEX0 whose load is pending; overlap checks compare its CBP.
	void SetNextCLUTTEX0(const GIFRegTEX0& TEX0) { m_write.next_tex0 = TEX0; }

	// True when TEX0 asks for a load (by CLD); with `update`, CLD 2-5 remember CBP in CBP0/CBP1.
	bool CanLoadCLUT(const GIFRegTEX0& TEX0, bool update);
	// True when the CLUT must be loaded for TEX0/TEXCLUT; false when the load can be skipped.
	bool WriteTest(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	// Loads the CLUT from local memory.
	void Write(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);

	// Marks the CLUT dirty when blocks start..end (end may lie below start when the range wraps past
	// the end of memory) reach the blocks of the pending load. True when the CLUT is dirty.
	bool InvalidateRange(uint32_t start_block, uint32_t end_block, bool is_draw);

	// The CLUT check of one queued draw: when the draw writes colour into a frame buffer of the
	// CLUT's bit depth without sampling a palette, InvalidateRange() over the blocks of its draw
	// rectangle (pixels; right and bottom exclusive, an empty extent stands for its first pixel).
	// `index_count` and `vertex_tail` are the draw's queue counts. True when the walk over the
	// queued draws can stop (the CLUT is now draw-invalidated or was marked).
	bool CheckQueuedDraw(const GIFRegPRIM& PRIM, const GSDrawingContext& ctx, const GSRect& draw_rect,
		uint32_t index_count, uint32_t vertex_tail);

	// The pixels a CSM2 load reads: 16 or 256 pixels from x = COU * 16 on row COV of the CLUT buffer.
	static GSRect GetCSM2Rect(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);

	// Expands the palette to 32-bit colours (GetBuffer32, GetBuffer64) unless nothing changed.
	void Read32(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
	// Alpha range of the expanded palette (after Read32).
	void GetAlphaMinMax32(int& amin, int& amax);

	// 256 expanded colours; the palette the palette formats' texel readers look up.
	uint32_t* GetBuffer32() { return m_buff32; }
	const uint32_t* GetBuffer32() const { return m_buff32; }
	// For 4-bit textures: entry i (one byte of two indices) = buff32[i & 15] | buff32[i >> 4] << 32.
	const uint64_t* GetBuffer64() const { return m_buff64; }

	// The GPU palette texture valid for the current expansion, or null.
	GSTexture* GetGPUTexture() const { return m_gpu_clut_current; }
	// The render-target texture the GPU palette was last converted from (compared only, never
	// read; null before the first conversion) and the draw number up to which the palette holds
	// what was drawn there.
	GSTexture* GetGPUSourceTexture() const { return m_gpu_clut_source; }
	int64_t GetGPUSourceDraw() const { return m_gpu_clut_draw; }
	// The source texture was drawn again by draw `draw`: the next GPU read converts it again even
	// when target and offset are unchanged.
	void MarkGPUSourceDrawn(int64_t draw)
	{
		m_gpu_clut_draw = draw;
		m_gpu_clut_redrawn = true;
	}
	// Installs (or with null, removes) the renderer hooks; textures made through the previous
	// source are destroyed through it.
	void SetGPUSource(GPUSource* source);

private:
	using WriteFn = void (GSClut::*)(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);

	void WriteCLUT32_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteCLUT32_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteCLUT16_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteCLUT16_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	template <uint32_t n>
	void WriteCLUT_CSM2_32(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	template <uint32_t n, bool swizzle16s>
	void WriteCLUT_CSM2_16(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteNone(const GIFRegTEX0&, const GIFRegTEXCLUT&) {}

	void ReadGPU(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void ReleaseGPUTextures();

	// 64 bytes of block `block` at byte offset `offset` (a multiple of 64 below 256).
	const uint8_t* BlockPiece(uint32_t block, uint32_t offset) const;

	GSLocalMemory* m_mem;
	uint32_t m_CBP[2] = {};

	// The CLUT proper (1024 halfwords, 32-bit entries split at k and 256 + k), the expanded colours
	// and the 4-bit pair table.
	alignas(32) uint16_t m_clut[1024] = {};
	alignas(32) uint32_t m_buff32[256] = {};
	alignas(32) uint64_t m_buff64[256] = {};

	struct
	{
		GIFRegTEX0 TEX0;
		GIFRegTEXCLUT TEXCLUT;
		uint8_t dirty = 1;
		GIFRegTEX0 next_tex0;
	} m_write;

	struct
	{
		GIFRegTEX0 TEX0;
		GIFRegTEXA TEXA;
		uint8_t dirty = 1;
		uint8_t alpha_stale = 1;
		int32_t amin = 0;
		int32_t amax = 0;
	} m_read;

	GPUSource* m_gpu_source = nullptr;
	GSTexture* m_gpu_clut4 = nullptr; // 16 x 1
	GSTexture* m_gpu_clut8 = nullptr; // 256 x 1
	GSTexture* m_gpu_clut_current = nullptr;
	GSTexture* m_gpu_clut_source = nullptr;
	int32_t m_gpu_clut_offset[2] = {};
	int64_t m_gpu_clut_draw = 0;
	bool m_gpu_clut_dirty = true;
	bool m_gpu_clut_redrawn = false;

	WriteFn m_wc[2][16][64];
};
