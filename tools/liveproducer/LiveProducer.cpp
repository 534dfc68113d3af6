// liveproducer: creates the live GS ring and streams a live stream file into it, as the game side
// of live mode does, waiting for room when the ring is full. It records the runner's writes to the
// ring header and leaves when the runner asks it to quit.
//
//   liveproducer (--ring NAME | --ring-pid) [--file STREAM] [--record FILE] [--hold] [--timeout S]
//                [--capacity N] [--space-mode N] [--kill-after N] [--kill-at-start] [--garbage N]
//                [--bad-magic] [--bad-capacity]
//
// --ring-pid      the ring's name suffix is this process's id (the runner then watches the process)
// --file STREAM   the live stream (handshake and packets) to write into the ring
// --record FILE   one line per change the runner makes: "connected", "pad seq=N buttons=0x... sticks=0x...",
//                 "menu 0|1", "quit"
// --hold          after the stream, stay (producer_active set) until the runner asks to quit
// --timeout S     give up after S seconds (default 60); exit code 2
// --capacity N    data area of N bytes (default 1 MiB)
// --space-mode N  space_signal_mode of the header (default 1: signal only while the producer waits)
// --kill-after N  end this process with SIGKILL once N bytes of the stream are in the ring and the
//                 runner has opened it (a game that crashes mid-stream)
// --kill-at-start end this process with SIGKILL as soon as the ring is made, before any runner opens
//                 it (the ring stays behind, stale)
// --garbage N     after the handshake, N bytes of packet type 0xEE instead of the packets
// --bad-magic     a header with the wrong magic
// --bad-capacity  a header whose capacity is larger than the mapping

#include "core/LiveRing.h"

#include "common/Error.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{
	struct Options
	{
		std::string ring;
		std::string file;
		std::string record;
		bool hold = false;
		uint32_t timeout_s = 60;
		uint64_t capacity = 1u << 20;
		uint32_t space_mode = 1;
		int64_t kill_after = -1;
		bool kill_at_start = false;
		uint64_t garbage = 0;
		bool bad_magic = false;
		bool bad_capacity = false;
	};

	using Clock = std::chrono::steady_clock;

	class Recorder
	{
	public:
		explicit Recorder(const std::string& path)
		{
			if (!path.empty())
				m_fp = std::fopen(path.c_str(), "w");
		}
		~Recorder()
		{
			if (m_fp)
				std::fclose(m_fp);
		}
		bool IsOpen() const { return m_fp != nullptr; }

		// Looks at the runner's fields; true when it asked to quit.
		bool Poll(LiveRingHeader* header)
		{
			using LiveRingField::Load;
			if (!m_connected && Load(header->consumer_connected))
			{
				m_connected = true;
				Line("connected");
			}
			const uint32_t seq = Load(header->pad_sequence);
			if (seq != m_pad_seq)
			{
				m_pad_seq = seq;
				char line[96];
				std::snprintf(line, sizeof(line), "pad seq=%u buttons=0x%08x sticks=0x%08x", seq,
					Load(header->pad_buttons), Load(header->pad_sticks));
				Line(line);
			}
			const uint32_t menu = Load(header->menu_open);
			if (menu != m_menu)
			{
				m_menu = menu;
				Line(menu ? "menu 1" : "menu 0");
			}
			if (Load(header->quit_request))
			{
				if (!m_quit)
					Line("quit");
				m_quit = true;
			}
			return m_quit;
		}

	private:
		void Line(const char* text)
		{
			if (!m_fp)
				return;
			std::fprintf(m_fp, "%s\n", text);
			std::fflush(m_fp);
		}

		std::FILE* m_fp = nullptr;
		bool m_connected = false;
		uint32_t m_pad_seq = 0;
		uint32_t m_menu = 0;
		bool m_quit = false;
	};

	bool ParseNumber(const char* text, uint64_t* value)
	{
		char* end = nullptr;
		*value = std::strtoull(text, &end, 10);
		return end && end != text && *end == '\0';
	}

	void Usage()
	{
		std::fprintf(stderr, "Usage: liveproducer (--ring NAME | --ring-pid) [--file STREAM] [--record FILE] [--hold] "
							 "[--timeout S] [--capacity N] [--space-mode N] [--kill-after N] [--garbage N] [--bad-magic] "
							 "[--bad-capacity]\n");
	}

	bool ParseOptions(int argc, char* argv[], Options* o)
	{
		bool have_ring = false;
		for (int i = 1; i < argc; i++)
		{
			const std::string_view arg = argv[i];
			const bool has_value = i + 1 < argc;
			uint64_t n = 0;
			if (arg == "--ring" && has_value)
				o->ring = argv[++i], have_ring = true;
			else if (arg == "--ring-pid")
				o->ring = std::to_string(getpid()), have_ring = true;
			else if (arg == "--file" && has_value)
				o->file = argv[++i];
			else if (arg == "--record" && has_value)
				o->record = argv[++i];
			else if (arg == "--hold")
				o->hold = true;
			else if (arg == "--timeout" && has_value && ParseNumber(argv[++i], &n))
				o->timeout_s = static_cast<uint32_t>(n);
			else if (arg == "--capacity" && has_value && ParseNumber(argv[++i], &n) && n > 0)
				o->capacity = n;
			else if (arg == "--space-mode" && has_value && ParseNumber(argv[++i], &n))
				o->space_mode = static_cast<uint32_t>(n);
			else if (arg == "--kill-after" && has_value && ParseNumber(argv[++i], &n))
				o->kill_after = static_cast<int64_t>(n);
			else if (arg == "--kill-at-start")
				o->kill_at_start = true;
			else if (arg == "--garbage" && has_value && ParseNumber(argv[++i], &n))
				o->garbage = n;
			else if (arg == "--bad-magic")
				o->bad_magic = true;
			else if (arg == "--bad-capacity")
				o->bad_capacity = true;
			else
				return false;
		}
		return have_ring && LiveRingNames::IsValidSuffix(o->ring);
	}

	// Bytes of the handshake at the start of a stream file: the two words, the header block or
	// nothing, the GS state and the registers.
	size_t HandshakeSize(const std::vector<uint8_t>& stream)
	{
		if (stream.size() < 8)
			return stream.size();
		uint32_t first, second;
		std::memcpy(&first, stream.data(), 4);
		std::memcpy(&second, stream.data() + 4, 4);
		uint64_t size = 8;
		uint64_t state = second;
		if (first == 0xFFFFFFFFu)
		{
			state = 0;
			if (stream.size() >= 8 + 8)
				std::memcpy(&state, stream.data() + 8 + 4, 4);
			size += second;
		}
		size += state + 8192;
		return static_cast<size_t>(std::min<uint64_t>(size, stream.size()));
	}
} // namespace

