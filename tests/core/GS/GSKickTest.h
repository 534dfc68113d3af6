// Fixture of the primitive kick tests: a 640 x 448 scissor in context 1, vertices sent one register
// write at a time, and short views of the current queue and index buffer.
#pragma once

#include "GSStateTestRenderer.h"

#include <algorithm>
#include <vector>

class GSKickTest : public GSStateTest
{
protected:
	struct QueueState
	{
		uint32_t head, tail, next;
		bool operator==(const QueueState&) const = default;
	};

	// Scissor (0, 0)-(639, 447), a 640-pixel frame, the given PRIM and native-scale rule.
	void Begin(uint32_t prim, bool native_scale = false)
	{
		WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
			{GIF_A_D_REG_FRAME_1, 10ull << 16}, {GIF_A_D_REG_PRIM, prim}});
		gs->m_native_scale = native_scale;
	}

	// A kicking vertex (A+D XYZ2), positions in sixteenths of a pixel.
	void V(uint32_t x, uint32_t y, uint32_t z = 0) { WriteRegs({{GIF_A_D_REG_XYZ2, XYZ2Value(x, y, z)}}); }
	// A vertex that never draws (A+D XYZ3).
	void V3(uint32_t x, uint32_t y) { WriteRegs({{GIF_A_D_REG_XYZ3, XYZ2Value(x, y, 0)}}); }
	// A PACKED XYZ2 with the ADC bit set.
	void VAdc(uint32_t x, uint32_t y)
	{
		GIFPacketBuilder b;
		b.Tag(1, GIF_FLG_PACKED, {GIF_REG_XYZ2}).PackedXYZ2(x, y, 0, true);
		Send(b);
	}

	QueueState Queue() const
	{
		const GSVertexQueue& q = *gs->m_vertex_queue;
		return {q.head, q.tail, q.next};
	}

	std::vector<uint16_t> Indices() const
	{
		const GSIndexBuffer& ib = *gs->m_index_buffer;
		return std::vector<uint16_t>(ib.buffer, ib.buffer + ib.tail);
	}

	// X of the queued vertices up to `tail`.
	std::vector<uint16_t> QueuedX() const
	{
		const GSVertexQueue& q = *gs->m_vertex_queue;
		std::vector<uint16_t> x;
		for (uint32_t i = 0; i < q.tail; i++)
			x.push_back(q.buffer[i].X);
		return x;
	}

	// Sends `count` PACKED XYZ2 vertices from `position(i)`, with Z = i, in as few tags as NLOOP allows.
	template <typename Position>
	void SendMany(uint32_t count, Position position)
	{
		constexpr uint32_t max_loops = 0x7FFF;
		GIFPacketBuilder b;
		for (uint32_t i = 0; i < count; i++)
		{
			if (i % max_loops == 0)
				b.Tag(std::min(count - i, max_loops), GIF_FLG_PACKED, {GIF_REG_XYZ2});
			const auto [x, y] = position(i);
			b.PackedXYZ2(x, y, i);
		}
		Send(b);
	}
};

inline std::ostream& operator<<(std::ostream& os, const GSRect& r)
{
	return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
