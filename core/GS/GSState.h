// GSState: the GS register state machine. It parses GIF packets into register writes, keeps the live
// drawing environment, assembles vertices into queued draws (up to three with draw buffering) and
// hands each flushed draw to the renderer through the virtual Draw(). Renderers derive from it.
//
// Everything here runs on the GS thread.
#pragma once

#include "core/GSOptions.h"
#include "core/GS/GS.h"
#include "core/GS/GSClut.h"
#include "core/GS/GSDrawingContext.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPCRTC.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"
#include "core/GS/GSVertexTrace.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GSDumpWriter.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Why the queued draws were flushed; one bit per reason.
enum class GSFlushReason : uint32_t
{
	UNKNOWN = 1u << 0,
	RESET = 1u << 1,
	CONTEXTCHANGE = 1u << 2,
	CLUTCHANGE = 1u << 3,
	GSTRANSFER = 1u << 4,
	UPLOADDIRTYTEX = 1u << 5,
	UPLOADDIRTYFRAME = 1u << 6,
	UPLOADDIRTYZBUF = 1u << 7,
	LOCALTOLOCALMOVE = 1u << 8,
	DOWNLOADFIFO = 1u << 9,
	SAVESTATE = 1u << 10,
	LOADSTATE = 1u << 11,
	AUTOFLUSH = 1u << 12,
	VSYNC = 1u << 13,
	GSREOPEN = 1u << 14,
	VERTEXCOUNT = 1u << 15,
};

// The vertices of one draw slot. Vertices from `head` to `tail` form the primitive being assembled.
struct GSVertexQueue
{
	GSVertex* buffer = nullptr; // capacity: the vertex limit + 3
	GSVertex* scratch = nullptr; // same capacity, content not preserved
	uint32_t head = 0; // first vertex of the primitive being assembled
	uint32_t tail = 0; // number of vertices stored
	uint32_t next = 0; // first vertex that no written index references
	uint32_t xy_tail = 0; // position entries written (free-running; low two bits select the entry)
	alignas(16) int32_t xy[4][4] = {}; // last four positions: X - OFX, Y - OFY, X - OFX, Y - OFY
	alignas(16) int32_t xy_first[4] = {}; // first vertex of the current triangle fan
};

// The 16-bit indices of one draw slot (capacity six per vertex of vertex capacity).
struct GSIndexBuffer
{
	uint16_t* buffer = nullptr;
	uint32_t tail = 0; // number of indices written
};

// One draw slot: its vertices and indices and the state saved with it.
struct GSQueuedDraw
{
	GSVertexQueue vertex_queue;
	GSIndexBuffer index_buffer;
	GSDrawingEnvironment env; // the environment of the slot's draw (with draw buffering)
	int32_t context_index = -1; // PRIM.CTXT of that environment; -1 while none was taken
	uint32_t dirty_flags = 0;
	GSRect draw_rect;
};

// The parse state of one GIF path: a packet may be cut at any quadword and continued later.
struct GIFPathState
{
	// PACKED fast-path kinds.
	enum Type : uint32_t
	{
		TYPE_GENERIC = 0,
		TYPE_ADONLY = 1,
		TYPE_STQRGBAXYZF2 = 2,
		TYPE_STQRGBAXYZ2 = 3,
	};

	GIFTag tag; // only the low 64 bits are kept
	uint32_t nloop = 0; // loops still to come; 0: the next quadword is a tag
	uint32_t nreg = 0; // descriptors per loop
	uint32_t reg = 0; // next descriptor within the loop
	uint32_t type = TYPE_GENERIC;
	uint8_t regs[16] = {};

	void Reset() { *this = GIFPathState(); }

	// Takes a GIF tag, as the packet parser reads it or a saved state restores it: its loop count,
	// register descriptors and PACKED fast-path kind, with repeated vertex triplets merged into one
	// loop of three. `cut_reg` is the position within a loop that was cut (0 for a new tag); it is
	// kept, moved into the merged loop when merging. A tag without loops sets only the tag and nloop.
	void SetTag(const GIFTag& new_tag, uint32_t cut_reg = 0);
};

// The host-to-local or local-to-host transfer in progress.
struct GSTransferBuffer
{
	static constexpr size_t BUFFER_SIZE = 0x400000;

