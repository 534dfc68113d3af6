// The sample's VU1 micro program, its input and the VIF1 data that runs it.

#include "tools/gsdumpgen/SampleVU1Program.h"

#include "core/GS/GSRegs.h"

#include <bit>

namespace
{
	// Vertex coordinates are 12.4 fixed point with the window origin at (2048, 2048).
	constexpr float ORIGIN = 2048.0f;

	// dest masks (x 8, y 4, z 2, w 1).
	constexpr uint32_t XYZW = 15;
	// Upper-word E bit: the program ends after the next pair.
	constexpr uint32_t EBIT = 1u << 30;

	// Upper instructions.
	constexpr uint32_t UpperFD(uint32_t slot, uint32_t bc, uint32_t dest, uint32_t ft, uint32_t fs)
	{
		return (dest << 21) | (ft << 16) | (fs << 11) | (slot << 6) | 0x3C | bc;
	}
	constexpr uint32_t NOP = UpperFD(0x0B, 3, 0, 0, 0);
	constexpr uint32_t BC_X = 0, BC_Y = 1, BC_Z = 2, BC_W = 3;
	// MULAbc ACC, fs, ft.bc / MADDAbc ACC, fs, ft.bc.
	constexpr uint32_t MULAbc(uint32_t bc, uint32_t fs, uint32_t ft) { return UpperFD(0x06, bc, XYZW, ft, fs); }
	constexpr uint32_t MADDAbc(uint32_t bc, uint32_t fs, uint32_t ft) { return UpperFD(0x02, bc, XYZW, ft, fs); }
	// MADDbc fd, fs, ft.bc: fd = ACC + fs * ft.bc.
	constexpr uint32_t MADDbc(uint32_t bc, uint32_t fd, uint32_t fs, uint32_t ft)
	{
		return (XYZW << 21) | (ft << 16) | (fs << 11) | (fd << 6) | 0x08 | bc;
	}
	// FTOI4 ft, fs.
	constexpr uint32_t FTOI4(uint32_t ft, uint32_t fs) { return UpperFD(0x05, 1, XYZW, ft, fs); }

	// Lower instructions.
	constexpr uint32_t LowerOp(uint32_t op, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t rest)
	{
		return (op << 25) | (dest << 21) | (ft << 16) | (fs << 11) | rest;
	}
	constexpr uint32_t LowerT3(uint32_t slot, uint32_t group, uint32_t ft, uint32_t fs)
	{
		return LowerOp(0x40, 0, ft, fs, (slot << 6) | 0x3C | group);
	}
	// MOVE VF0, VF0: no unit, no effect.
	constexpr uint32_t LNOP = LowerT3(0x0C, 0, 0, 0);
	// LQ.xyzw ft, imm(is) and SQ.xyzw fs, imm(it).
	constexpr uint32_t LQ(uint32_t ft, int32_t imm, uint32_t is)
	{
		return LowerOp(0x00, XYZW, ft, is, static_cast<uint32_t>(imm) & 0x7FF);
	}
	constexpr uint32_t SQ(uint32_t fs, int32_t imm, uint32_t it)
	{
		return LowerOp(0x01, XYZW, it, fs, static_cast<uint32_t>(imm) & 0x7FF);
	}
	// IADDIU it, is, imm15 and ISUBIU it, is, imm15.
	constexpr uint32_t IADDIU(uint32_t it, uint32_t is, uint32_t imm)
	{
		return LowerOp(0x08, (imm >> 11) & 0xF, it, is, imm & 0x7FF);
	}
	constexpr uint32_t ISUBIU(uint32_t it, uint32_t is, uint32_t imm)
	{
		return LowerOp(0x09, (imm >> 11) & 0xF, it, is, imm & 0x7FF);
	}
	// IBNE it, is, offset (in pairs from the pair after the branch).
	constexpr uint32_t IBNE(uint32_t it, uint32_t is, int32_t offset)
	{
		return LowerOp(0x29, 0, it, is, static_cast<uint32_t>(offset) & 0x7FF);
	}
	// XGKICK is.
	constexpr uint32_t XGKICK(uint32_t is) { return LowerT3(0x1B, 0, 0, is); }

	// VIF codes.
	constexpr uint32_t VifCode(uint32_t cmd, uint32_t num, uint32_t imm)
	{
		return (cmd << 24) | ((num & 0xFF) << 16) | (imm & 0xFFFF);
	}
	constexpr uint32_t VIF_STCYCL = 0x01, VIF_MSCAL = 0x14, VIF_MPG = 0x4A, VIF_UNPACK_V4_32 = 0x6C;

	uint32_t Bits(float value)
	{
		return std::bit_cast<uint32_t>(value);
	}

	// The GIF tag: six PACKED loops of RGBAQ and XYZ2, a Gouraud triangle list, end of packet.
	void PutTag(std::vector<uint32_t>& out)
	{
		constexpr uint64_t nloop = SampleVU1Program::VERTICES;
		constexpr uint64_t prim = GS_TRIANGLELIST | (1u << 3); // IIP: Gouraud
		const uint64_t lo = nloop | (1ull << 15) | (1ull << 46) | (prim << 47) | (uint64_t{GIF_FLG_PACKED} << 58) |
							(2ull << 60);
		const uint64_t hi = uint64_t{GIF_REG_RGBA} | (uint64_t{GIF_REG_XYZ2} << 4);
		out.push_back(static_cast<uint32_t>(lo));
		out.push_back(static_cast<uint32_t>(lo >> 32));
		out.push_back(static_cast<uint32_t>(hi));
		out.push_back(static_cast<uint32_t>(hi >> 32));
	}

