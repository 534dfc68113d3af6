// GSDumpReplayer: plays a GS dump (or, later, the live GS stream) in place of the emulated Emotion
// Engine. While a dump is open the VM manager installs the replayer's execution-provider table as
// the EE's provider; every step of it replays one packet and hands it to the GS thread through the
// GS ring. Vertical syncs are paced to the target speed, frames are counted and the dump is looped
// as often as asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class BaseVUmicroCPU;
class Error;
class GSDumpSource;
class ProgressCallback;
struct R5900Cpu;

namespace GSDumpReplayer
{
	// --- Dump ----------------------------------------------------------------------------------

	// Opens and reads the dump and installs the replayer's providers (EE: the replayer's table,
	// IOP: the interpreter's, VU0 and VU1: the replayer's own interpreters). On failure nothing is
	// installed and *error says "Failed to open or read '<file>': <reason>". `progress`, when given,
	// is asked while the dump is read whether to stop reading (the dump reader's ReadFile); a read
	// stopped so fails as well, and *error then says it was stopped.
	bool Initialize(const char* filename, Error* error, ProgressCallback* progress = nullptr);
	// Plays a dump already loaded, as Initialize does once it has read the file (`filename` names it
	// in messages): installs the providers and restarts at the first packet.
	void Initialize(std::unique_ptr<GSDumpSource> dump, std::string_view filename);
	// Removes the providers and closes the dump.
	void Shutdown();
	// True while a dump is open.
	bool IsReplayingDump();

	uint32_t GetDumpCRC();
	// The dump's serial, or empty when it has none.
	std::string GetDumpSerial();

	// The VU1 core for the replay: outside live mode the replayer's own VU1 interpreter; in live
	// mode the process-wide VU1 interpreter (the VU1 recompiler, which live mode would prefer
	// unless the options ask for the interpreter, runs no programs yet; that is logged once).
	BaseVUmicroCPU* GetLiveVU1Provider();

	// The replayer's EE provider table: reset, step, execute and exit execution replay the dump;
	// the other four do nothing.
	R5900Cpu* GetCpuProvider();

	// --- Options -------------------------------------------------------------------------------

	// What the replayer takes from the process environment. The program reads the variables once at
	// start-up (the runner while it reads its command line) and hands them in with SetOptions; the
	// replayer itself reads no environment. All but the first two matter in live mode only.
	struct Options
	{
		// "OXLE_LIVE_PLAYBACK" (when not empty): the live recording played instead of the ring.
		std::string live_playback;
		// "OXLE_LIVE_RECORD" (when not empty): the file the live stream is recorded to.
		std::string live_record;
		// "OXLE_HOST_GIF_PATH3" begins with "1": live PATH3 data goes through the GIF unit as a FIFO
		// transfer whenever the unit can take it.
		bool gif_path3 = false;
		// "OXLE_HOST_RAW_PATH3" begins with "1": the other live PATH3 data goes to the GS as live
		// packets instead of completed path packets.
		bool raw_path3 = false;
		// "OXLE_FPS_LOG" begins with "1": live mode logs its frame times.
		bool fps_log = false;
		// "OXLE_HOST_VU_INTERP" begins with "1": live mode asks for the VU1 interpreter.
		bool vu1_interpreter = false;
		// A ring whose producer cannot be watched (its name holds no process id) and that gives no
		// byte for this many milliseconds has lost its producer: before its first byte it is the
		// remains of a producer that died before we attached, after it one that died mid-stream.
		// Either fails the run.
		uint32_t stale_ring_wait_ms = 10000;
	};

	// Main thread, before the live source opens and the CPU thread starts.
	void SetOptions(const Options& options);
	const Options& GetOptions();

	// --- Runner controls -----------------------------------------------------------------------

	// True while the replayer runs inside the gsrunner program.
	bool IsRunner();
	void SetIsRunner(bool is_runner);

	// Number of passes: 1 plays the dump once, 2 twice, 0 forever. Stored as count - 1.
	void SetLoopCount(int32_t loop_count);
	// Passes left after the current one (negative: forever).
	int32_t GetLoopCount();

	// Vertical syncs replayed since the last reset or the last wrap of the dump.
	uint32_t GetFrameNumber();

	// The next frame the GS presents: its number within its pass (every pass counts from 0, as a
	// single pass does), and the passes left after the pass it belongs to (GetLoopCount's meaning;
	// -1 when no further pass follows the last one, so that no frame is taken for its first). In
	// live mode, the frame number and loop count above.
	uint32_t GetOutputFrameNumber();
	int32_t GetOutputLoopCount();
	// The next packet to replay, and the dump's packet count (0 without a dump).
	uint32_t GetPacketIndex();
	uint32_t GetPacketCount();