	int32_t tx = 0, ty = 0; // next pixel of the rectangle
	int32_t w = 0, h = 0; // RRW and RRH at the start
	int32_t start = 0; // host to local: staged bytes already written
	int32_t end = 0; // host to local: bytes received; local to host: bytes handed out
	int32_t total = 0; // byte size of the whole transfer; 0 until computed
	uint8_t* buff = nullptr; // staging buffer of BUFFER_SIZE bytes
	GSRect rect;
	GIFRegBITBLTBUF blit;
	GIFRegTRXPOS pos;
	GIFRegTRXREG reg;
	bool write = false; // host to local

	void Init(int32_t x, int32_t y, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,
		const GIFRegTRXREG& TRXREG, bool is_write);
};

// An image transfer that wrote local memory, remembered for the draw dumps and the texture cache.
struct GSTransferRecord
{
	GIFRegBITBLTBUF blit;
	int64_t draw = 0; // draw number when recorded or last merged
	GSRect rect;
	int32_t type = 0; // 0 host to local, 1 local to local, 3 clear
};

// Result of the primitive overlap tests.
enum GSPrimOverlap : int32_t
{
	PRIM_OVERLAP_UNKNOWN = 0, // the class is not handled
	PRIM_OVERLAP_YES = 1,
	PRIM_OVERLAP_NO = 2,
};

class alignas(32) GSState : public GSVertexTraceOwner
{
public:
	static constexpr uint32_t MAX_QUEUED_DRAWS = 3;
	static constexpr uint32_t FIRST_VERTEX_CAPACITY = 10000;

	// Handler signatures: PACKED quadwords, A+D / REGLIST 64-bit values, and the ST-RGBAQ-XYZ
	// register loops (pointer to the first quadword, quadword count).
	using PackedHandler = void (GSState::*)(const GIFPackedReg* r);
	using RegHandler = void (GSState::*)(const uint64_t* r);
	using LoopHandler = void (GSState::*)(const GIFPackedReg* r, uint32_t size);

	// `options` is the GS thread's copy of the GS options; it must outlive the state and is read at
	// each use.
	explicit GSState(const GSOptions& options);
	virtual ~GSState();

	GSState(const GSState&) = delete;
	GSState& operator=(const GSState&) = delete;

	// --- Virtual operations (the renderers override them) ---------------------------------------

