/*
 * Turns a VIF UNPACK command into vectors in VU data memory. BeginUnpack runs first and derives
 * the input size, the target address and NUM from the command word. FeedUnpack then gathers the
 * input of one or more transfers in vifUnpackContext and writes no vector until the last word is
 * there. The complete input goes to the VU1 thread, to an installed recompiler or to
 * vifInterpretUnpack, which picks a per-vector function from a table built at compile time and
 * walks the CL/WL cycle. The steps share VifState and the VIF registers, so a feed relies on the
 * begin step before it.
 */
#include "core/VIF/VifUnpack.h"

#include "core/VIF/VifCommands.h"
#include "core/VIF/VifState.h"

#include "common/Console.h"
#include "core/VU/VU.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

VifUnpackContext vifUnpackContext[2];
VifGeneratedUnpack vifGeneratedUnpacks[2][256];
alignas(16) VifWriteMaskTables vifWriteMaskTables[2];

// Apart from format 15, which packs a vector into 2 bytes, a valid entry is (vn + 1) * (4 >> vl):
// format 9 has vn 2 and vl 1, so 3 * 2 = 6.
const uint8_t vifUnpackElementSize[16] = {4, 2, 1, 0, 8, 4, 2, 0, 12, 6, 3, 0, 16, 8, 4, 2};

namespace
{
	// Both pointers start null and are tested before use, so the engine works with no recompiler
	// installed.
	VifUnpackRecompiler s_recompiler;

	constexpr bool InvalidFormat(uint32_t format)
	{
		return format == 3 || format == 7 || format == 11;
	}

	struct CycleShape
	{
		uint32_t cl;
		uint32_t wl; // WL with 0 counted as 256
	};

	// WL comes back as at least 1, but CL is returned as stored and can be 0: dividing by wl needs
	// no check, dividing by cl does.
	CycleShape Cycle(uint32_t idx)
	{
		const uint32_t cycle = vifUnpackReg(idx, VifReg::CYCLE);
		const uint32_t wl = (cycle >> 8) & 0xFF;
		return {cycle & 0xFF, wl ? wl : 256};
	}

	// memcpy lets the source sit at any byte address, which packed 8-bit and 16-bit vectors need.
	// Signed input is widened through int32_t: the byte 0xFF becomes 0xFFFFFFFF, or 0x000000FF
	// with usn.
	template <uint32_t width, bool usn>
	uint32_t Element(const uint8_t* src, uint32_t i)
	{
		if constexpr (width == 32)
		{
			uint32_t v;
			std::memcpy(&v, src + i * 4, 4);
			return v;
		}
		else if constexpr (width == 16)
		{
			uint16_t v;
			std::memcpy(&v, src + i * 2, 2);
			return usn ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
		}
		else
		{
			const uint8_t v = src[i];
			return usn ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
		}
	}

	// The four field values of one vector before MODE and MASK.
	template <uint32_t format, bool usn>
	void Fields(const uint8_t* src, uint32_t d[4])
	{
		constexpr uint32_t vl = format & 3;
		constexpr uint32_t vn = format >> 2;
		if constexpr (format == 15)
		{
			uint16_t v;
			std::memcpy(&v, src, 2);
			// The five-bit fields move to the top of a byte and the single last bit becomes 0x80,
			// so 0xFFFF gives 248, 248, 248, 128.
			d[0] = (v & 0x1Fu) << 3;
			d[1] = ((v >> 5) & 0x1Fu) << 3;
			d[2] = ((v >> 10) & 0x1Fu) << 3;
			d[3] = ((v >> 15) & 1u) << 7;
		}
		else
		{
			constexpr uint32_t width = vl == 0 ? 32 : vl == 1 ? 16 : 8;
			if constexpr (vn == 0)
			{
				d[0] = d[1] = d[2] = d[3] = Element<width, usn>(src, 0);
			}
			else if constexpr (vn == 1)
			{
				d[0] = d[2] = Element<width, usn>(src, 0);
				d[1] = d[3] = Element<width, usn>(src, 1);
			}
			else
			{
				// V3 reads a fourth element too: the first of the next vector.
				for (uint32_t i = 0; i < 4; i++)
					d[i] = Element<width, usn>(src, i);
			}
		}
	}

	// Fills the table slots of the invalid formats so that a lookup still yields a callable
	// function. The destination keeps its contents, yet the caller counts the vector and moves on.
	void InvalidUnpack(uint32_t*, const uint8_t*)
	{
		Console::Warning("Vpu/Vif: Invalid Unpack");
	}