	// Draws the dump overlay (frame and packet number); called by the GS while it presents.
	void RenderUI();

	// --- Provider operations (CPU thread) ------------------------------------------------------

	// Restarts at the first packet; the next step loads the dump's GS state and registers again.
	void ReplayerReset();
	// Replays one packet.
	void ReplayerStep();
	// Replays packets until ReplayerExitExecution, the end of the last pass or an interrupted
	// execution seen at a vertical sync.
	void ReplayerExecute();
	// Asks ReplayerExecute to return. Any thread.
	void ReplayerExitExecution();

	// Hands GS packet data of one GIF path (0 PATH1, 1 PATH2, 2 PATH3) to the GS thread.
	void TransferGIFPath(uint32_t path_index, const uint8_t* data, uint64_t size);

	// --- Vertical-sync pacing (pure computations) ----------------------------------------------

	// Host ticks per replayed frame at the target speed (60 frames per second at speed 1); 0 means
	// no pacing (unlimited speed).
	uint64_t GetVSyncPeriod(float target_speed, uint64_t tick_frequency);

	// How one vertical sync waits for its frame time: sleep whole milliseconds while more than
	// 2 ms remain (keeping the last millisecond for the spin), then spin until the frame time.
	struct VSyncWait
	{
		uint32_t sleep_ms;
		uint64_t spin_until;
	};
	VSyncWait PlanVSyncWait(uint64_t next_frame_time, uint64_t now, uint64_t tick_frequency);

	// The frame time after a vertical sync: one period on, but never before now, so a late frame
	// restarts the schedule instead of being caught up.
	uint64_t GetNextFrameTime(uint64_t next_frame_time, uint64_t period, uint64_t now);

	// --- Live stream ---------------------------------------------------------------------------

	// Suffix of the live ring's object names (checked by the command line: [A-Za-z0-9_-] only).
	void SetLiveRingName(std::string_view name);
	const std::string& GetLiveRingName();

	// Opens the live GS source: the options' playback file, or the producer's ring (recording it to
	// the options' record file when one is named). Main thread, before the CPU thread starts.
	bool OpenLiveSource(Error* error);
	// Ends the live session, on the thread that runs it: the header writes stop (one under way is
	// waited for), the ring is unmapped, the playback file closed and the stream's state forgotten.
	// Shutdown calls it; a later OpenLiveSource starts over.
	void CloseLiveSource();
	// True while a live source is open.
	bool IsLiveMode();

	// Takes exactly `size` bytes from the ring, waiting for the producer as needed. False when the
	// replay stops or the producer is gone (then VM shutdown has been requested). CPU thread.
	bool LiveRingRead(void* destination, uint64_t size);

	// Runs VIF1 commands and data of the live stream through the VIF1 unit (a trailing partial word
	// is ignored). A packet that makes no progress is given up with a message: false, and the rest
	// of it (`bytes_after` more bytes) is to be dropped too.
	bool ProcessHostVIF1Data(const uint8_t* data, uint32_t size, uint64_t bytes_after = 0);

	// Writes the small dump that stands in for a dump file in live mode.
	bool WriteLiveBootDump(const std::string& path, Error* error);

	// Header writes into the live ring; nothing while no live source is open. Any thread.
	void SetLivePadState(uint32_t buttons, uint32_t sticks);
	void SetLiveMenuOpen(bool open);
	void RequestLiveQuit();

	// The options menu's text, drawn over each presented frame in live mode; an empty line list
	// hides the panel. Lines may hold a tab between a label and its value.
	void SetLiveMenuText(std::string title, std::vector<std::string> lines, int32_t selected, std::string footer);

	namespace Internal
	{
		// Shared by the dump and the live replay: set by ReplayerExecute, cleared by a stop, the end
		// of the replay or an interrupted VM.
		extern std::atomic<bool> s_running;
		bool IsRunning();
		void IncrementFrameNumber();
		// Frame to the GS, the VM's per-vsync work, the CPU thread's queue.
		void VSyncTail();

		// Live mode: one step of the stream (handshake, then one packet per step; a step that
		// cannot get its bytes ends and the next one goes on where it stopped).
		void LiveStep();
		void LiveVSync();
		BaseVUmicroCPU* GetLiveVU1Choice(BaseVUmicroCPU* replayer_interpreter);
		void RenderLiveMenu();
		// Writes out and closes the live recording, if one is open; false, the run failed (RunFailure),
		// when the recording could not be written.
		bool CloseLiveRecording();
	} // namespace Internal
} // namespace GSDumpReplayer