	virtual bool IsCoverageAlphaSupported();
	virtual void Reset(bool hardware_reset);
	// `old_options` are the options in force before the change; the current ones hold the new values.
	virtual void UpdateSettings(const GSOptions& old_options);
	virtual void Draw() = 0;
	virtual void PurgeTextureCache(bool sources, bool targets, bool hash_cache) {}
	// The device is about to be replaced while the renderer stays: drops every texture the renderer
	// holds from it, so that nothing outlives the device it came from.
	virtual void ReleaseDeviceTextures() {}
	virtual void ReadbackTextureCache() {}
	// The texture cache's memory figures for the memory statistics line: not present for a renderer
	// without one.
	virtual GSTextureCacheMemory GetTextureCacheMemory() const { return {}; }
	// Called before local memory is written.
	virtual void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) {}
	// Called before local memory is read.
	virtual void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut = false) {}
	// Local-to-local move of the current transfer registers.
	virtual void Move();

	// --- GIF packets --------------------------------------------------------------------------------

	// Parses `size` quadwords (16-byte aligned) on GIF path slot `index` (3 for GS packets, 2 for live
	// packets).
	template <int index>
	void Transfer(const uint8_t* mem, uint32_t size);

	// --- Flushing -----------------------------------------------------------------------------------

	void Flush(GSFlushReason reason);
	void FlushQueuedDraws(bool first_only, bool keep_reason, GSFlushReason reason);
	void FlushDrawSlot(GSFlushReason reason);
	void FlushPrim();

	// Draw queue management.
	bool TryMergeQueuedDraw();
	void NewQueuedDraw();
	void CompactQueuedDraws();

	// Grows every slot's buffers by half (at least to FIRST_VERTEX_CAPACITY). On allocation failure
	// it reports, keeps the old buffers and returns false.
	bool GrowVertexBuffer();

	// --- Image transfers ----------------------------------------------------------------------------

	void Write(const uint8_t* mem, int len);
	void FlushWrite();
	void InitReadFIFO(uint8_t* mem, int len);
	void Read(uint8_t* mem, int len);
	void ReadFIFO(uint8_t* mem, int qwc);
	void CheckWriteOverlap(bool is_write, bool is_read);
	// Reads the rectangle of the given registers into `mem` (at most qwc quadwords) without touching
	// the transfer in progress; safe to call from another thread while the GS thread runs.
	void ReadLocalMemoryUnsync(uint8_t* mem, int qwc, GIFRegBITBLTBUF BITBLTBUF, GIFRegTRXPOS TRXPOS, GIFRegTRXREG TRXREG);

	// --- Debugging dumps (GSStateDump.cpp) -------------------------------------------------------------

	// A printf-style file name joined onto the draw-dump folder ("HWDumpDirectory" for the hardware
	// renderers, "SWDumpDirectory" otherwise).
	std::string GetDrawDumpPath(const char* format, ...) const __attribute__((format(printf, 2, 3)));
	// The context file, the vertex file and the transfer list of the current draw, each when asked.
	void DumpDrawInfo(bool context, bool vertices, bool transfers);
	void DumpVertices(const std::string& filename);
	void DumpTransferList(const std::string& filename);
	// Images of the transfers recorded since the previous draw.
	void DumpTransferImages();
	// Writes the rectangle of local memory (see GSLocalMemory::SaveRectToPng) as a file of the
	// per-draw dumps, with the dump options' compression and alpha; one not written fails the run.
	void SaveDrawDumpRect(
		const std::string& path, uint32_t bp, uint32_t bw, uint32_t psm, int width, int height, int x, int y) const;

	// The performance monitor as it was at the last frame-statistics and draw-statistics dump.
	GSPerfMon m_perfmon_frame;
	GSPerfMon m_perfmon_draw;

	// --- Save-state block ---------------------------------------------------------------------------

	static constexpr uint32_t FREEZE_VERSION = 9;
	static constexpr int32_t FREEZE_SIZE = 0x4001FD;

	// Writes the block into fd (or, with size_only, reports its size); 0 on success, -1 on failure.
	int32_t Freeze(GSFreezeData* fd, bool size_only);
	// Loads a block of version 0 to 9; 0 on success, -1 (state untouched) on refusal.
	int32_t Defrost(const GSFreezeData* fd);

	// --- Primitive shape analysis (valid between the trace update and the end of Draw) --------------

	bool TrianglesAreQuads(bool shuffle = false);
	GSPrimOverlap PrimitiveOverlap(bool save_drawlist, bool save_bbox, float bbox_scale, uint32_t* limit = nullptr);
	GSPrimOverlap PrimitiveOverlapQuick(bool save_drawlist);
	// The draw's overlap result, stored in m_prim_overlap (the batch list only with `keep_list`).
	GSPrimOverlap AnalysePrimitiveOverlap(bool keep_list = false);
	void CalculatePrimitiveCoversWithoutGaps();
	bool SpritesCoverWithoutGaps();
	// The sprites are strips as wide (or as tall) as the draw, each following the last within a pixel.
	bool SpritesFormStrip() const;
	bool GetQuadCorners(const GSVertex* vertices, const uint16_t* indices, GSVertex& corner0, GSVertex& corner1);
	void CalculateQuadRects(const GSVertex& corner0, const GSVertex& corner1, GSRectF& pos_rect, GSRectF& tex_rect,
		bool keep_orientation);
	static void SnapQuadRects(GSRectF& pos_rect, GSRectF& tex_rect, bool restore_orientation);

	// --- Texture and alpha analysis -----------------------------------------------------------------

	struct TextureMinMaxResult
	{
		enum : uint8_t
		{
			USES_BOUNDARY_LEFT = 1,
			USES_BOUNDARY_TOP = 2,
			USES_BOUNDARY_RIGHT = 4,
			USES_BOUNDARY_BOTTOM = 8,
			USES_BOUNDARY_U = USES_BOUNDARY_LEFT | USES_BOUNDARY_RIGHT,
			USES_BOUNDARY_V = USES_BOUNDARY_TOP | USES_BOUNDARY_BOTTOM,
		};
		GSRect coverage; // texels, right and bottom exclusive
		uint8_t uses_boundary = 0;
	};

	TextureMinMaxResult GetTextureMinMax(GIFRegTEX0 TEX0, GIFRegCLAMP CLAMP, bool linear, bool clamp_to_tsize);
	void CalcAlphaMinMax(int tex_alpha_min, int tex_alpha_max);
	// Narrows the traced alpha range to the values that pass the alpha test ATST against AREF.
	void ApplyAlphaTestToAlphaRange(uint32_t atst, int aref);
	void NarrowAlphaRange(uint32_t atst, int aref) { ApplyAlphaTestToAlphaRange(atst, aref); }
	bool TryAlphaTest(uint32_t& fm, uint32_t& zm);
	bool IsUnsupportedCoverageAlpha();
	bool IsCoverageAlpha() const;
	bool IsFlatColorDraw() const;
	bool IsOpaque();
	bool IsMipMapDraw() const;
	bool IsMipMapActive() const;
	GIFRegTEX0 GetTex0Layer(uint32_t level) const;

	// --- Vertex trace owner -------------------------------------------------------------------------

	const GIFRegPRIM& GetTracePRIM() const override { return *m_prim; }
	const GSDrawingContext& GetTraceContext() const override { return *m_context; }
	uint32_t GetTraceFilterOption() const override { return m_options->filter; }

	const GSOptions& GetOptions() const { return *m_options; }

	// --- Video mode and displays (GSVideoMode.cpp) --------------------------------------------------

	// The GS thread's copy of the privileged registers; set by whoever owns the state, read at use.
	const GSPrivRegSet* m_regs = nullptr;
	GSPCRTCDisplays m_pcrtc;

	// The mode number of GSVideoMode (0 Unknown .. 6 HDTV 1080I) of the privileged registers.
	int32_t GetVideoMode() const;
	float GetTvRefreshRate() const;
	// Fills m_pcrtc from the privileged registers.
	void UpdateDisplays();
	// The vsync refresh: UpdateDisplays, then the same-source check and the display and
	// frame-buffer offsets (with the scan mask in use or not).
	void UpdateVSyncDisplays();
	void SetDisplayFlags(uint64_t PMODE, uint64_t SMODE2, bool field_offset);
	// SYNCV bit 0 with a set SMODE1.CMOD: the fields alternate.
	bool IsFieldFrameMode() const;
	// A frame buffer page that an enabled read circuit shows (DISPFB1 with PMODE.EN1, DISPFB2 with
	// PMODE.EN2).
	bool IsDisplayedFrameBuffer(uint32_t fbp) const;
	void SetDisplayCircuit(int i, uint64_t DISPLAY, uint64_t DISPFB);
	// A privileged register of the copy (0 without one).
	uint64_t ReadPrivReg(size_t offset) const;

	// Process-wide counters (GS thread only).
	static inline int64_t s_n = 0; // draw number
	static inline int64_t s_transfer_n = 0; // transfer number
	static inline int64_t s_last_transfer_draw = 0;
	// Draws into a frame buffer a display circuit shows, since the renderer's last vsync.
	static inline int32_t s_displayed_fb_draws = 0;

	// --- State --------------------------------------------------------------------------------------

	GSLocalMemory m_mem; // holds the CLUT
	GSClut& m_clut;

	GSDrawingEnvironment m_env; // live registers: every write lands here
	GSDrawingEnvironment m_draw_env; // the current draw's environment
	GSDrawingEnvironment m_saved_env; // m_env while queued draws are flushed

	const GSDrawingEnvironment* m_active_env = nullptr; // m_env, or m_draw_env during a flush
	GIFRegPRIM* m_prim = nullptr; // PRIM of the environment in effect
	GSDrawingContext* m_context = nullptr; // context that PRIM selects in the environment in effect

	alignas(16) int32_t m_xy_offset[4] = {}; // OFX, OFY, OFX, OFY of the current context
	bool m_scissor_empty = false;

	alignas(32) GSVertex m_staged_vertex = {}; // the vertex under construction
	float m_staged_q = 1.0f; // Q of the last PACKED ST

	GSQueuedDraw m_queued_draws[MAX_QUEUED_DRAWS];
	GSVertexQueue* m_vertex_queue = nullptr; // the current slot's
	GSIndexBuffer* m_index_buffer = nullptr;
	int32_t m_current_slot = 0;
	uint32_t m_queued_draw_count = 1;
	bool m_check_queued_overlap = false;
	uint32_t m_vertex_limit = 0; // vertex capacity less 3
	uint32_t m_vertex_capacity = 0;

	// A copy of a draw that a renderer may alter; grown with the slots.
	GSVertexQueue m_spare_vertex_queue;
	GSIndexBuffer m_spare_index_buffer;
	// The vertices and indices of a draw the hardware renderer holds back to send later, copied out
	// of the slot that the next draws refill. Sized like a slot and grown with the slots, keeping
	// their content.
	GSVertex* m_deferred_vertices = nullptr;
	uint16_t* m_deferred_indices = nullptr;

	GSRect m_draw_rect; // pixel rectangle of the current draw, end-exclusive
	uint32_t m_dirty_flags = 0; // GSDirtyRegs bits pending against m_draw_env
	int32_t m_draw_context_index = -1; // PRIM.CTXT of the current draw; -1 without a draw

	GSVertexTrace m_vt;
	GIFPathState m_path[4];
	GSTransferBuffer m_tr;

	std::vector<GSTransferRecord> m_draw_transfers;
	std::vector<size_t> m_drawlist;
	std::vector<GSRect> m_drawlist_bbox;

	// Set while a GS dump is being recorded.
	std::unique_ptr<GSDumpBase> m_dump;

	// Primitive analysis state: the draw rectangles the hardware renderer stores before asking, the
	// quad caches (cleared by FlushPrim), the gap verdict (1 gaps, 2 none, 3 none and starting at
	// (0, 0)) and the column layout found by SpritesCoverWithoutGaps.
	GSRect m_draw_rect_original;
	bool m_are_quads_valid = false;
	bool m_are_quads = false;
	bool m_are_shuffle_quads_valid = false;
	bool m_are_shuffle_quads = false;
	int32_t m_primitive_covers_without_gaps = 0;
	// The primitive-overlap result of the current draw, as the renderer last analysed or rewrote it.
	GSPrimOverlap m_prim_overlap = PRIM_OVERLAP_UNKNOWN;
	int32_t m_column_layout = 0;

	GSFlushReason m_flush_reason = GSFlushReason::UNKNOWN;

	bool m_native_scale = true;
	bool m_mipmap = true;
	bool m_texflush_seen = false;
	bool m_packed_uv = false; // last UV came in PACKED form (kept with "UserHacks_ForceEvenSpritePosition")
	bool m_clut_base_changed = false; // read and cleared by the hardware renderer
	uint8_t m_scanmask_used = 0; // 2 once SCANMSK had its bit 1 set
	uint8_t m_renderer_bytes[2] = {}; // kept by the renderers between draws

