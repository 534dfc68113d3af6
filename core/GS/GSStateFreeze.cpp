// The GS save-state block: registers, the vertex being assembled, the image-transfer state, the 4 MB
// of local memory and the GIF path states, little-endian. Blocks of the current version 9 and of the
// older versions 0 to 8 load; every offset is part of the stored format.

#include "core/GS/GSState.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr size_t MEMORY_SIZE = GSLocalMemory::MEMORY_SIZE;
	constexpr size_t PATH_SIZE = 20; // 16-byte tag, then reg (u32)
	constexpr size_t CONTEXT_REGS = 12;
	constexpr size_t VERTEX_SIZE = 32; // RGBAQ, ST, UV, FOG, XYZ
	constexpr size_t VERTEX_PAD = 8; // not written, skipped on load
	constexpr size_t TRANSFER_TAIL = 4 + 4 + 3 * 8 + 16 + 3 * 4 + 1; // w, h, blit, pos, reg, rect, counts, write
	constexpr int32_t MAX_TRANSFER_SIDE = 4095; // the largest RRW and RRH
	constexpr int32_t MAX_TRANSFER_START = 2047; // the largest DSAX and DSAY

	// Where the parts of a block lie, derived field by field from the version's layout:
	//   versions 0-6 have an extra word after PRIM and one in each context between TEX1 and CLAMP,
	//   versions 0-4 follow each context with 28 more bytes,
	//   versions below 9 store only tx and ty of the transfer.
	struct BlockLayout
	{
		bool extra_words;
		size_t context_tail;
		bool transfer;
		size_t context[2];
		size_t vertex;
		size_t tx;
		size_t memory;
		size_t paths;
		size_t q;
		size_t size;
	};

	constexpr BlockLayout GetLayout(uint32_t version)
	{
		BlockLayout l = {};
		l.extra_words = version <= 6;
		l.context_tail = version <= 4 ? 28 : 0;
		l.transfer = version >= 9;

		const size_t context_size = CONTEXT_REGS * 8 + (l.extra_words ? 8 : 0) + l.context_tail;
		// Version, PRIM, the extra word, PRMODECONT ... TRXREG and the second TRXREG.
		size_t o = 4 + 8 + (l.extra_words ? 8 : 0) + 14 * 8;
		l.context[0] = o;
		l.context[1] = o + context_size;
		l.vertex = o + 2 * context_size;
		l.tx = l.vertex + VERTEX_SIZE + VERTEX_PAD;
		l.memory = l.tx + 8 + (l.transfer ? TRANSFER_TAIL : 0);
		l.paths = l.memory + MEMORY_SIZE;
		l.q = l.paths + 4 * PATH_SIZE;
		l.size = l.q + 4;
		return l;
	}

	static_assert(sizeof(GIFTag) == 16);

	class BlockWriter
	{
	public:
		explicit BlockWriter(uint8_t* data) : m_data(data) {}

		void Bytes(const void* src, size_t size)
		{
			std::memcpy(m_data + m_pos, src, size);
			m_pos += size;
		}
		template <typename T>
		void Put(const T& value)
		{
			Bytes(&value, sizeof(T));
		}
		void Skip(size_t size) { m_pos += size; }
		size_t Position() const { return m_pos; }

	private:
		uint8_t* m_data;
		size_t m_pos = 0;
	};

	class BlockReader
	{
	public:
		BlockReader(const uint8_t* data, size_t pos) : m_data(data), m_pos(pos) {}

		void Bytes(void* dst, size_t size)
		{
			std::memcpy(dst, m_data + m_pos, size);
			m_pos += size;
		}
		template <typename T>
		T Get()
		{
			T value;
			Bytes(&value, sizeof(T));
			return value;
		}
		void Skip(size_t size) { m_pos += size; }
		size_t Position() const { return m_pos; }

	private:
		const uint8_t* m_data;
		size_t m_pos;
	};

	void WriteContext(BlockWriter& w, const GSDrawingContext& c)
	{
		for (uint64_t v : {c.XYOFFSET.U64, c.TEX0.U64, c.TEX1.U64, c.CLAMP.U64, c.MIPTBP1.U64, c.MIPTBP2.U64,
				 c.SCISSOR.U64, c.ALPHA.U64, c.TEST.U64, c.FBA.U64, c.FRAME.U64, c.ZBUF.U64})
			w.Put(v);
	}

	void ReadContext(BlockReader& r, GSDrawingContext& c, const BlockLayout& l)
	{
		c.XYOFFSET.U64 = r.Get<uint64_t>() & 0x0000FFFF0000FFFFull;
		c.TEX0.U64 = r.Get<uint64_t>();
		c.TEX1.U64 = r.Get<uint64_t>();
		if (l.extra_words)
			r.Skip(8);
		c.CLAMP.U64 = r.Get<uint64_t>();
		c.MIPTBP1.U64 = r.Get<uint64_t>();
		c.MIPTBP2.U64 = r.Get<uint64_t>();
		c.SCISSOR.U64 = r.Get<uint64_t>();
		c.ALPHA.U64 = r.Get<uint64_t>();
		c.TEST.U64 = r.Get<uint64_t>();
		c.FBA.U64 = r.Get<uint64_t>();
		c.FRAME.U64 = r.Get<uint64_t>();
		c.ZBUF.U64 = r.Get<uint64_t>();
		r.Skip(l.context_tail);
	}
} // namespace