	template <uint32_t idx, uint32_t mode, bool usn, bool masked, uint32_t format>
	void FieldUnpack(uint32_t* dest, const uint8_t* src)
	{
		VifState& vif = vifUnpackState(idx);
		uint32_t d[4];
		Fields<format, usn>(src, d);
		// MASK and COL have four rows; the last one serves cycle 3 and the cycles after it.
		const uint32_t cyc = static_cast<uint32_t>(std::min(vif.cl, 3));
		const uint32_t mask = masked ? vifUnpackReg(idx, VifReg::MASK) : 0;
		for (uint32_t f = 0; f < 4; f++)
		{
			// Two bits per field, eight per cycle row: cycle 1, field 2 reads bits 12 and 13. Code
			// 0 takes the input through MODE, 1 the row register, 2 the column register, and 3
			// leaves the field in memory as it was. Modes 2 and 3 change MaskRow just for fields
			// with code 0, and the new value feeds the next vector.
			const uint32_t code = masked ? (mask >> (8 * cyc + 2 * f)) & 3 : 0;
			switch (code)
			{
				case 0:
					if constexpr (mode == 1)
						dest[f] = d[f] + vif.MaskRow[f];
					else if constexpr (mode == 2)
						dest[f] = vif.MaskRow[f] = vif.MaskRow[f] + d[f];
					else if constexpr (mode == 3)
						dest[f] = vif.MaskRow[f] = d[f];
					else
						dest[f] = d[f];
					break;
				case 1:
					dest[f] = vif.MaskRow[f];
					break;
				case 2:
					dest[f] = vif.MaskCol[cyc];
					break;
				default:
					break;
			}
		}
	}

	// The entry for a table index, sharing the functions of entries that behave alike.
	template <uint32_t index>
	constexpr VifFieldUnpack FieldEntry()
	{
		constexpr uint32_t vif = index >> 8;
		constexpr uint32_t mode = (index >> 6) & 3;
		constexpr bool usn = (index >> 5) & 1;
		constexpr bool masked = (index >> 4) & 1;
		constexpr uint32_t format = index & 15;
		if constexpr (InvalidFormat(format))
			return InvalidUnpack;
		else if constexpr (format == 15)
			return FieldUnpack<masked ? vif : 0, 0, false, masked, 15>;
		else
		{
			// V3 shares the V4 function of its width; 32-bit elements ignore USN.
			constexpr uint32_t fmt = (format >> 2) == 2 ? format + 4 : format;
			constexpr bool u = (format & 3) == 0 ? false : usn;
			// Unmasked MODE 0 output depends on the source alone, so VIF 1 can use the VIF 0
			// function. Index 297 (VIF 1, MODE 0, USN set, unmasked, format 9) therefore shares
			// its function with 41, 45 and 301.
			constexpr uint32_t v = (mode == 0 && !masked) ? 0 : vif;
			return FieldUnpack<v, mode, u, masked, fmt>;
		}
	}

	// Expands the indices in ascending order, so an array position equals the index FieldEntry
	// decodes. A change to that bit layout must also be made in the lookup of vifInterpretUnpack.
	template <size_t... I>
	constexpr std::array<VifFieldUnpack, 512> MakeFieldTable(std::index_sequence<I...>)
	{
		return {FieldEntry<I>()...};
	}

	constexpr std::array<VifFieldUnpack, 512> s_field_table = MakeFieldTable(std::make_index_sequence<512>());

	template <uint32_t idx>
	void BeginUnpack()
	{
		VifState& vif = vifState(idx);
		// The test sees the count before the increment: counting from 0, the fourth UNPACK is the
		// first to run the queued micro program.
		if (vif.unpackCount++ >= 3)
			vifExecQueuedMicro(idx);
		const uint32_t code = vifReg(idx, VifReg::CODE);
		vif.usn = (code >> 14) & 1;
		const uint32_t num = (code >> 16) & 0xFF;
		const uint32_t n = num ? num : 256;
		vifReg(idx, VifReg::NUM) = n;

		const uint32_t s = vifUnpackElementSize[(code >> 24) & 0xF];
		const CycleShape cyc = Cycle(idx);
		uint32_t vectors_with_input = n;
		// When filling, the first CL vectors of a cycle of WL take input. With CL 2, WL 4 and n 10
		// that is 2 * 2 + min(2, 2) = 6 vectors, or 24 words for format 12.
		if (cyc.wl > cyc.cl)
			vectors_with_input = cyc.cl * (n / cyc.wl) + std::min(n % cyc.wl, cyc.cl);
		vif.tag.size = (vectors_with_input * s + 3) / 4;

		if (idx == 0)
		{
			vif.tag.addr = (code & 0xFF) * 16;
		}
		else
		{
			uint32_t addr = code & 0x3FF;
			if (code & (1u << 15))
				addr += vifReg(1, VifReg::TOPS);
			// TOPS can push the sum past the last quadword, so it wraps: 0x3FF + 2 = 0x401 becomes
			// byte address 0x10.
			vif.tag.addr = (addr * 16) & 0x3FF0;
		}
		vif.tag.cmd = vif.cmd;
		vif.pass = 1;
		// Input left by an UNPACK that was dropped unfinished belongs to no one now.
		vifUnpackContext[idx].partialBytes = 0;
		vif.cl = 0;
		vif.startOffset = static_cast<uint8_t>(4 - ((vif.packetSize - 1) % 4));
	}