protected:
	// Buffer allocation of the draw slots; 32-byte aligned, null on failure.
	virtual void* AllocateBuffer(size_t size);
	virtual void FreeBuffer(void* ptr);

	// Fills the handler tables and installs the forms of the current PRIM type.
	void ResetHandlers();
	// Puts the position handlers of PRIM type `prim` into the register tables.
	void InstallVertexHandlers(uint32_t prim);

	// Context, XYOFFSET vector and scissor flag from the environment in effect.
	void UpdateContext();
	void UpdateCachedScissor();

	// Queued draws that still need the CLUT's source blocks mark it draw-invalidated.
	void CheckCLUTValidity();

	// The vertex register handlers' draw-state checks.
	bool CheckDrawStateChange();
	bool CheckQueuedDrawOverlap(uint32_t vertex_count);

	// Handler tables.
	PackedHandler m_packed_handlers[16] = {};
	PackedHandler m_packed_xyz_handlers[8][4] = {};
	RegHandler m_reg_handlers[256] = {};
	RegHandler m_reg_xyz_handlers[8][4] = {};
	LoopHandler m_current_stqrgbaxyzf2_handler = nullptr;
	LoopHandler m_current_stqrgbaxyz2_handler = nullptr;
	LoopHandler m_packed_stqrgbaxyzf2_handlers[8] = {};
	LoopHandler m_packed_stqrgbaxyz2_handlers[8] = {};

