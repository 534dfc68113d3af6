// GSDumpLzma: an xz-compressed dump. The index at the end of the file gives every block's place
// and size; blocks are decoded straight into the caller's memory, their compressed data read in
// pieces of a fixed size. Besides the caller's memory, a decoder holds one piece and its dictionary
// (no larger than a block's output), however large a block is. Where a read covers several whole
// blocks (a whole dump is read at once, and our writer makes a block every few tens of MiB), they
// are decoded side by side, one decoder per processor, each block into its own place in the
// caller's memory: the threads cost no copy and no buffer for their output.
#include "core/GSDumpFile.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/HostProcessors.h"
#include "core/Host.h"

#include <fmt/format.h>
#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
	constexpr const char* TR_CONTEXT = "GSDumpLzma";

	// Compressed data is read in pieces of this size (at least a block header's largest size).
	constexpr size_t BLOCK_INPUT_CHUNK = 0x100000;
	static_assert(BLOCK_INPUT_CHUNK >= LZMA_BLOCK_HEADER_SIZE_MAX);

	// The most a decoding step writes: a piece of well-compressed input decodes to far more, and a
	// load is only stopped between steps.
	constexpr size_t DECODE_STEP_OUTPUT = 0x800000;

	// Pieces in which the index is fed to its decoder.
	constexpr size_t INDEX_READ_CHUNK = 0x10000;

	// One decoder per processor the program may use.
	size_t DecoderThreads()
	{
		return HostProcessors::GetUsableCount();
	}

	struct InputBufferFree
	{
		void operator()(uint8_t* p) const { std::free(p); }
	};

	struct IndexDeleter
	{
		void operator()(lzma_index* i) const { lzma_index_end(i, nullptr); }
	};
	using IndexPtr = std::unique_ptr<lzma_index, IndexDeleter>;

	// Positional reads: the block decoders of several threads read the one file at once.
	bool ReadAt(std::FILE* fp, uint64_t offset, void* dst, size_t size)
	{
		if (offset > static_cast<uint64_t>(INT64_MAX))
			return false;
		const int fd = fileno(fp);
		uint8_t* out = static_cast<uint8_t*>(dst);
		while (size > 0)
		{
			const ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
				return false;
			out += got;
			offset += static_cast<uint64_t>(got);
			size -= static_cast<size_t>(got);
		}
		return true;
	}

	// Decodes the index of size bytes at offset; the index must end exactly there.
	lzma_ret DecodeIndex(std::FILE* fp, uint64_t offset, uint64_t size, IndexPtr* out)
	{
		if (offset > static_cast<uint64_t>(INT64_MAX) || FileSystem::FSeek64(fp, static_cast<int64_t>(offset), SEEK_SET) != 0)
			return LZMA_DATA_ERROR;

		lzma_stream strm = LZMA_STREAM_INIT;
		lzma_index* index = nullptr;
		lzma_ret ret = lzma_index_decoder(&strm, &index, UINT64_MAX);
		if (ret != LZMA_OK)
			return ret;

		uint8_t buf[INDEX_READ_CHUNK];
		uint64_t left = size;
		do
		{
			if (strm.avail_in == 0)
			{
				if (left == 0)
				{
					ret = LZMA_DATA_ERROR;
					break;
				}
				const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, sizeof(buf)));
				if (std::fread(buf, 1, chunk, fp) != chunk)
				{
					ret = LZMA_DATA_ERROR;
					break;
				}
				left -= chunk;
				strm.next_in = buf;
				strm.avail_in = chunk;
			}
			ret = lzma_code(&strm, LZMA_RUN);
		} while (ret == LZMA_OK);

		if (ret == LZMA_STREAM_END && (left != 0 || strm.avail_in != 0))
		{
			// The decoder owns nothing after the end; the index is ours to free.
			lzma_end(&strm);
			lzma_index_end(index, nullptr);
			return LZMA_DATA_ERROR;
		}

		lzma_end(&strm);
		if (ret != LZMA_STREAM_END)
			return ret;

		out->reset(index);
		return LZMA_OK;
	}

	// Reads every stream's index from the end of the file backwards and joins them in file order,
	// checking that each stream's header, blocks, index and footer fit where the footer says.
	lzma_ret ReadIndexBackward(std::FILE* fp, uint64_t file_size, IndexPtr* out)
	{
		if (file_size == 0 || (file_size % 4) != 0)
			return LZMA_FORMAT_ERROR;

		IndexPtr combined;
		uint64_t pos = file_size;
		uint64_t padding = 0;
		uint8_t buf[LZMA_STREAM_HEADER_SIZE];
		while (pos > 0)
		{
			if (pos < 2 * LZMA_STREAM_HEADER_SIZE)
				return LZMA_DATA_ERROR;

			if (!ReadAt(fp, pos - LZMA_STREAM_HEADER_SIZE, buf, sizeof(buf)))
				return LZMA_DATA_ERROR;

			// Stream padding: zero words between streams and after the last one.
			if (buf[8] == 0 && buf[9] == 0 && buf[10] == 0 && buf[11] == 0)
			{
				pos -= 4;
				padding += 4;
				continue;
			}

			lzma_stream_flags footer_flags;
			lzma_ret ret = lzma_stream_footer_decode(&footer_flags, buf);
			if (ret != LZMA_OK)
				return ret;

			const uint64_t index_size = footer_flags.backward_size;
			if (index_size > pos - 2 * LZMA_STREAM_HEADER_SIZE)
				return LZMA_DATA_ERROR;
			const uint64_t index_pos = pos - LZMA_STREAM_HEADER_SIZE - index_size;

			IndexPtr index;
			ret = DecodeIndex(fp, index_pos, index_size, &index);
			if (ret != LZMA_OK)
				return ret;
			if (lzma_index_size(index.get()) != index_size)
				return LZMA_DATA_ERROR;

			const uint64_t blocks_size = lzma_index_total_size(index.get());
			if (blocks_size > index_pos - LZMA_STREAM_HEADER_SIZE)
				return LZMA_DATA_ERROR;
			const uint64_t stream_start = index_pos - LZMA_STREAM_HEADER_SIZE - blocks_size;

			lzma_stream_flags header_flags;
			if (!ReadAt(fp, stream_start, buf, sizeof(buf)))
				return LZMA_DATA_ERROR;
			if ((ret = lzma_stream_header_decode(&header_flags, buf)) != LZMA_OK ||
				(ret = lzma_stream_flags_compare(&header_flags, &footer_flags)) != LZMA_OK ||
				(ret = lzma_index_stream_flags(index.get(), &footer_flags)) != LZMA_OK ||
				(ret = lzma_index_stream_padding(index.get(), padding)) != LZMA_OK)
			{
				return ret;
			}
			padding = 0;

			if (combined)
			{
				// Appends the later streams after this one and frees them.
				if ((ret = lzma_index_cat(index.get(), combined.get(), nullptr)) != LZMA_OK)
					return ret;
				(void)combined.release();
			}
			combined = std::move(index);
			pos = stream_start;
		}

		*out = std::move(combined);
		return LZMA_OK;
	}

	struct Block
	{
		uint64_t file_offset;
		uint64_t uncompressed_offset;
		uint64_t compressed_size;
		uint64_t uncompressed_size;
		uint16_t stream_flags; // the stream's check type
	};

	// Decodes one block at a time, its compressed data read in pieces. A failure is described in
	// m_failure (for the caller to log) and m_failure_is_warning tells the size mismatch apart.
	class BlockDecoder
	{
	public:
		// Asked between the pieces of a block: true ends the decoding where it is, the block still
		// active and without a failure.
		using StopCheck = std::function<bool()>;

		BlockDecoder() = default;
		BlockDecoder(const BlockDecoder&) = delete;
		BlockDecoder& operator=(const BlockDecoder&) = delete;
		~BlockDecoder() { lzma_end(&m_strm); }

		bool IsActive() const { return m_active; }
		const std::string& GetFailure() const { return m_failure; }
		bool IsFailureWarning() const { return m_failure_is_warning; }

		bool Start(std::FILE* fp, const Block& block)
		{
			m_failure.clear();
			m_failure_is_warning = false;
			if (block.compressed_size == 0)
			{
				m_failure = fmt::format("Failed to read {} bytes from offset {}", block.compressed_size, block.file_offset);
				return false;
			}

			if (!m_input)
			{
				m_input.reset(static_cast<uint8_t*>(std::malloc(BLOCK_INPUT_CHUNK)));
				GSR_ASSERT_MSG(m_input, "Memory allocation failed.");
				if (!m_input)
					return false;
			}

			// The first piece holds the block header (a header larger than the block is refused below).
			m_input_offset = block.file_offset;
			m_input_left = block.compressed_size;
			m_strm.avail_in = 0;
			if (!ReadInput(fp))
				return false;
			const size_t first_size = m_strm.avail_in;
			uint8_t* const buf = m_input.get();

			// The decoder keeps a pointer to the block description until the block ends.
			lzma_filter filters[LZMA_FILTERS_MAX + 1];
			lzma_block& header = m_block;
			header = {};
			header.version = 1;
			header.check = static_cast<lzma_check>(block.stream_flags);
			header.filters = filters;
			header.header_size = lzma_block_header_size_decode(buf[0]);

			lzma_ret ret = LZMA_DATA_ERROR;
			if (buf[0] != 0 && header.header_size <= first_size)
			{
				ret = lzma_block_header_decode(&header, nullptr, buf);
				if (ret == LZMA_OK)
				{
					LimitDictionary(filters, block);
					ret = lzma_block_decoder(&m_strm, &header);
					lzma_filters_free(filters, nullptr);
					header.filters = nullptr;
				}
			}
			if (ret != LZMA_OK)
			{
				m_failure = fmt::format("XzUnpacker_Code() failed: {} (status {})", static_cast<int>(ret), 0);
				return false;
			}

			m_header_size = header.header_size;
			m_strm.next_in = buf + header.header_size;
			m_strm.avail_in = first_size - header.header_size;
			m_active = true;
			return true;
		}

		// Decodes into dst until it is full, the block ends or `stop` says so; adds the bytes
		// written to *done. With `to_end`, a full dst must also be the block's end. Returns false on
		// a failure (the block is then given up).
		bool Decode(std::FILE* fp, const Block& block, uint8_t* dst, size_t size, size_t* done, const StopCheck& stop,
			bool to_end = false)
		{
			size_t produced = 0;
			while (m_active && (produced < size || to_end))
			{
				if (stop())
					break;
				if (m_strm.avail_in == 0 && m_input_left > 0 && !ReadInput(fp))
				{
					m_active = false;
					break;
				}

				m_strm.next_out = dst + produced;
				m_strm.avail_out = std::min(size - produced, DECODE_STEP_OUTPUT);
				// The decoder is told that the input ends once the block's last piece is in.
				const lzma_ret ret = lzma_code(&m_strm, (m_input_left == 0) ? LZMA_FINISH : LZMA_RUN);
				produced = static_cast<size_t>(m_strm.next_out - dst);

				if (ret == LZMA_STREAM_END)
				{
					Finish(block);
					break;
				}
				if (ret != LZMA_OK)
				{
					// A block that stops before its end is "needs more input" (3).
					m_failure = fmt::format("XzUnpacker_Code() failed: {} (status {})", static_cast<int>(ret), (ret == LZMA_BUF_ERROR) ? 3 : 0);
					m_active = false;
					break;
				}
			}
			*done += produced;
			return m_failure.empty() || m_failure_is_warning;
		}

		// Frees the decoder's state, dictionary and input piece.
		void Release()
		{
			lzma_end(&m_strm);
			m_strm = LZMA_STREAM_INIT;
			m_input.reset();
			m_active = false;
		}

	private:
		// Reads the block's next piece of compressed data into the input buffer and hands it to the
		// decoder.
		bool ReadInput(std::FILE* fp)
		{
			const size_t size = static_cast<size_t>(std::min<uint64_t>(m_input_left, BLOCK_INPUT_CHUNK));
			if (!ReadAt(fp, m_input_offset, m_input.get(), size))
			{
				m_failure = fmt::format("Failed to read {} bytes from offset {}", size, m_input_offset);
				return false;
			}
			m_input_offset += size;
			m_input_left -= size;
			m_strm.next_in = m_input.get();
			m_strm.avail_in = size;
			return true;
		}

		// Each block starts with an empty dictionary, so no window larger than the block's own
		// output is ever needed; a header asking for more would only make us allocate for nothing.
		static void LimitDictionary(lzma_filter* filters, const Block& block)
		{
			const uint64_t limit = std::max<uint64_t>(block.uncompressed_size, LZMA_DICT_SIZE_MIN);
			for (lzma_filter* f = filters; f->id != LZMA_VLI_UNKNOWN; f++)
			{
				if ((f->id == LZMA_FILTER_LZMA2 || f->id == LZMA_FILTER_LZMA1) && f->options)
				{
					lzma_options_lzma* opts = static_cast<lzma_options_lzma*>(f->options);
					if (opts->dict_size > limit)
						opts->dict_size = static_cast<uint32_t>(limit);
				}
			}
		}

		void Finish(const Block& block)
		{
			const uint64_t consumed = m_header_size + m_strm.total_in;
			const uint64_t produced = m_strm.total_out;
			if (consumed != block.compressed_size || produced != block.uncompressed_size)
			{
				m_failure = fmt::format("Decompress size mismatch: {}/{} vs {}/{}", consumed, produced, block.compressed_size,
					block.uncompressed_size);
				m_failure_is_warning = true;
			}
			m_active = false;
		}

		std::unique_ptr<uint8_t, InputBufferFree> m_input;
		uint64_t m_input_offset = 0; // the file offset of the block's next piece
		uint64_t m_input_left = 0; // the block's compressed bytes not yet read
		uint32_t m_header_size = 0;
		lzma_block m_block = {};
		lzma_stream m_strm = LZMA_STREAM_INIT;
		bool m_active = false;
		std::string m_failure;
		bool m_failure_is_warning = false;
	};

	void LogFailure(const BlockDecoder& decoder)
	{
		if (decoder.GetFailure().empty())
			return;
		if (decoder.IsFailureWarning())
			Console::WarningFmt("{}", decoder.GetFailure());
		else
			Console::ErrorFmt("{}", decoder.GetFailure());
	}

	class GSDumpLzma final : public GSDumpFile
	{
	public:
		bool Open(FileSystem::ManagedCFilePtr fp, Error* error) override
		{
			m_fp = std::move(fp);

			const int64_t file_size = FileSystem::FileSize(m_fp.get());
			IndexPtr index;
			const lzma_ret ret = (file_size < 0) ? LZMA_DATA_ERROR : ReadIndexBackward(m_fp.get(), static_cast<uint64_t>(file_size), &index);
			if (ret != LZMA_OK)
			{
				Error::SetStringFmt(error, "{} (the xz index at the end of the file, a file of {} bytes, cannot be read: the "
										   "file is cut short, its end is damaged, or it is no xz file)",
					fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, "Xzs_ReadBackward() failed: {}.")),
						static_cast<int>(ret)),
					std::max<int64_t>(file_size, 0));
				return false;
			}

			if (lzma_index_block_count(index.get()) == 0)
			{
				Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "Stream has no blocks."));
				return false;
			}

			const uint64_t fsize = static_cast<uint64_t>(file_size);
			lzma_index_iter iter;
			lzma_index_iter_init(&iter, index.get());
			while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK))
			{
				Block block;
				block.file_offset = iter.block.compressed_file_offset;
				block.uncompressed_offset = iter.block.uncompressed_file_offset;
				block.compressed_size = std::min<uint64_t>(fsize - std::min(fsize, block.file_offset),
					(iter.block.total_size + 3) & ~static_cast<uint64_t>(3));
				block.uncompressed_size = iter.block.uncompressed_size;
				block.stream_flags = static_cast<uint16_t>(iter.stream.flags->check);
				m_blocks.push_back(block);
			}

			m_stated_size = lzma_index_uncompressed_size(index.get());
			Console::VerboseWriteLnFmt("XZ stream is {} bytes across {} blocks", m_stated_size, m_blocks.size());
			return true;
		}

		uint64_t GetStatedSize() override { return m_stated_size; }

		bool DecodesOnThreads() const override { return m_threaded; }

		void ReleaseDecoder() override
		{
			// The dictionary goes with the decoder; a block cut off here can no longer be finished.
			if (m_decoder.IsActive())
				m_failed = true;
			m_decoder.Release();
			m_released = true;
		}

		bool IsEof() override
		{
			return !m_failed && !m_decoder.IsActive() && m_block_index == m_blocks.size();
		}

		size_t Read(void* ptr, size_t size) override
		{
			uint8_t* dst = static_cast<uint8_t*>(ptr);
			size_t done = 0;
			if (m_released)
				return 0;
			const BlockDecoder::StopCheck stop = [this]() { return IsLoadStopRequested(); };
			while (done < size && !stop())
			{
				if (!m_decoder.IsActive())
				{
					if (m_failed || m_block_index == m_blocks.size())
						break;

					// Whole blocks that fit the rest of the read are decoded side by side.
					if (WholeBlocks(size - done) > 1)
					{
						if (!DecodeBlocksInPlace(dst, size, &done))
							break;
						continue;
					}

					if (!m_decoder.Start(m_fp.get(), m_blocks[m_block_index]))
					{
						LogFailure(m_decoder);
						BlockFailed(m_block_index, m_decoder.GetFailure());
						break;
					}
				}

				if (!m_decoder.Decode(m_fp.get(), m_blocks[m_block_index], dst + done, size - done, &done, stop))
				{
					LogFailure(m_decoder);
					BlockFailed(m_block_index, m_decoder.GetFailure());
					break;
				}
				if (!m_decoder.IsActive())
				{
					// A block whose sizes disagree with the index is kept as it came.
					LogFailure(m_decoder);
					m_block_index++;
				}
			}
			return done;
		}

	private:
		// Blocks from the next one on that fit whole into `size` bytes.
		size_t WholeBlocks(size_t size) const
		{
			size_t count = 0;
			uint64_t total = 0;
			for (size_t i = m_block_index; i < m_blocks.size(); i++)
			{
				total += m_blocks[i].uncompressed_size;
				if (total > size)
					break;
				count++;
			}
			return count;
		}

		// Decodes the whole blocks that fit into dst[*done, size) on one thread per processor, each
		// straight to its place. On a failure the read ends where the first failed block stopped,
		// as if the blocks had been decoded one after the other; a block whose sizes disagree with
		// the index fails here, since the blocks after it are already in place. A stopped load ends
		// the read with nothing of these blocks: only the calling thread asks whether to stop, and
		// the others follow its answer, so once it has no block left, the blocks still decoding on
		// the others run to their end.
		bool DecodeBlocksInPlace(uint8_t* dst, size_t size, size_t* done)
		{
			const size_t first = m_block_index;
			const size_t count = WholeBlocks(size - *done);
			const uint64_t base = m_blocks[first].uncompressed_offset;
			uint8_t* const out = dst + *done;

			struct Result
			{
				size_t produced = 0;
				bool ok = false;
				std::string failure;
				bool failure_is_warning = false;
			};
			std::vector<Result> results(count);
			std::atomic<size_t> next{0};
			std::atomic<size_t> first_failed{count};
			std::atomic<bool> stopped{false};

			auto work = [&](bool asks) {
				const BlockDecoder::StopCheck stop = [&]() {
					if (asks && IsLoadStopRequested())
						stopped.store(true, std::memory_order_relaxed);
					return stopped.load(std::memory_order_relaxed);
				};
				BlockDecoder decoder;
				for (;;)
				{
					const size_t i = next.fetch_add(1, std::memory_order_relaxed);
					// Blocks after a failed one are not wanted.
					if (i >= count || i > first_failed.load(std::memory_order_relaxed) || stop())
						break;
					const Block& block = m_blocks[first + i];
					Result& r = results[i];
					uint8_t* const block_out = out + (block.uncompressed_offset - base);
					r.ok = decoder.Start(m_fp.get(), block) &&
						   decoder.Decode(m_fp.get(), block, block_out, static_cast<size_t>(block.uncompressed_size), &r.produced,
							   stop, true) &&
						   decoder.GetFailure().empty() && !decoder.IsActive();
					if (!r.ok && stopped.load(std::memory_order_relaxed))
						break;
					if (!r.ok)
					{
						r.failure = decoder.GetFailure();
						r.failure_is_warning = decoder.IsFailureWarning();
						if (r.failure.empty())
							r.failure = fmt::format("XzUnpacker_Code() failed: {} (status {})", static_cast<int>(LZMA_BUF_ERROR), 3);
						size_t expected = first_failed.load(std::memory_order_relaxed);
						while (i < expected && !first_failed.compare_exchange_weak(expected, i, std::memory_order_relaxed))
						{
						}
						decoder.Release();
					}
				}
			};

			const size_t threads = std::min<size_t>(count, DecoderThreads());
			std::vector<std::thread> workers;
			workers.reserve(threads - 1);
			for (size_t t = 1; t < threads; t++)
				workers.emplace_back(work, false);
			work(true);
			for (std::thread& t : workers)
				t.join();
			m_threaded |= threads > 1;
			if (stopped.load(std::memory_order_relaxed))
			{
				m_failed = true;
				return false;
			}

			const size_t failed = first_failed.load(std::memory_order_relaxed);
			const size_t good = std::min(failed, count);
			for (size_t i = 0; i < good; i++)
				*done += static_cast<size_t>(m_blocks[first + i].uncompressed_size);
			m_block_index = first + good;
			if (failed >= count)
				return true;

			const Result& r = results[failed];
			if (r.failure_is_warning)
				Console::WarningFmt("{}", r.failure);
			else
				Console::ErrorFmt("{}", r.failure);
			*done += r.produced;
			BlockFailed(first + failed, r.failure);
			return false;
		}

		// A block could not be decoded: the data end there, and the read failure says which block
		// and where it is in the file.
		void BlockFailed(size_t index, const std::string& failure)
		{
			const Block& block = m_blocks[index];
			const bool cut = failure.rfind("Failed to read ", 0) == 0;
			SetReadFailure(fmt::format("xz block {} of {}, at byte offset {} of the file, {}: {}", index + 1,
				m_blocks.size(), block.file_offset, cut ? "is cut short" : "is damaged", failure));
			m_failed = true;
		}

		std::vector<Block> m_blocks;
		BlockDecoder m_decoder; // blocks decoded one after the other
		size_t m_block_index = 0;
		uint64_t m_stated_size = 0;
		bool m_threaded = false; // blocks were decoded on several threads
		bool m_failed = false;
		bool m_released = false; // the decoder was freed
	};
} // namespace

std::unique_ptr<GSDumpFile> GSDumpFile::CreateLzma()
{
	return std::make_unique<GSDumpLzma>();
}