	// Command 7 of the VU1 thread, on that thread: its copies of the state and registers describe
	// the UNPACK (vifUnpackState, vifUnpackReg).
	void Vif1ThreadUnpack(const uint8_t* data, bool filling)
	{
		if (s_recompiler.unpack)
			s_recompiler.unpack(1, data, filling);
		else
			vifInterpretUnpack(1, data, vifUnpackReg(1, VifReg::MODE) & 3, filling);
	}

	template <uint32_t idx>
	uint32_t FeedUnpack(const uint32_t* data)
	{
		VifState& vif = vifState(idx);
		VifUnpackContext& ctx = vifUnpackContext[idx];
		const uint32_t r = vif.tag.size;
		const uint32_t l = vif.packetSize;
		const uint32_t w = std::min(r, l);
		const uint32_t b = w * 4;
		const uint32_t s = vifUnpackElementSize[vif.tag.cmd & 0xF];
		const CycleShape cyc = Cycle(idx);
		uint32_t& num = vifReg(idx, VifReg::NUM);

		if (ctx.partialBytes + b > VifUnpackContext::PARTIAL_SIZE)
		{
			// More input than any UNPACK takes: the command state is damaged; drop the command.
			Console::Error("VIF%u: UNPACK input overflows the partial buffer; dropping the command", idx);
			ctx.partialBytes = 0;
			vif.tag.size = 0;
			vif.cmd = 0;
			vif.pass = 0;
			num = 0;
			return w;
		}
		std::memcpy(ctx.partial + ctx.partialBytes, data, b);
		ctx.partialBytes += b;

		if (r > l)
		{
			vif.tag.size -= w;
			if (s)
			{
				// Progress shown in NUM while input is still arriving, counted in whole elements
				// of this transfer. When filling, each full group of CL elements also accounts for
				// WL - CL filled vectors: CL 1, WL 4 and 3 elements take off 3 + 3 * 3 = 12.
				const uint32_t e = b / s;
				if (cyc.wl <= cyc.cl)
					num -= e;
				else
					num = num - e - (cyc.wl - cyc.cl) * (cyc.cl ? e / cyc.cl : 0);
			}
			return w;
		}

		// Earlier transfers lowered NUM without writing anything. The write below starts from the
		// first vector, so the full count is reloaded from the command word.
		if (ctx.partialBytes != b)
		{
			vif.cl = 0;
			const uint32_t n = (vifReg(idx, VifReg::CODE) >> 16) & 0xFF;
			num = n ? n : 256;
		}
		// Every UNPACK runs from this copy, so reads one element past its input (V3 w, filling
		// writes) stay inside the buffer. They see the words that follow in the stream when this
		// transfer has them, zeros otherwise.
		std::memset(ctx.partial + ctx.partialBytes, 0, VifUnpackContext::PAD);
		const uint32_t ahead = std::min(l - w, 4u);
		std::memcpy(ctx.partial + ctx.partialBytes, data + w, ahead * 4);

		// Same test as WL > CL: subtracting 1 within 8 bits turns a WL of 0 into 255, which is at
		// least any CL.
		const bool filling = ((((vifReg(idx, VifReg::CYCLE) >> 8) & 0xFF) - 1) & 0xFF) >= (vifReg(idx, VifReg::CYCLE) & 0xFF);
		if (idx == 1 && vifVU1ThreadInUse())
		{
			// The VU1 thread writes the vectors, from copies of the state and input as they are now
			// (the input with the words read ahead, so that it reads what this thread would).
			mtvuThread.SetUnpackHandler(&Vif1ThreadUnpack);
			mtvuThread.QueueVifUnpack(&vif, &vifReg(1, 0), ctx.partial, ctx.partialBytes + VifUnpackContext::PAD);
		}
		else if (s_recompiler.unpack)
			s_recompiler.unpack(idx, ctx.partial, filling);
		else
			vifInterpretUnpack(idx, ctx.partial, vifReg(idx, VifReg::MODE) & 3, filling);

		vif.tag.size = 0;
		vif.cmd = 0;
		vif.pass = 0;
		num = 0;
		ctx.partialBytes = 0;
		return w;
	}