int32_t GSState::Freeze(GSFreezeData* fd, bool size_only)
{
	if (!fd)
		return -1;

	if (size_only)
	{
		fd->size = FREEZE_SIZE;
		return 0;
	}

	if (!fd->data || fd->size < FREEZE_SIZE)
		return -1;

	Flush(GSFlushReason::SAVESTATE);

	if (m_options->UserHacks_ReadTCOnClose)
		ReadbackTextureCache();

	static_assert(GetLayout(FREEZE_VERSION).size == static_cast<size_t>(FREEZE_SIZE));

	BlockWriter w(fd->data);
	w.Put<uint32_t>(FREEZE_VERSION);

	const GSDrawingEnvironment& env = m_env;
	for (uint64_t v : {env.PRIM.U64, env.PRMODECONT.U64, env.TEXCLUT.U64, env.SCANMSK.U64, env.TEXA.U64,
			 env.FOGCOL.U64, env.DIMX.U64, env.DTHE.U64, env.COLCLAMP.U64, env.PABE.U64, env.BITBLTBUF.U64,
			 env.TRXDIR.U64, env.TRXPOS.U64, env.TRXREG.U64, env.TRXREG.U64})
		w.Put(v);

	WriteContext(w, env.CTXT[0]);
	WriteContext(w, env.CTXT[1]);

	const GSVertex& v = m_staged_vertex;
	w.Bytes(&v.R, 4);
	w.Put(v.Q);
	w.Put(v.S);
	w.Put(v.T);
	w.Put(v.U);
	w.Put(v.V);
	w.Put(v.FOG);
	w.Put(v.X);
	w.Put(v.Y);
	w.Put(v.Z);
	w.Skip(VERTEX_PAD);

	w.Put(m_tr.tx);
	w.Put(m_tr.ty);
	w.Put(m_tr.w);
	w.Put(m_tr.h);
	w.Put(m_tr.blit.U64);
	w.Put(m_tr.pos.U64);
	w.Put(m_tr.reg.U64);
	w.Put(m_tr.rect.left);
	w.Put(m_tr.rect.top);
	w.Put(m_tr.rect.right);
	w.Put(m_tr.rect.bottom);
	w.Put(m_tr.total);
	w.Put(m_tr.start);
	w.Put(m_tr.end);
	w.Put<uint8_t>(m_tr.write ? 1 : 0);

	w.Bytes(m_mem.GetStorage(), MEMORY_SIZE);

	for (GIFPathState& path : m_path)
	{
		// The stored tag brought up to date: remaining loops, register count and descriptors.
		GIFTag tag;
		tag.U64[0] = path.tag.U64[0];
		tag.U64[1] = 0;
		tag.NLOOP = path.nloop & 0x7FFF;
		tag.NREG = path.nreg & 0xF;
		for (uint32_t n = 0; n < 16; n++)
			tag.U64[1] |= static_cast<uint64_t>(path.regs[n] & 0xF) << (4 * n);
		path.tag.U64[0] = tag.U64[0];

		w.Bytes(tag.U8, sizeof(tag));
		w.Put(path.reg);
	}

	w.Put(m_staged_q);
	return 0;
}