int main(int argc, char* argv[])
{
	Options o;
	if (!ParseOptions(argc, argv, &o))
	{
		Usage();
		return 1;
	}

	std::vector<uint8_t> stream;
	if (!o.file.empty())
	{
		std::FILE* fp = std::fopen(o.file.c_str(), "rb");
		if (!fp)
		{
			std::fprintf(stderr, "liveproducer: cannot open %s\n", o.file.c_str());
			return 1;
		}
		uint8_t buffer[65536];
		size_t n;
		while ((n = std::fread(buffer, 1, sizeof(buffer), fp)) > 0)
			stream.insert(stream.end(), buffer, buffer + n);
		std::fclose(fp);
	}
	if (o.garbage > 0)
	{
		stream.resize(HandshakeSize(stream));
		stream.insert(stream.end(), static_cast<size_t>(o.garbage), 0xEE);
	}

	Recorder recorder(o.record);
	if (!o.record.empty() && !recorder.IsOpen())
	{
		std::fprintf(stderr, "liveproducer: cannot write %s\n", o.record.c_str());
		return 1;
	}

	LiveRing ring;
	Error error;
	LiveRing::HeaderValues values;
	values.space_signal_mode = o.space_mode;
	if (o.bad_magic)
		values.magic = 0x12345678u;
	if (o.bad_capacity)
		values.capacity = o.capacity * 4096;
	if (!ring.Create(o.ring, o.capacity, &error, values))
	{
		std::fprintf(stderr, "liveproducer: %s\n", error.GetDescription().c_str());
		return 1;
	}
	LiveRingHeader* header = ring.GetHeader();
	// Gone without a word, as a crashed game would be: producer_active stays set.
	auto crash = []() {
		std::fflush(nullptr);
		std::raise(SIGKILL);
	};
	if (o.kill_at_start)
		crash();

	const Clock::time_point deadline = Clock::now() + std::chrono::seconds(o.timeout_s);
	uint64_t sent = 0;
	while (sent < stream.size())
	{
		if (recorder.Poll(header))
			return 0;
		if (Clock::now() > deadline)
		{
			std::fprintf(stderr, "liveproducer: timed out after %llu of %zu bytes\n", static_cast<unsigned long long>(sent),
				stream.size());
			return 2;
		}
		uint64_t piece = stream.size() - sent;
		if (o.kill_after >= 0)
			piece = std::min<uint64_t>(piece, static_cast<uint64_t>(o.kill_after) - std::min<uint64_t>(sent, o.kill_after));
		const uint64_t put = ring.Put(stream.data() + sent, piece);
		sent += put;
		if (o.kill_after >= 0 && sent >= static_cast<uint64_t>(o.kill_after))
		{
			while (!LiveRingField::Load(header->consumer_connected) && Clock::now() <= deadline)
				usleep(2000);
			crash();
		}
		if (put == 0)
			ring.WaitForSpace(10);
	}

	// Everything is in the ring. Without --hold the producer leaves once the runner has taken it
	// all; with --hold it stays until the runner asks it to quit.
	while (Clock::now() <= deadline)
	{
		if (recorder.Poll(header))
			return 0;
		if (!o.hold && ring.GetAvailable() == 0 && LiveRingField::Load(header->consumer_connected))
			return 0;
		usleep(2000);
	}
	std::fprintf(stderr, "liveproducer: timed out\n");
	return 2;
}
