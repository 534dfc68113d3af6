#include "chd/ChdCodecs.h"

#include "chd/ChdCdrom.h"
#include "chd/ChdHuffman.h"
#include "chd/chd.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

ChdCodec::~ChdCodec() = default;

namespace
{
	// Raw deflate streams.
	class ChdZlibCodec final : public ChdCodec
	{
	public:
		ChdZlibCodec() { m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
		~ChdZlibCodec() override
		{
			if (m_ready)
				inflateEnd(&m_stream);
		}

		bool Decompress(const uint8_t* src, uint32_t srclen, uint8_t* dest, uint32_t destlen) override
		{
			if (!m_ready || inflateReset(&m_stream) != Z_OK)
				return false;
			m_stream.next_in = const_cast<Bytef*>(src);
			m_stream.avail_in = srclen;
			m_stream.next_out = dest;
			m_stream.avail_out = destlen;
			const int result = inflate(&m_stream, Z_FINISH);
			if (result != Z_STREAM_END && result != Z_OK && result != Z_BUF_ERROR)
				return false;
			return m_stream.total_out == destlen;
		}

	private:
		z_stream m_stream{};
		bool m_ready = false;
	};

	// Raw LZMA without an end mark, with the properties the writer derives from the hunk size
	// (literal context 3, literal position 0, position bits 2, the dictionary the smallest of
	// 2 or 3 times a power of two that holds the hunk).
	class ChdLzmaCodec final : public ChdCodec
	{
	public:
		explicit ChdLzmaCodec(uint32_t hunkbytes)
		{
			m_options.dict_size = 1u << 26;
			if (m_options.dict_size > hunkbytes)
			{
				for (uint32_t i = 11; i <= 30; i++)
				{
					if (hunkbytes <= (2u << i))
					{
						m_options.dict_size = 2u << i;
						break;
					}
					if (hunkbytes <= (3u << i))
					{
						m_options.dict_size = 3u << i;
						break;
					}
				}
			}
			m_options.lc = 3;
			m_options.lp = 0;
			m_options.pb = 2;
		}
		~ChdLzmaCodec() override { lzma_end(&m_stream); }

		bool Decompress(const uint8_t* src, uint32_t srclen, uint8_t* dest, uint32_t destlen) override
		{
			m_options.ext_flags = 0;
			m_options.ext_size_low = destlen;
			m_options.ext_size_high = 0;
			const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &m_options}, {LZMA_VLI_UNKNOWN, nullptr}};
			if (lzma_raw_decoder(&m_stream, filters) != LZMA_OK)
				return false;
			m_stream.next_in = src;
			m_stream.avail_in = srclen;
			m_stream.next_out = dest;
			m_stream.avail_out = destlen;
			const lzma_ret result = lzma_code(&m_stream, LZMA_FINISH);
			return (result == LZMA_STREAM_END || result == LZMA_OK) && m_stream.total_out == destlen;
		}