private:
	const GSOptions* m_options;

	bool ResizeVertexBuffers(uint32_t capacity);

	// Appends a transfer record, or widens the last one when it has the same type and DBP.
	void RecordTransfer(const GIFRegBITBLTBUF& blit, const GSRect& rect, int32_t type);

	// The strip that the last ChainTriangleStrips call stopped on.
	struct CachedStrip
	{
		bool valid = false;
		uint32_t start = 0;
		uint32_t count = 0;
		int32_t r[4] = {};
		int32_t d[4] = {};
	};
	CachedStrip m_cached_strip;
	friend struct GSStateShape;
	void ReleaseVertexBuffers();
	void ClearSlot(GSQueuedDraw& slot);
	void SelectSlot(int32_t slot);
	// Moves the unfinished primitive's vertices of `from` to `to` at `at`; returns how many moved.
	uint32_t MovePendingVertices(GSVertexQueue& from, GSVertexQueue& to, uint32_t at);
	void SaveCurrentSlotState();
	bool IsDrawBuffering() const { return m_options->UserHacks_DrawBuffering; }
	bool AnyQueuedDrawSamplesPalette() const;

	// Calls a handler taken from a table. The handler is loaded before the call: GCC's bounds
	// sanitizer misreports a call made straight through an indexed table of member pointers.
	template <typename Handler, typename... Args>
	void CallHandler(Handler handler, Args... args)
	{
		(this->*handler)(args...);
	}

	// Vertex handler tables (filled by ResetHandlers).
	void ResetVertexHandlers(bool auto_flush);

	// --- Register handlers ----------------------------------------------------------------------

	void ApplyPRIM(uint32_t prim);
	void ApplyTEX0(int i, GIFRegTEX0 TEX0);
	void ApplyFRAME(int i, GIFRegFRAME FRAME);
	void ApplyZBUF(int i, GIFRegZBUF ZBUF);
	template <uint32_t bit>
	void UpdateDirty(uint64_t value, uint64_t draw_value, uint64_t mask);
	template <uint32_t bit>
	void UpdateContextDirty(int i, uint64_t value, uint64_t draw_value, uint64_t mask);

	void OnPackedNull(const GIFPackedReg* r) {}
	void OnRegNull(const uint64_t* r) {}
	void OnLoopNull(const GIFPackedReg* r, uint32_t size) {}

	void OnPackedPRIM(const GIFPackedReg* r);
	void OnPackedRGBAQ(const GIFPackedReg* r);
	void OnPackedST(const GIFPackedReg* r);
	void OnPackedUV(const GIFPackedReg* r);
	void OnPackedUVKeepFlag(const GIFPackedReg* r);
	template <int i>
	void OnPackedTEX0(const GIFPackedReg* r);
	template <int i>
	void OnPackedCLAMP(const GIFPackedReg* r);
	void OnPackedFOG(const GIFPackedReg* r);
	void OnPackedAD(const GIFPackedReg* r);

	void OnRegPRIM(const uint64_t* r);
	void OnRegRGBAQ(const uint64_t* r);
	void OnRegST(const uint64_t* r);
	void OnRegUV(const uint64_t* r);
	void OnRegUVKeepFlag(const uint64_t* r);
	void OnRegFOG(const uint64_t* r);
	template <int i>
	void OnRegTEX0(const uint64_t* r);
	template <int i>
	void OnRegCLAMP(const uint64_t* r);
	template <int i>
	void OnRegTEX1(const uint64_t* r);
	template <int i>
	void OnRegTEX2(const uint64_t* r);
	template <int i>
	void OnRegXYOFFSET(const uint64_t* r);
	void OnRegPRMODECONT(const uint64_t* r);
	void OnRegPRMODE(const uint64_t* r);
	void OnRegTEXCLUT(const uint64_t* r);
	void OnRegSCANMSK(const uint64_t* r);
	template <int i>
	void OnRegMIPTBP1(const uint64_t* r);
	template <int i>
	void OnRegMIPTBP2(const uint64_t* r);
	void OnRegTEXA(const uint64_t* r);
	void OnRegFOGCOL(const uint64_t* r);
	void OnRegTEXFLUSH(const uint64_t* r);
	template <int i>
	void OnRegSCISSOR(const uint64_t* r);
	template <int i>
	void OnRegALPHA(const uint64_t* r);
	void OnRegDIMX(const uint64_t* r);
	void OnRegDTHE(const uint64_t* r);
	void OnRegCOLCLAMP(const uint64_t* r);
	template <int i>
	void OnRegTEST(const uint64_t* r);
	void OnRegPABE(const uint64_t* r);
	template <int i>
	void OnRegFBA(const uint64_t* r);
	template <int i>
	void OnRegFRAME(const uint64_t* r);
	template <int i>
	void OnRegZBUF(const uint64_t* r);
	void OnRegBITBLTBUF(const uint64_t* r);
	void OnRegTRXPOS(const uint64_t* r);
	void OnRegTRXREG(const uint64_t* r);
	void OnRegTRXDIR(const uint64_t* r);
	void OnRegHWREG(const uint64_t* r);

	// --- Vertex handlers, one instance per PRIM type (and auto-flush choice) -----------------------

	template <bool draw>
	void CheckDrawState();
	void EndDrawForStateChange();
	void SnapshotDrawEnvironment();
	void ApplyDepthLimit();
	template <uint32_t prim, bool auto_flush, bool draw>
	void KickVertex();
	// The steps before a vertex is appended: queued-draw overlap, auto-flush test, depth limit.
	template <uint32_t prim, bool auto_flush, bool draw>
	void BeginKick();
	// Appends the staged vertex and its position entry; false when there is no room for it.
	template <uint32_t prim>
	bool AppendStagedVertex(GSVertexQueue& q);
	// Before a primitive's indices are written: snapshots the draw environment for the first
	// primitive of a draw (continues tells which) and grows the vertex storage when it is full; true
	// when it could not grow, so the draw must end after this primitive.
	bool OpenPrimitive(const GSVertexQueue& q, bool* continues);
	// After a primitive's indices are written: grows the draw rectangle by its box and ends the draw
	// at the type's vertex-count limit or when the storage is full.
	template <uint32_t prim>
	void ClosePrimitive(const GSVertexQueue& q, __m128i box, bool continues, bool storage_full);
	template <bool draw>
	void KickPoint();
	template <bool auto_flush, bool draw>
	void KickLine();
	template <bool auto_flush, bool draw>
	void KickLineStrip();
	template <bool auto_flush, bool draw>
	void KickTriangle();
	template <bool auto_flush, bool draw>
	void KickTriangleStrip();
	template <bool auto_flush, bool draw>
	void KickTriangleFan();
	template <bool auto_flush, bool draw>
	void KickSprite();
	// Strips and fans whose primitives keep being skipped: moves the vertices still needed down over
	// the ones no index refers to, or grows the buffers.
	template <uint32_t prim>
	void BoundSkippedStrip(GSVertexQueue& q);

	// The auto-flush test of the primitive the staged vertex completes: its cheap gates, then the
	// test itself, which may end the draw.
	template <uint32_t prim>
	bool AutoFlushGatesPass() const;
	template <uint32_t prim>
	void CheckAutoFlush();
	// Sprite draws that read their own frame in ways that need no flush.
	bool IsAutoFlushExemptSpriteDraw();
	bool IsAutoFlushExemptSprite();
	// The invalid mip level of the auto-flush test has been reported for the current draw.
	bool m_autoflush_lod_reported = false;

	// A packed position: XYZF2 (with fog) or XYZ2. Without may_kick it is the XYZF3/XYZ3 form,
	// which queues the vertex and never draws; otherwise the ADC bit decides.
	template <uint32_t prim, bool auto_flush, bool fog, bool may_kick>
	void OnPackedXYZ(const GIFPackedReg* r);
	template <uint32_t prim, bool auto_flush>
	void OnRegXYZF2(const uint64_t* r);
	template <uint32_t prim>
	void OnRegXYZF3(const uint64_t* r);
	template <uint32_t prim, bool auto_flush>
	void OnRegXYZ2(const uint64_t* r);
	template <uint32_t prim>
	void OnRegXYZ3(const uint64_t* r);
	template <uint32_t prim, bool auto_flush>
	void OnPackedSTQRGBAXYZF2(const GIFPackedReg* r, uint32_t size);
	template <uint32_t prim, bool auto_flush>
	void OnPackedSTQRGBAXYZ2(const GIFPackedReg* r, uint32_t size);
	template <uint32_t prim, bool auto_flush>
	void FillVertexHandlers();
};

extern template void GSState::Transfer<2>(const uint8_t* mem, uint32_t size);
extern template void GSState::Transfer<3>(const uint8_t* mem, uint32_t size);