int32_t GSState::Defrost(const GSFreezeData* fd)
{
	if (!fd || !fd->data || fd->size <= 0)
		return -1;

	const size_t size = static_cast<size_t>(fd->size);
	if (size < 4)
		return -1;

	uint32_t version;
	std::memcpy(&version, fd->data, 4);

	// Every refusal happens before anything changes.
	const BlockLayout l = GetLayout(std::min(version, FREEZE_VERSION));
	if (size < l.size)
		return -1;

	if (version > FREEZE_VERSION)
	{
		Console::Error("GS: Savestate version is incompatible.  Load aborted.");
		return -1;
	}

	Flush(GSFlushReason::LOADSTATE);
	Reset(true);

	BlockReader r(fd->data, 4);
	GSDrawingEnvironment& env = m_env;
	env.PRIM.U64 = r.Get<uint64_t>();
	if (l.extra_words)
		r.Skip(8);
	env.PRMODECONT.U64 = r.Get<uint64_t>();
	env.TEXCLUT.U64 = r.Get<uint64_t>();
	env.SCANMSK.U64 = r.Get<uint64_t>();
	env.TEXA.U64 = r.Get<uint64_t>();
	env.FOGCOL.U64 = r.Get<uint64_t>();
	env.DIMX.U64 = r.Get<uint64_t>();
	env.DTHE.U64 = r.Get<uint64_t>();
	env.COLCLAMP.U64 = r.Get<uint64_t>();
	env.PABE.U64 = r.Get<uint64_t>();
	env.BITBLTBUF.U64 = r.Get<uint64_t>();
	env.TRXDIR.U64 = r.Get<uint64_t>();
	env.TRXPOS.U64 = r.Get<uint64_t>();
	r.Skip(8); // the first TRXREG; the second copy is the one kept
	env.TRXREG.U64 = r.Get<uint64_t>();

	ReadContext(r, env.CTXT[0], l);
	ReadContext(r, env.CTXT[1], l);

	GSVertex& v = m_staged_vertex;
	r.Bytes(&v.R, 4);
	v.Q = r.Get<float>();
	v.S = r.Get<float>();
	v.T = r.Get<float>();
	v.U = r.Get<uint16_t>();
	v.V = r.Get<uint16_t>();
	v.FOG = r.Get<uint32_t>();
	v.X = r.Get<uint16_t>();
	v.Y = r.Get<uint16_t>();
	v.Z = r.Get<uint32_t>();
	r.Skip(VERTEX_PAD);

	m_tr.tx = r.Get<int32_t>();
	m_tr.ty = r.Get<int32_t>();
	if (l.transfer)
	{
		// The size comes from TRXREG's 12-bit RRW and RRH: kept within their range whatever the
		// block says, so that the byte count of the transfer cannot overflow.
		m_tr.w = std::clamp<int32_t>(r.Get<int32_t>(), 0, MAX_TRANSFER_SIDE);
		m_tr.h = std::clamp<int32_t>(r.Get<int32_t>(), 0, MAX_TRANSFER_SIDE);
		m_tr.blit.U64 = r.Get<uint64_t>();
		m_tr.pos.U64 = r.Get<uint64_t>();
		m_tr.reg.U64 = r.Get<uint64_t>();
		// The rectangle starts at DSAX, DSAY (11 bits) and spans at most RRW x RRH: kept within that
		// whatever the block says, so that writing and invalidating it stays bounded by GS memory.
		const int32_t left = std::clamp<int32_t>(r.Get<int32_t>(), 0, MAX_TRANSFER_START);
		const int32_t top = std::clamp<int32_t>(r.Get<int32_t>(), 0, MAX_TRANSFER_START);
		const int32_t right = r.Get<int32_t>();
		const int32_t bottom = r.Get<int32_t>();
		m_tr.rect.left = left;
		m_tr.rect.top = top;
		m_tr.rect.right = std::clamp<int32_t>(right, left, left + MAX_TRANSFER_SIDE);
		m_tr.rect.bottom = std::clamp<int32_t>(bottom, top, top + MAX_TRANSFER_SIDE);
		// The counts index the staging buffer: kept within it whatever the block says.
		m_tr.total = std::clamp<int32_t>(r.Get<int32_t>(), 0, static_cast<int32_t>(GSTransferBuffer::BUFFER_SIZE));
		const int32_t start = r.Get<int32_t>();
		m_tr.end = std::clamp<int32_t>(r.Get<int32_t>(), 0, m_tr.total);
		m_tr.start = std::clamp<int32_t>(start, 0, m_tr.end);
		m_tr.write = r.Get<uint8_t>() != 0;
		// Staged bytes are not stored; a pixel that was cut keeps zeros for its lost bytes.
		if (m_tr.buff && m_tr.end > m_tr.start)
			std::memset(m_tr.buff + m_tr.start, 0, static_cast<size_t>(m_tr.end - m_tr.start));
	}
	else
	{
		const GIFRegTRXPOS& TRXPOS = env.TRXPOS;
		m_tr.w = static_cast<int32_t>(env.TRXREG.RRW);
		m_tr.h = static_cast<int32_t>(env.TRXREG.RRH);
		m_tr.blit = env.BITBLTBUF;
		m_tr.pos = TRXPOS;
		m_tr.reg = env.TRXREG;
		m_tr.rect = GSRect{static_cast<int32_t>(TRXPOS.DSAX), static_cast<int32_t>(TRXPOS.DSAY),
			static_cast<int32_t>(TRXPOS.DSAX) + m_tr.w, static_cast<int32_t>(TRXPOS.DSAY) + m_tr.h};
		m_tr.total = 0;
		m_tr.start = 0;
		m_tr.end = 0;
		m_tr.write = true;
	}

	r.Bytes(m_mem.GetStorage(), MEMORY_SIZE);

	for (GIFPathState& path : m_path)
	{
		GIFTag tag;
		r.Bytes(tag.U8, sizeof(tag));
		const uint32_t reg = r.Get<uint32_t>();
		path.Reset();
		path.SetTag(tag, reg);
	}

	m_staged_q = r.Get<float>();

	// What derives from the registers.
	m_draw_env = m_env;
	m_active_env = &m_env;
	m_prim = &m_env.PRIM;
	UpdateContext();
	InstallVertexHandlers(static_cast<uint32_t>(m_env.PRIM.PRIM));
	for (GSDrawingContext& ctx : m_env.CTXT)
	{
		ctx.UpdateScissor();
		ctx.offset.fb = GSLocalMemory::GetOffset(ctx.FRAME.FBP * 32, ctx.FRAME.FBW, ctx.FRAME.PSM);
		ctx.offset.zb = GSLocalMemory::GetOffset(ctx.ZBUF.ZBP * 32, ctx.FRAME.FBW, ctx.ZBUF.PSM);
		ctx.offset.fzb = m_mem.GetPixelOffset(ctx.FRAME, ctx.ZBUF);
	}
	UpdateCachedScissor();
	m_clut.Reset();
	ApplyTEX0(static_cast<int>(m_env.PRIM.CTXT), m_context->TEX0);
	UpdateDisplays();

	return 0;
}