	private:
		lzma_stream m_stream = LZMA_STREAM_INIT;
		lzma_options_lzma m_options{};
	};

	// Bytes coded through a Huffman tree of 256 symbols sent ahead of the data.
	class ChdHuffmanCodec final : public ChdCodec
	{
	public:
		bool Decompress(const uint8_t* src, uint32_t srclen, uint8_t* dest, uint32_t destlen) override
		{
			ChdBitReader bits(src, srclen);
			ChdHuffmanDecoder decoder(256, 16);
			if (!decoder.ImportTreeHuffman(bits))
				return false;
			for (uint32_t i = 0; i < destlen; i++)
				dest[i] = static_cast<uint8_t>(decoder.DecodeOne(bits));
			return !bits.Overflowed();
		}
	};

	// Zstandard frames.
	class ChdZstdCodec final : public ChdCodec
	{
	public:
		ChdZstdCodec() : m_context(ZSTD_createDCtx()) {}
		~ChdZstdCodec() override { ZSTD_freeDCtx(m_context); }

		bool Decompress(const uint8_t* src, uint32_t srclen, uint8_t* dest, uint32_t destlen) override
		{
			if (!m_context)
				return false;
			const size_t result = ZSTD_decompressDCtx(m_context, dest, destlen, src, srclen);
			return !ZSTD_isError(result) && result == destlen;
		}

	private:
		ZSTD_DCtx* m_context;
	};

	// FLAC frames of 16-bit stereo at 44100 Hz, without a stream header: the decoder is handed a
	// made-up header (STREAMINFO) ahead of them. Samples are written in the byte order asked for.
	class ChdFlacDecoder
	{
	public:
		ChdFlacDecoder() : m_decoder(FLAC__stream_decoder_new()) {}
		~ChdFlacDecoder()
		{
			if (m_decoder)
				FLAC__stream_decoder_delete(m_decoder);
		}

		// Decodes destlen / 4 stereo samples from src into dest; `consumed` receives the bytes of src
		// the frames took.
		bool Decode(const uint8_t* src, uint32_t srclen, uint32_t blocksize, bool bigEndian, uint8_t* dest,
			uint32_t destlen, uint32_t* consumed)
		{
			if (!m_decoder)
				return false;
			static constexpr uint8_t header_template[0x2a] = {
				0x66, 0x4c, 0x61, 0x43, // "fLaC"
				0x80, 0x00, 0x00, 0x22, // STREAMINFO, the last metadata block, 34 bytes
				0x00, 0x00, 0x00, 0x00, // minimum and maximum block size (set below)
				0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // frame sizes unknown
				0x0a, 0xc4, 0x42, 0xf0, 0x00, 0x00, 0x00, 0x00, // 44100 Hz, 2 channels, 16 bits, length unknown
				0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // no MD5
			};
			std::memcpy(m_header, header_template, sizeof(m_header));
			m_header[0x08] = m_header[0x0a] = static_cast<uint8_t>(blocksize >> 8);
			m_header[0x09] = m_header[0x0b] = static_cast<uint8_t>(blocksize);

			m_input = src;
			m_inputLength = srclen;
			m_inputOffset = 0;
			m_output = dest;
			m_outputSamples = destlen / 4;
			m_samplesWritten = 0;
			m_bigEndian = bigEndian;
			m_failed = false;

			if (FLAC__stream_decoder_init_stream(m_decoder, &ChdFlacDecoder::ReadCallback, nullptr,
					&ChdFlacDecoder::TellCallback, nullptr, nullptr, &ChdFlacDecoder::WriteCallback, nullptr,
					&ChdFlacDecoder::ErrorCallback, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
			{
				return false;
			}
			bool ok = FLAC__stream_decoder_process_until_end_of_metadata(m_decoder) && !m_failed;
			while (ok && m_samplesWritten < m_outputSamples)
			{
				if (FLAC__stream_decoder_get_state(m_decoder) == FLAC__STREAM_DECODER_END_OF_STREAM ||
					!FLAC__stream_decoder_process_single(m_decoder) || m_failed)
				{
					ok = false;
				}
			}
			FLAC__uint64 position = 0;
			if (ok && (!FLAC__stream_decoder_get_decode_position(m_decoder, &position) || position < sizeof(m_header)))
				ok = false;
			FLAC__stream_decoder_finish(m_decoder);
			if (ok && consumed)
				*consumed = static_cast<uint32_t>(position - sizeof(m_header));
			return ok;
		}

	private:
		static FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
		{
			ChdFlacDecoder* self = static_cast<ChdFlacDecoder*>(data);
			const size_t total = sizeof(self->m_header) + self->m_inputLength;
			size_t written = 0;
			while (written < *bytes && self->m_inputOffset < total)
			{
				const size_t offset = self->m_inputOffset;
				size_t count;
				if (offset < sizeof(self->m_header))
				{
					count = std::min(*bytes - written, sizeof(self->m_header) - offset);
					std::memcpy(buffer + written, self->m_header + offset, count);
				}
				else
				{
					count = std::min(*bytes - written, total - offset);
					std::memcpy(buffer + written, self->m_input + (offset - sizeof(self->m_header)), count);
				}
				written += count;
				self->m_inputOffset += count;
			}
			*bytes = written;
			return written ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
		}

		static FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
		{
			*offset = static_cast<ChdFlacDecoder*>(data)->m_inputOffset;
			return FLAC__STREAM_DECODER_TELL_STATUS_OK;
		}

		static FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
			const FLAC__int32* const buffer[], void* data)
		{
			ChdFlacDecoder* self = static_cast<ChdFlacDecoder*>(data);
			if (frame->header.channels != 2 || frame->header.bits_per_sample != 16)
			{
				self->m_failed = true;
				return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
			}
			for (uint32_t i = 0; i < frame->header.blocksize && self->m_samplesWritten < self->m_outputSamples; i++)
			{
				uint8_t* out = self->m_output + size_t(self->m_samplesWritten) * 4;
				for (uint32_t channel = 0; channel < 2; channel++)
				{
					const uint16_t sample = static_cast<uint16_t>(buffer[channel][i]);
					out[channel * 2 + 0] = static_cast<uint8_t>(self->m_bigEndian ? (sample >> 8) : sample);
					out[channel * 2 + 1] = static_cast<uint8_t>(self->m_bigEndian ? sample : (sample >> 8));
				}
				self->m_samplesWritten++;
			}
			return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
		}

		static void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
		{
			static_cast<ChdFlacDecoder*>(data)->m_failed = true;
		}

		FLAC__StreamDecoder* m_decoder;
		uint8_t m_header[0x2a] = {};
		const uint8_t* m_input = nullptr;
		size_t m_inputLength = 0;
		size_t m_inputOffset = 0;
		uint8_t* m_output = nullptr;
		uint32_t m_outputSamples = 0;
		uint32_t m_samplesWritten = 0;
		bool m_bigEndian = false;
		bool m_failed = false;
	};

	// Block size of the made-up stream header: a quarter of the bytes, halved down to at most `limit`.
	uint32_t ChdFlacBlockSize(uint32_t bytes, uint32_t limit)
	{
		uint32_t size = bytes / 4;
		while (size > limit)
			size /= 2;
		return size;
	}

	// Raw data as FLAC: a first byte 'L' or 'B' gives the byte order of the samples.
	class ChdFlacCodec final : public ChdCodec
	{
	public:
		bool Decompress(const uint8_t* src, uint32_t srclen, uint8_t* dest, uint32_t destlen) override
		{
			if (srclen < 1 || (src[0] != 'L' && src[0] != 'B') || (destlen % 4) != 0)
				return false;
			return m_decoder.Decode(src + 1, srclen - 1, ChdFlacBlockSize(destlen, 2048), src[0] == 'B', dest, destlen, nullptr);
		}

	private:
		ChdFlacDecoder m_decoder;
	};

	// CD frames: the hunk's sectors and their sub-channel data are compressed as two streams, the
	// sectors' bytes first. Ahead of them: one bit per frame (set where the sync pattern and the
	// parity bytes were left out and must be rebuilt), then the length of the sector stream in 2 bytes
	// (3 for hunks of 64 KiB or more).
	class ChdCdCodec final : public ChdCodec
	{
	public:
		ChdCdCodec(std::unique_ptr<ChdCodec> sectors, std::unique_ptr<ChdCodec> subcode, uint32_t hunkbytes)
			: m_sectors(std::move(sectors))
			, m_subcode(std::move(subcode))
			, m_buffer(new (std::nothrow) uint8_t[hunkbytes])
		{
		}

		bool Decompress(const uint8_t* src, uint32_t srclen, uint8_t* dest, uint32_t destlen) override
		{
			if (!m_buffer)
				return false;
			const uint32_t frames = destlen / CD_FRAME_SIZE;
			const uint32_t lengthBytes = (destlen < 65536) ? 2 : 3;
			const uint32_t eccBytes = (frames + 7) / 8;
			const uint32_t headerBytes = eccBytes + lengthBytes;
			if (srclen < headerBytes)
				return false;
			uint32_t sectorLength = ChdSectorLength(src + eccBytes, lengthBytes);
			if (sectorLength > srclen - headerBytes)
				return false;
			uint8_t* const sectors = m_buffer.get();
			uint8_t* const subcode = sectors + size_t(frames) * CD_MAX_SECTOR_DATA;
			if (!m_sectors->Decompress(src + headerBytes, sectorLength, sectors, frames * CD_MAX_SECTOR_DATA) ||
				!m_subcode->Decompress(src + headerBytes + sectorLength, srclen - headerBytes - sectorLength, subcode,
					frames * CD_MAX_SUBCODE_DATA))
			{
				return false;
			}
			ChdCdReassemble(src, frames, sectors, subcode, dest);
			return true;
		}

		static uint32_t ChdSectorLength(const uint8_t* p, uint32_t lengthBytes)
		{
			uint32_t length = (uint32_t(p[0]) << 8) | p[1];
			if (lengthBytes > 2)
				length = (length << 8) | p[2];
			return length;
		}

		// Interleaves sectors and sub-channel data into frames; `eccBits` (null for none) marks the
		// frames whose sync pattern and parity are rebuilt.
		static void ChdCdReassemble(const uint8_t* eccBits, uint32_t frames, const uint8_t* sectors, const uint8_t* subcode, uint8_t* dest)
		{
			for (uint32_t frame = 0; frame < frames; frame++)
			{
				uint8_t* out = dest + size_t(frame) * CD_FRAME_SIZE;
				std::memcpy(out, sectors + size_t(frame) * CD_MAX_SECTOR_DATA, CD_MAX_SECTOR_DATA);
				std::memcpy(out + CD_MAX_SECTOR_DATA, subcode + size_t(frame) * CD_MAX_SUBCODE_DATA, CD_MAX_SUBCODE_DATA);
				if (eccBits && (eccBits[frame / 8] & (1u << (frame % 8))) != 0)
				{
					std::memcpy(out, ChdCdSyncHeader, sizeof(ChdCdSyncHeader));
					ChdCdGenerateEcc(out);
				}
			}
		}

	private:
		std::unique_ptr<ChdCodec> m_sectors;
		std::unique_ptr<ChdCodec> m_subcode;
		std::unique_ptr<uint8_t[]> m_buffer;
	};

	// CD frames as FLAC (sector bytes as big-endian samples) followed by the sub-channel data as a raw
	// deflate stream; nothing is left out of the sectors.
	class ChdCdFlacCodec final : public ChdCodec
	{
	public:
		explicit ChdCdFlacCodec(uint32_t hunkbytes)
			: m_buffer(new (std::nothrow) uint8_t[hunkbytes])
		{
		}

		bool Decompress(const uint8_t* src, uint32_t srclen, uint8_t* dest, uint32_t destlen) override
		{
			if (!m_buffer)
				return false;
			const uint32_t frames = destlen / CD_FRAME_SIZE;
			const uint32_t sectorBytes = frames * CD_MAX_SECTOR_DATA;
			uint8_t* const sectors = m_buffer.get();
			uint8_t* const subcode = sectors + sectorBytes;
			uint32_t consumed = 0;
			if (!m_flac.Decode(src, srclen, ChdFlacBlockSize(sectorBytes, CD_MAX_SECTOR_DATA), true, sectors, sectorBytes, &consumed) ||
				consumed > srclen ||
				!m_subcode.Decompress(src + consumed, srclen - consumed, subcode, frames * CD_MAX_SUBCODE_DATA))
			{
				return false;
			}
			ChdCdCodec::ChdCdReassemble(nullptr, frames, sectors, subcode, dest);
			return true;
		}

	private:
		ChdFlacDecoder m_flac;
		ChdZlibCodec m_subcode;
		std::unique_ptr<uint8_t[]> m_buffer;
	};
} // namespace

