// The test PNG reader (TestPngReader.h).

#include "tests/TestPngReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

// On failure `error` is set and `image` may already hold the header's size or some decoded rows.
bool TestReadPng(const std::string& path, TestPngImage* image, std::string* error)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<uint8_t> data;
	// A file that can't be opened or read leaves `data` empty and ends in the signature error
	// below.
	if (in.seekg(0, std::ios::end))
	{
		const std::streamoff size = in.tellg();
		in.seekg(0, std::ios::beg);
		if (size > 0)
		{
			data.resize(static_cast<size_t>(size));
			if (!in.read(reinterpret_cast<char*>(data.data()), size))
				data.clear();
		}
	}
	static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
	if (data.size() < 8 || !std::equal(signature, signature + 8, data.begin()))
	{
		*error = "no PNG signature";
		return false;
	}

	auto be32 = [&data](size_t pos) {
		return (uint32_t{data[pos]} << 24) | (uint32_t{data[pos + 1]} << 16) | (uint32_t{data[pos + 2]} << 8) |
			   uint32_t{data[pos + 3]};
	};

	uint32_t channels = 0;
	std::vector<uint8_t> compressed;
	bool have_header = false;
	bool ended = false;
	size_t pos = 8;
	while (!ended)
	{
		// Twelve bytes are the length, type and CRC around a body. `pos` never passes the end, so
		// the subtraction can't wrap.
		if (data.size() - pos < 12)
		{
			*error = "truncated chunk";
			return false;
		}
		const uint32_t length = be32(pos);
		if (length > data.size() - pos - 12)
		{
			*error = "chunk longer than the file";
			return false;
		}
		const std::string type(reinterpret_cast<const char*>(&data[pos + 4]), 4);
		const uint8_t* body = &data[pos + 8];
		// The CRC covers the type and the body but not the length field, hence the 4 extra bytes.
		const uLong crc = crc32(crc32(0, nullptr, 0), &data[pos + 4], length + 4);
		if (crc != be32(pos + 8 + length))
		{
			*error = "bad CRC in chunk " + type;
			return false;
		}

		if (type == "IHDR")
		{
			if (length != 13)
			{
				*error = "bad header length";
				return false;
			}
			image->width = be32(pos + 8);
			image->height = be32(pos + 12);
			const uint8_t depth = body[8], colour = body[9], interlace = body[12];
			// The size bound also keeps the inflated size within 32 bits: (16384 * 4 + 1) * 16384
			// = 1,073,758,208.
			if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0 || image->width == 0 ||
				image->height == 0 || image->width > 16384 || image->height > 16384)
			{
				*error = "unsupported header";
				return false;
			}
			channels = (colour == 6) ? 4 : 3;
			have_header = true;
		}
		else if (type == "IDAT")
		{
			// The image is one zlib stream that may be split over several chunks, so it is
			// inflated only once all are joined.
			compressed.insert(compressed.end(), body, body + length);
		}
		else if (type == "IEND")
		{
			ended = true;
		}
		pos += 12 + length;
	}
	if (!have_header)
	{
		*error = "no header";
		return false;
	}

	// Each row carries a filter byte before its pixels: two RGB pixels give a stride of 6 and 7
	// raw bytes.
	const size_t stride = static_cast<size_t>(image->width) * channels;
	// Filled by the inflate below, so not cleared first.
	const size_t raw_bytes = (stride + 1) * image->height;
	const std::unique_ptr<uint8_t[]> raw(new uint8_t[raw_bytes]);
	uLongf raw_size = static_cast<uLongf>(raw_bytes);
	if (uncompress(raw.get(), &raw_size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
		raw_size != raw_bytes)
	{
		*error = "image data does not inflate to the image size";
		return false;
	}

	// The first row is predicted from a row of zeros.
	std::vector<uint8_t> prev(stride, 0), row(stride);
	image->pixels.assign(static_cast<size_t>(image->width) * image->height, 0);
	for (uint32_t y = 0; y < image->height; y++)
	{
		const uint8_t* src = &raw[y * (stride + 1)];
		const uint8_t filter = src[0];
		for (size_t i = 0; i < stride; i++)
		{
			// Left, above and upper left, one whole pixel back, so a channel is predicted from the
			// same channel.
			const int a = i >= channels ? row[i - channels] : 0;
			const int b = prev[i];
			const int c = i >= channels ? prev[i - channels] : 0;
			int predictor = 0;
			switch (filter)
			{
				case 0: predictor = 0; break;
				case 1: predictor = a; break;
				case 2: predictor = b; break;
				case 3: predictor = (a + b) / 2; break;
				case 4:
				{
					// The neighbour nearest to a + b - c wins, ties going to a, then b. With a=10,
					// b=20, c=12, p is 18 and the distances are 8, 2 and 6, so b is taken.
					const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
					predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
					break;
				}
				default: *error = "unknown row filter"; return false;
			}
			// The sum wraps at 256: 250 + 10 gives 4.
			row[i] = static_cast<uint8_t>(src[1 + i] + predictor);
		}
		for (uint32_t x = 0; x < image->width; x++)
		{
			const uint8_t* p = &row[x * channels];
			// Red is the lowest byte and RGB pixels become opaque: 10 20 30 (hex) gives
			// 0xFF302010.
			image->pixels[static_cast<size_t>(y) * image->width + x] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) |
				(uint32_t{p[2]} << 16) | (channels == 4 ? uint32_t{p[3]} << 24 : 0xFF000000u);
		}
		// The stale bytes now in `row` are harmless: each is overwritten before it is read.
		prev.swap(row);
	}
	return true;
}
