// VU0 macro mode (see VUmacro.h).

#include "core/VU/VUmacro.h"

#include "core/R5900.h"
#include "core/VU/COP2.h"
#include "core/VU/VU.h"
#include "core/VU/VUops.h"

#include <array>
#include <utility>

namespace
{
	// What the frame publishes after the body.
	enum class WriteBack
	{
		None,
		StatusMac,
		Clip,
		Divider,
		Nothing, // no body: only the instruction word is taken (VNOP, VWAITQ)
		NoOp, // no instruction: nothing changes
	};

	// cop2Special1Table's families by index.
	constexpr WriteBack Special1Kind(uint32_t k)
	{
		if (k < 0x10)
			return WriteBack::StatusMac; // ADD, SUB, MADD, MSUB broadcast
		if (k < 0x18)
			return WriteBack::None; // MAX, MINI broadcast
		if (k < 0x1D)
			return WriteBack::StatusMac; // MUL broadcast, MULq
		if (k == 0x1D || k == 0x1F)
			return WriteBack::None; // MAXi, MINIi
		if (k < 0x2B)
			return WriteBack::StatusMac; // MULi, the q and i forms, ADD, MADD, MUL
		if (k == 0x2B || k == 0x2F)
			return WriteBack::None; // MAX, MINI
		if (k < 0x30)
			return WriteBack::StatusMac; // SUB, MSUB, OPMSUB
		if (k == 0x30 || k == 0x31 || k == 0x32 || k == 0x34 || k == 0x35)
			return WriteBack::None; // IADD, ISUB, IADDI, IAND, IOR
		return WriteBack::NoOp;
	}

	// cop2Special2Table's families by index.
	constexpr WriteBack Special2Kind(uint32_t k)
	{
		if (k < 0x10)
			return WriteBack::StatusMac; // ADDA, SUBA, MADDA, MSUBA broadcast
		if (k < 0x18)
			return WriteBack::None; // ITOF, FTOI
		if (k < 0x1D)
			return WriteBack::StatusMac; // MULA broadcast, MULAq
		if (k == 0x1D)
			return WriteBack::None; // ABS
		if (k == 0x1E)
			return WriteBack::StatusMac; // MULAi
		if (k == 0x1F)
			return WriteBack::Clip;
		if (k < 0x2B)
			return WriteBack::StatusMac;
		if (k == 0x2B)
			return WriteBack::NoOp;
		if (k < 0x2F)
			return WriteBack::StatusMac; // SUBA, MSUBA, OPMULA
		if (k == 0x2F)
			return WriteBack::Nothing; // NOP
		if (k == 0x30 || k == 0x31)
			return WriteBack::None; // MOVE, MR32
		if (k == 0x32 || k == 0x33)
			return WriteBack::NoOp;
		if (k < 0x38)
			return WriteBack::None; // LQI, SQI, LQD, SQD
		if (k < 0x3B)
			return WriteBack::Divider; // DIV, SQRT, RSQRT
		if (k == 0x3B)
			return WriteBack::Nothing; // WAITQ
		if (k < 0x44)
			return WriteBack::None; // MTIR, MFIR, ILWR, ISWR, RNEXT, RGET, RINIT, RXOR
		return WriteBack::NoOp;
	}

	void Publish(WriteBack kind)
	{
		VURegisters& vu = VU0;
		uint32_t& status = vu.VI[REG_STATUS_FLAG].UL;
		switch (kind)
		{
			case WriteBack::StatusMac:
			{
				const uint32_t s = vu.statusFlag & 0xF;
				status = (status & 0xFC0) | s | (s << 6);
				vu.VI[REG_MAC_FLAG].UL = vu.macFlag;
				break;
			}
			case WriteBack::Clip:
				vu.VI[REG_CLIP_FLAG].UL = vu.clipFlag;
				break;
			case WriteBack::Divider:
			{
				const uint32_t d = vu.statusFlag & 0x30;
				vu.VI[REG_Q].UL = vu.qResult.UL;
				status = (status & 0x3CF) | d | (d << 6);
				break;
			}
			default:
				break;
		}
	}

	// The micro-mode body of an entry: VU0's tables at the same position.
	template <int table, uint32_t k>
	VUInstruction Body()
	{
		if constexpr (table == 1)
			return k < 0x30 ? vu0Tables.upper[k] : vu0Tables.lowerOP[k];
		else
			return k < 0x30 ? vu0Tables.upperFD[k & 3][k >> 2] : vu0Tables.lowerT3[k & 3][k >> 2];
	}

	template <int table, uint32_t k>
	void MacroEntry()
	{
		constexpr WriteBack kind = table == 1 ? Special1Kind(k) : Special2Kind(k);
		VU0.code = cpuRegs.code;
		if constexpr (kind != WriteBack::Nothing)
		{
			Body<table, k>()();
			Publish(kind);
		}
	}

	void MacroNoOp() {}

	template <int table, uint32_t k>
	constexpr VUMacroOp Entry()
	{
		constexpr WriteBack kind = table == 1 ? Special1Kind(k) : Special2Kind(k);
		if constexpr (table == 1 && k == 0x38)
			return cop2VCALLMS;
		else if constexpr (table == 1 && k == 0x39)
			return cop2VCALLMSR;
		else if constexpr (table == 1 && k >= 0x3C)
			return cop2Special2Dispatch;
		else if constexpr (kind == WriteBack::NoOp)
			return MacroNoOp;
		else
			return MacroEntry<table, k>;
	}

	template <int table, uint32_t... k>
	constexpr auto MakeTable(std::integer_sequence<uint32_t, k...>)
	{
		return std::array<VUMacroOp, sizeof...(k)>{Entry<table, k>()...};
	}

	constexpr auto s_special1 = MakeTable<1>(std::make_integer_sequence<uint32_t, 64>());
	constexpr auto s_special2 = MakeTable<2>(std::make_integer_sequence<uint32_t, 128>());
} // namespace

const VUMacroOp cop2Special1Table[64] = {
#define E(i) s_special1[i]
	E(0), E(1), E(2), E(3), E(4), E(5), E(6), E(7), E(8), E(9), E(10), E(11), E(12), E(13), E(14), E(15),
	E(16), E(17), E(18), E(19), E(20), E(21), E(22), E(23), E(24), E(25), E(26), E(27), E(28), E(29), E(30), E(31),
	E(32), E(33), E(34), E(35), E(36), E(37), E(38), E(39), E(40), E(41), E(42), E(43), E(44), E(45), E(46), E(47),
	E(48), E(49), E(50), E(51), E(52), E(53), E(54), E(55), E(56), E(57), E(58), E(59), E(60), E(61), E(62), E(63),
#undef E
};

const VUMacroOp cop2Special2Table[128] = {
#define E(i) s_special2[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
	E8(0), E8(8), E8(16), E8(24), E8(32), E8(40), E8(48), E8(56),
	E8(64), E8(72), E8(80), E8(88), E8(96), E8(104), E8(112), E8(120),
#undef E8
#undef E
};

void cop2Special2Dispatch()
{
	cop2Special2Table[((cpuRegs.code >> 6) & 0x1F) * 4 + (cpuRegs.code & 3)]();
}