	// Generated code is entered only through a helper that is never inlined (see x86emitter.h).
	__attribute__((noinline)) void CallGenerated(VifGeneratedUnpack fn, uint32_t* dest, const uint8_t* src)
	{
		fn(dest, src);
	}

	// Turns the mask codes into and/or operands. MASK 0xE4 makes row 0 take the input for field 0,
	// MaskRow[1] for field 1, MaskCol[0] for field 2 and the old memory for field 3.
	void RebuildWriteMasks(uint32_t index)
	{
		const VifState& vif = vifUnpackState(index);
		const uint32_t mask = vifUnpackReg(index, VifReg::MASK);
		VifWriteMaskTables& t = vifWriteMaskTables[index];
		for (uint32_t r = 0; r < 4; r++)
			for (uint32_t f = 0; f < 4; f++)
			{
				const uint32_t code = (mask >> (8 * r + 2 * f)) & 3;
				t.keep[r][f] = code == 0 ? 0xFFFFFFFFu : 0;
				t.oldKeep[r][f] = code == 3 ? 0xFFFFFFFFu : 0;
				t.fill[r][f] = code == 1 ? vif.MaskRow[f] : code == 2 ? vif.MaskCol[r] : 0;
			}
	}
} // namespace

extern const std::array<VifFieldUnpack, 512> vifFieldUnpackTable = s_field_table;

void vif0BeginUnpack()
{
	BeginUnpack<0>();
}

void vif1BeginUnpack()
{
	BeginUnpack<1>();
}

uint32_t vif0FeedUnpack(const uint32_t* data)
{
	return FeedUnpack<0>(data);
}

uint32_t vif1FeedUnpack(const uint32_t* data)
{
	return FeedUnpack<1>(data);
}

void vifInterpretUnpack(uint32_t index, const uint8_t* data, uint32_t mode, bool filling)
{
	VifState& vif = vifUnpackState(index);
	const uint32_t format = vif.tag.cmd & 0xF;
	const bool masked = (vif.tag.cmd >> 4) & 1;
	const uint32_t s = vifUnpackElementSize[format];
	const CycleShape cyc = Cycle(index);
	const VifFieldUnpack fn = vifFieldUnpackTable[index * 256 + (mode & 3) * 64 + (vif.usn & 1) * 32 + masked * 16 + format];
	// MODE 0 runs the generated function of the cycle row; the invalid formats have none.
	const VifGeneratedUnpack* generated = &vifGeneratedUnpacks[index][(vif.usn & 1) * 128 + masked * 64 + format * 4];
	if ((mode & 3) != 0 || !generated[0])
		generated = nullptr;
	else if (masked)
		RebuildWriteMasks(index);
	// VIF 0 wraps at 4 KiB and VIF 1 at 16 KiB. The mask is applied at each write, while addr
	// itself keeps counting up.
	const uint32_t addr_mask = index ? 0x3FF0 : 0xFF0;
	uint8_t* mem = vuRegs[index].dataMem;
	// Bytes passed over after WL writes. CL 4 and WL 2 from address 0 write at 0, 16, 64 and 80.
	// When filling the value is negative and stays unused.
	const int32_t skip = (static_cast<int32_t>(cyc.cl) - static_cast<int32_t>(cyc.wl)) * 16;
	uint32_t& num = vifUnpackReg(index, VifReg::NUM);
	uint32_t addr = vif.tag.addr;

	while (num != 0)
	{
		uint32_t* const dest = reinterpret_cast<uint32_t*>(mem + (addr & addr_mask));
		if (generated)
			CallGenerated(generated[std::min(vif.cl, 3)], dest, data);
		else
			fn(dest, data);
		addr += 16;
		num--;
		const int32_t c_old = vif.cl;
		vif.cl++;
		if (!filling)
		{
			data += s;
			if (static_cast<uint32_t>(vif.cl) >= cyc.wl)
			{
				addr += skip;
				vif.cl = 0;
			}
		}
		else
		{
			// Cycles from CL onward leave data in place, so filled vectors read the element that
			// the next cycle will consume. After the last input element that read lies past the
			// input, which the padding in FeedUnpack covers.
			if (static_cast<uint32_t>(c_old) < cyc.cl)
				data += s;
			if (static_cast<uint32_t>(vif.cl) == cyc.wl)
				vif.cl = 0;
		}
	}
	vif.tag.addr = addr;
}

void vifUnpackContextReset(uint32_t index)
{
	VifUnpackContext& ctx = vifUnpackContext[index];
	ctx.index = index;
	ctx.partialBytes = 0;
	std::memset(ctx.partial, 0, sizeof(ctx.partial));
	if (s_recompiler.reset)
		s_recompiler.reset(index);
}

void vifSetUnpackRecompiler(const VifUnpackRecompiler& recompiler)
{
	s_recompiler = recompiler;
}
