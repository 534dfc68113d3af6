/*
 * Rewrites a recorded dump as a live stream or as another dump, building the whole output in
 * memory before saving it. Convert emits the start block, then walks the source packets in order,
 * remapping transfer path bytes for live output and, on request, adding a VU1 frame at each
 * vertical sync. Everything goes through one Writer, so the order of its calls is the layout of
 * the output.
 */
#include "tools/gsdumpgen/LiveStream.h"

#include "tools/gsdumpgen/SampleVU1Program.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"
#include "core/GSDumpFile.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
	// Used in live output only. A 32-bit byte count and the data follow it, with no path byte
	// between.
	constexpr uint8_t LIVE_VIF1_DATA = 16;

	class Writer
	{
	public:
		void Bytes(const void* data, size_t size)
		{
			// An empty vector may hand over a null pointer, which memcpy must not be given even
			// for zero bytes.
			if (size == 0)
				return;
			const size_t at = m_out.size();
			m_out.resize(at + size);
			std::memcpy(m_out.data() + at, data, size);
		}
		void U8(uint8_t v) { m_out.push_back(v); }
		void U32(uint32_t v) { Bytes(&v, sizeof(v)); }
		const std::vector<uint8_t>& Data() const { return m_out; }

	private:
		std::vector<uint8_t> m_out;
	};

	// Dump path bytes 1, 2, 3 (PATH1, PATH2, PATH3) as live path bytes 3, 1, 2.
	uint8_t LivePathByte(uint8_t dump_path)
	{
		switch (dump_path)
		{
			case 1: return 3;
			case 2: return 1;
			case 3: return 2;
			default: return 0;
		}
	}

	void PutVU1Frame(Writer& w, LiveStream::Output output, uint32_t frame)
	{
		if (output == LiveStream::Output::LiveStream)
		{
			const std::vector<uint32_t> words = SampleVU1Program::Vif1Stream(frame);
			w.U8(LIVE_VIF1_DATA);
			// The length field counts bytes, so 10 words are stored as 40.
			w.U32(static_cast<uint32_t>(words.size() * 4));
			w.Bytes(words.data(), words.size() * 4);
		}
		else
		{
			const std::vector<uint32_t> packet = SampleVU1Program::Packet(frame);
			w.U8(static_cast<uint8_t>(GSDumpPacketType::Transfer));
			w.U8(static_cast<uint8_t>(GSDumpTransferPath::Path1New));
			w.U32(static_cast<uint32_t>(packet.size() * 4));
			w.Bytes(packet.data(), packet.size() * 4);
		}
	}
} // namespace

bool LiveStream::Convert(const std::string& dump_path, const std::string& out_path, Output output, bool vu1, Error* error)
{
	std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(dump_path, error);
	if (!dump || !dump->ReadFile(error))
		return false;

	Writer w;
	// The handshake is the start of a dump file: marker, header block (header and serial), GS
	// state, registers.
	const std::string& serial = dump->GetSerial();
	const GSDumpFile::ByteArray& state = dump->GetStateData();
	const GSDumpFile::ByteArray& regs = dump->GetRegsData();
	GSDumpHeader header = {};
	header.format_version = 9;
	header.gs_state_size = static_cast<uint32_t>(state.size());
	// Offsets count from the start of the header, not of the file. With a 10-character serial,
	// shot_start is the header size plus 10, which is also the block size written after the
	// marker.
	header.serial_start = sizeof(GSDumpHeader);
	header.serial_length = static_cast<uint32_t>(serial.size());
	header.game_crc = dump->GetCRC();
	header.shot_start = static_cast<uint32_t>(sizeof(GSDumpHeader) + serial.size());
	w.U32(0xFFFFFFFFu);
	w.U32(static_cast<uint32_t>(sizeof(GSDumpHeader) + serial.size()));
	w.Bytes(&header, sizeof(header));
	w.Bytes(serial.data(), serial.size());
	w.Bytes(state.data(), state.size());
	// The register block is always 8192 bytes: a shorter source is padded with zeros and a longer
	// one is cut.
	std::vector<uint8_t> registers(8192, 0);
	std::memcpy(registers.data(), regs.data(), std::min<size_t>(regs.size(), registers.size()));
	w.Bytes(registers.data(), registers.size());

	if (output == Output::LiveStream)
	{
		// Live mode starts from an empty GS: the registers the GS state held come as a packet.
		const std::vector<uint8_t> setup = SyntheticDump::StatePacket();
		w.U8(static_cast<uint8_t>(GSDumpPacketType::Transfer));
		w.U8(LivePathByte(static_cast<uint8_t>(GSDumpTransferPath::Path3)));
		w.U32(static_cast<uint32_t>(setup.size()));
		w.Bytes(setup.data(), setup.size());
	}

	uint32_t frame = 0;
	for (const GSDumpPacket& packet : dump->GetPackets())
	{
		switch (static_cast<GSDumpPacketType>(packet.type))
		{
			case GSDumpPacketType::Transfer:
				w.U8(packet.type);
				w.U8(output == Output::LiveStream ? LivePathByte(packet.path) : packet.path);
				w.U32(packet.length);
				if (packet.length)
					w.Bytes(packet.data, packet.length);
				break;
			case GSDumpPacketType::VSync:
				// Goes in before the sync is written, so the triangles belong to the frame which
				// that sync ends.
				if (vu1)
					PutVU1Frame(w, output, frame);
				frame++;
				w.U8(packet.type);
				w.U8(packet.data ? packet.data[0] : 0);
				break;
			default:
				// No length is written here, so a reader must know the size from the type.
				w.U8(packet.type);
				w.Bytes(packet.data, packet.length);
				break;
		}
	}

	const std::string temp = out_path + ".tmp";
	std::FILE* fp = std::fopen(temp.c_str(), "wb");
	if (!fp)
	{
		Error::SetErrnoWithPrefix(error, "Cannot create the output: ", errno);
		return false;
	}
	const bool written = std::fwrite(w.Data().data(), 1, w.Data().size(), fp) == w.Data().size();
	// fclose comes first so that the file is closed even after a short write. It also flushes
	// buffered data and can fail itself, so the rename runs only when both succeeded.
	if ((std::fclose(fp) != 0) || !written || std::rename(temp.c_str(), out_path.c_str()) != 0)
	{
		std::remove(temp.c_str());
		Error::SetString(error, "Failed to write the output.");
		return false;
	}
	return true;
}