std::unique_ptr<ChdCodec> ChdCreateCodec(uint32_t tag, uint32_t hunkbytes)
{
	const bool cd = (tag == CHD_CODEC_CD_ZLIB || tag == CHD_CODEC_CD_LZMA || tag == CHD_CODEC_CD_FLAC || tag == CHD_CODEC_CD_ZSTD);
	if (cd && (hunkbytes == 0 || (hunkbytes % CD_FRAME_SIZE) != 0))
		return nullptr;
	const uint32_t sectorBytes = (hunkbytes / CD_FRAME_SIZE) * CD_MAX_SECTOR_DATA;
	switch (tag)
	{
		case CHD_CODEC_ZLIB:
			return std::make_unique<ChdZlibCodec>();
		case CHD_CODEC_LZMA:
			return std::make_unique<ChdLzmaCodec>(hunkbytes);
		case CHD_CODEC_HUFFMAN:
			return std::make_unique<ChdHuffmanCodec>();
		case CHD_CODEC_FLAC:
			return std::make_unique<ChdFlacCodec>();
		case CHD_CODEC_ZSTD:
			return std::make_unique<ChdZstdCodec>();
		case CHD_CODEC_CD_ZLIB:
			return std::make_unique<ChdCdCodec>(std::make_unique<ChdZlibCodec>(), std::make_unique<ChdZlibCodec>(), hunkbytes);
		case CHD_CODEC_CD_LZMA:
			return std::make_unique<ChdCdCodec>(std::make_unique<ChdLzmaCodec>(sectorBytes), std::make_unique<ChdZlibCodec>(), hunkbytes);
		case CHD_CODEC_CD_ZSTD:
			return std::make_unique<ChdCdCodec>(std::make_unique<ChdZstdCodec>(), std::make_unique<ChdZstdCodec>(), hunkbytes);
		case CHD_CODEC_CD_FLAC:
			return std::make_unique<ChdCdFlacCodec>(hunkbytes);
		default:
			return nullptr;
	}
}