	void PutVertex(std::vector<uint32_t>& out, uint32_t rgba, int32_t x, int32_t y)
	{
		for (int i = 0; i < 4; i++)
			out.push_back((rgba >> (8 * i)) & 0xFF);
		out.push_back(Bits(static_cast<float>(x)));
		out.push_back(Bits(static_cast<float>(y)));
		out.push_back(Bits(0.0f));
		out.push_back(Bits(1.0f));
	}
} // namespace

std::vector<uint32_t> SampleVU1Program::MicroCode()
{
	// VF1-VF4 matrix columns, VF5 GIF tag, VF6 colour, VF7 position, VF8 transformed, VF9 fixed
	// point; VI1 input, VI2 output, VI3 vertices left, VI4 packet address.
	constexpr int32_t LOOP = 10, BRANCH = 18;
	const uint32_t pairs[][2] = {
		{LQ(1, 0, 0), NOP},
		{LQ(2, 1, 0), NOP},
		{LQ(3, 2, 0), NOP},
		{LQ(4, 3, 0), NOP},
		{LQ(5, 4, 0), NOP},
		{IADDIU(1, 0, 5), NOP},
		{IADDIU(2, 0, PACKET_ADDRESS), NOP},
		{SQ(5, 0, 2), NOP},
		{IADDIU(3, 0, VERTICES), NOP},
		{IADDIU(2, 2, 1), NOP},
		// LOOP: one vertex.
		{LQ(6, 0, 1), NOP},
		{LQ(7, 1, 1), NOP},
		{ISUBIU(3, 3, 1), MULAbc(BC_X, 1, 7)},
		{SQ(6, 0, 2), MADDAbc(BC_Y, 2, 7)},
		{IADDIU(1, 1, 2), MADDAbc(BC_Z, 3, 7)},
		{LNOP, MADDbc(BC_W, 8, 4, 7)},
		{LNOP, FTOI4(9, 8)},
		{SQ(9, 1, 2), NOP},
		{IBNE(3, 0, LOOP - (BRANCH + 1)), NOP},
		{IADDIU(2, 2, 2), NOP}, // delay slot
		// The packet leaves while the program goes on; its end sends the rest.
		{IADDIU(4, 0, PACKET_ADDRESS), NOP},
		{XGKICK(4), NOP},
		{LNOP, NOP},
		{LNOP, NOP},
		{LNOP, NOP},
		{LNOP, NOP | EBIT},
		{LNOP, NOP},
	};
	std::vector<uint32_t> code;
	for (const auto& pair : pairs)
	{
		code.push_back(pair[0]);
		code.push_back(pair[1]);
	}
	return code;
}

std::vector<uint32_t> SampleVU1Program::InputData(uint32_t frame)
{
	std::vector<uint32_t> data;
	// Columns of the matrix that moves pixel coordinates to the window origin.
	const float columns[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {ORIGIN, ORIGIN, 0, 1}};
	for (const auto& column : columns)
		for (const float value : column)
			data.push_back(Bits(value));
	PutTag(data);

	// A triangle moving left to right in one colour, and one moving down with a colour per vertex.
	const int32_t dx = static_cast<int32_t>((frame * 5) % 400);
	PutVertex(data, 0x8000C0F0u, 40 + dx, 60);
	PutVertex(data, 0x8000C0F0u, 200 + dx, 60);
	PutVertex(data, 0x8000C0F0u, 120 + dx, 200);
	const int32_t dy = static_cast<int32_t>((frame * 3) % 160);
	PutVertex(data, 0x800000FFu, 360, 40 + dy);
	PutVertex(data, 0x8000FF00u, 600, 80 + dy);
	PutVertex(data, 0x80FF0000u, 420, 240 + dy);
	return data;
}

std::vector<uint32_t> SampleVU1Program::Packet(uint32_t frame)
{
	// The input's tag, then per vertex its colour and its position moved to the window origin and
	// converted by FTOI4 (exact: the coordinates are whole pixels).
	const std::vector<uint32_t> input = InputData(frame);
	std::vector<uint32_t> packet(input.begin() + 16, input.begin() + 20);
	for (uint32_t v = 0; v < VERTICES; v++)
	{
		const uint32_t* vertex = &input[20 + v * 8];
		packet.insert(packet.end(), vertex, vertex + 4);
		const float x = std::bit_cast<float>(vertex[4]) + ORIGIN;
		const float y = std::bit_cast<float>(vertex[5]) + ORIGIN;
		packet.push_back(static_cast<uint32_t>(static_cast<int32_t>(x * 16.0f)));
		packet.push_back(static_cast<uint32_t>(static_cast<int32_t>(y * 16.0f)));
		packet.push_back(0);
		packet.push_back(16);
	}
	return packet;
}

std::vector<uint32_t> SampleVU1Program::Vif1Stream(uint32_t frame)
{
	const std::vector<uint32_t> code = MicroCode();
	const std::vector<uint32_t> input = InputData(frame);
	std::vector<uint32_t> stream;
	stream.push_back(VifCode(VIF_STCYCL, 0, 0x0101));
	stream.push_back(VifCode(VIF_MPG, static_cast<uint32_t>(code.size() / 2), 0));
	stream.insert(stream.end(), code.begin(), code.end());
	stream.push_back(VifCode(VIF_UNPACK_V4_32, INPUT_QUADWORDS, 0));
	stream.insert(stream.end(), input.begin(), input.end());
	stream.push_back(VifCode(VIF_MSCAL, 0, 0));
	return stream;
}
