// The hunk codecs of CHD files. Each decodes one hunk of compressed bytes into exactly the hunk's
// bytes; anything else (short output, damaged input, a stream that needs more input) is a failure.
#pragma once

#include <cstdint>
#include <memory>

class ChdCodec
{
public:
	virtual ~ChdCodec();
	virtual bool Decompress(const uint8_t* src, uint32_t srclen, uint8_t* dest, uint32_t destlen) = 0;
};

// The decoder for a compressor tag of the header (CHD_CODEC_*), for hunks of `hunkbytes` bytes; null
// for an unknown tag, or for a CD codec whose hunks are not whole CD frames.
std::unique_ptr<ChdCodec> ChdCreateCodec(uint32_t tag, uint32_t hunkbytes);
