/*
 * Stands in for the application around the emulator core: the Host callbacks record what they were
 * asked or answer with values a test has set, and the TestHost functions set those answers and
 * read the records back. Both sides meet in one State, whose mutex also guards the window and the
 * reported errors kept in TestHost's own globals. Hooks, queued functions and key name functions
 * are run with that mutex released, because it is not recursive and they may call back into this
 * code.
 */
#include "tests/support/TestHost.h"

#include "common/LayeredSettingsInterface.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/VMHooks.h"

#include <mutex>

namespace TestHost
{
	// Host::GetRunnerWindowInfo hands this out as it stands, an empty optional included.
	std::optional<WindowInfo> g_window = WindowInfo();
	// Called and tested without the mutex, so it has to be set before another thread can ask for
	// the window.
	std::function<void()> g_on_window_request;
	std::vector<std::pair<std::string, std::string>> g_reported_errors;
} // namespace TestHost

namespace
{
	// Made on first use, so that a program's static set-up may call the functions above.
	struct State
	{
		std::mutex mutex;
		// Until a test picks another mode, functions meant for the CPU thread are discarded
		// without being run.
		TestHost::CPUThreadCalls cpu_thread_calls = TestHost::CPUThreadCalls::Drop;
		std::vector<std::function<void()>> cpu_queue;
		std::function<void()> shutdown_hook;
		std::function<void()> pump_hook;
		int shutdown_requests = 0;
		std::vector<std::string> shutdown_request_flags;
		int pumps = 0;
		int presented_frames = 0;
		int metrics_updates = 0;
		std::vector<TestHost::OSDMessage> added_messages;
		std::vector<std::string> removed_messages;
		bool hardcore = false;
		std::vector<std::string> host_requests;
		TestHost::KeyNameParser key_name_parser;
		TestHost::KeyNameParser input_key_to_code;
		TestHost::KeyCodeNamer input_key_to_name;
		bool restore_defaults_result = false;
		std::string clipboard_text;
		std::vector<std::string> text_input_requests;
	};

	// The first caller constructs the state, and the language makes that happen once even when
	// several threads arrive together.
	State& GetState()
	{
		static State state;
		return state;
	}

	// A copy of one record, taken under the lock.
	template <typename T>
	T ReadLocked(T State::*record)
	{
		State& s = GetState();
		std::unique_lock lock(s.mutex);
		// The copy is made before the lock is released, so later records do not change what the
		// caller holds.
		return s.*record;
	}

	void RecordHostRequest(std::string request)
	{
		State& s = GetState();
		std::unique_lock lock(s.mutex);
		s.host_requests.push_back(std::move(request));
	}
} // namespace

// Returns the layer that was there, so that the caller can put it back with a second call. Only
// the pointer changes hands here, and the settings interface must really be a
// LayeredSettingsInterface for the cast to hold.
SettingsInterface* TestHost::SwapBaseSettingsLayer(SettingsInterface* layer)
{
	auto* layered = static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface());
	SettingsInterface* previous = layered->GetLayer(LayeredSettingsInterface::LayerBase);
	layered->SetLayer(LayeredSettingsInterface::LayerBase, layer);
	return previous;
}

void TestHost::SetWindow(std::optional<WindowInfo> window)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	g_window = std::move(window);
}

// Empties the record: the messages are moved out and their titles dropped. GetErrorReports keeps
// the record and returns each entry as "title: message".
std::vector<std::string> TestHost::TakeErrorMessages()
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	std::vector<std::string> messages;
	for (auto& [title, message] : g_reported_errors)
		messages.push_back(std::move(message));
	g_reported_errors.clear();
	return messages;
}

std::vector<std::string> TestHost::GetErrorReports()
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	std::vector<std::string> reports;
	for (const auto& [title, message] : g_reported_errors)
		reports.push_back(title + ": " + message);
	return reports;
}

void TestHost::SetCPUThreadCalls(CPUThreadCalls calls)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.cpu_thread_calls = calls;
}

// Runs the functions on the calling thread, in the order they were queued, and returns how many
// ran.
size_t TestHost::RunQueuedOnCPUThread()
{
	State& s = GetState();
	std::vector<std::function<void()>> queue;
	{
		std::unique_lock lock(s.mutex);
		// Taking the whole queue out lets a function queue another without a deadlock or a change
		// to the vector being walked; the new one waits for the next call.
		queue.swap(s.cpu_queue);
	}
	for (const std::function<void()>& function : queue)
		function();
	return queue.size();
}

size_t TestHost::GetQueuedCount()
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	return s.cpu_queue.size();
}

int TestHost::GetShutdownRequests()
{
	return ReadLocked(&State::shutdown_requests);
}

std::vector<std::string> TestHost::GetShutdownRequestFlags()
{
	return ReadLocked(&State::shutdown_request_flags);
}

// The hook runs on whichever thread requests the shutdown, after the request has been recorded; an
// empty function removes it.
void TestHost::SetShutdownHook(std::function<void()> hook)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.shutdown_hook = std::move(hook);
}

int TestHost::GetPumpCount()
{
	return ReadLocked(&State::pumps);
}

void TestHost::SetPumpHook(std::function<void()> hook)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.pump_hook = std::move(hook);
}

int TestHost::GetPresentFrameCount()
{
	return ReadLocked(&State::presented_frames);
}

int TestHost::GetMetricsUpdates()
{
	return ReadLocked(&State::metrics_updates);
}

// Fills in three entries of the table and leaves the others at their defaults. The lambdas capture
// nothing and fetch the state at each call, so they depend on no object of the test.
void TestHost::InstallOSDCapture()
{
	VMHooks::Table table;
	table.add_keyed_osd_message = [](std::string key, std::string message, float duration, char32_t icon) {
		State& s = GetState();
		std::unique_lock lock(s.mutex);
		s.added_messages.push_back({std::move(key), std::move(message), duration, icon});
	};
	table.remove_keyed_osd_message = [](std::string key) {
		State& s = GetState();
		std::unique_lock lock(s.mutex);
		s.removed_messages.push_back(std::move(key));
	};
	table.is_hardcore_mode_active = []() {
		State& s = GetState();
		std::unique_lock lock(s.mutex);
		return s.hardcore;
	};
	VMHooks::Install(table);
}

std::vector<TestHost::OSDMessage> TestHost::GetAddedMessages()
{
	return ReadLocked(&State::added_messages);
}

std::vector<std::string> TestHost::GetRemovedMessages()
{
	return ReadLocked(&State::removed_messages);
}

void TestHost::SetHardcoreMode(bool active)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.hardcore = active;
}

// Clears the records, the queue, the pump hook and the plain answers. The window and its request
// callback, the CPU thread mode, the shutdown hook and the key name functions stay as they were
// set. Functions still queued are dropped without being run.
void TestHost::Reset()
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	g_reported_errors.clear();
	s.cpu_queue.clear();
	s.pump_hook = nullptr;
	s.shutdown_requests = 0;
	s.shutdown_request_flags.clear();
	s.pumps = 0;
	s.presented_frames = 0;
	s.metrics_updates = 0;
	s.added_messages.clear();
	s.removed_messages.clear();
	s.hardcore = false;
	s.host_requests.clear();
	s.restore_defaults_result = false;
	s.clipboard_text.clear();
	s.text_input_requests.clear();
}

void TestHost::SetClipboardText(std::string text)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.clipboard_text = std::move(text);
}

std::vector<std::string> TestHost::GetTextInputRequests()
{
	return ReadLocked(&State::text_input_requests);
}

void TestHost::SetRestoreDefaultSettingsResult(bool restored)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.restore_defaults_result = restored;
}

std::vector<std::string> TestHost::GetHostRequests()
{
	return ReadLocked(&State::host_requests);
}

void TestHost::SetKeyNameParser(KeyNameParser parser)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.key_name_parser = std::move(parser);
}

void TestHost::SetInputKeyNames(KeyNameParser to_code, KeyCodeNamer to_name)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.input_key_to_code = std::move(to_code);
	s.input_key_to_name = std::move(to_name);
}

// --- The callbacks ------------------------------------------------------------------------------------

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	TestHost::g_reported_errors.emplace_back(std::string(title), std::string(message));
}

// Information reports are not looked at by any test.
void Host::ReportInfoAsync(std::string_view title, std::string_view message)
{
}

std::optional<WindowInfo> Host::GetRunnerWindowInfo()
{
	// Comes before the lock, so the callback may call SetWindow and this same request then answers
	// with the new window.
	if (TestHost::g_on_window_request)
		TestHost::g_on_window_request();
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	return TestHost::g_window;
}

void Host::BeginPresentFrame()
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.presented_frames++;
}

void Host::OnPerformanceMetricsUpdated()
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.metrics_updates++;
}

// The mode alone decides what happens, and `block` has no effect: Run finishes the function on the
// calling thread before returning, while Queue returns at once and leaves it for
// RunQueuedOnCPUThread.
void Host::RunOnCPUThread(std::function<void()> function, bool block)
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	switch (s.cpu_thread_calls)
	{
		case TestHost::CPUThreadCalls::Drop:
			break;
		case TestHost::CPUThreadCalls::Run:
			// The function may itself call a Host callback that takes the mutex, which would
			// deadlock if it were still held.
			lock.unlock();
			function();
			break;
		case TestHost::CPUThreadCalls::Queue:
			s.cpu_queue.push_back(std::move(function));
			break;
	}
}

void Host::RequestVMShutdown(bool allow_confirm, bool allow_save_state, bool default_save_state)
{
	State& s = GetState();
	std::function<void()> hook;
	{
		std::unique_lock lock(s.mutex);
		s.shutdown_requests++;
		// The three characters form one string, in parameter order: true, false, true is recorded
		// as "101".
		s.shutdown_request_flags.push_back({allow_confirm ? '1' : '0', allow_save_state ? '1' : '0', default_save_state ? '1' : '0'});
		// Copied under the lock and called after it, so the hook can read the request just counted
		// or replace itself.
		hook = s.shutdown_hook;
	}
	if (hook)
		hook();
}

// Even this query leaves a record, so a test that compares the whole request list sees an entry
// for each time it is asked.
bool Host::IsFullscreen()
{
	RecordHostRequest("IsFullscreen");
	return false;
}

void Host::SetFullscreen(bool enabled)
{
	RecordHostRequest(enabled ? "SetFullscreen:1" : "SetFullscreen:0");
}

bool Host::HasNoDesktopInterface()
{
	return false;
}

void Host::EnterDesktopMode()
{
	RecordHostRequest("EnterDesktopMode");
}

void Host::RequestApplicationExit(bool allow_confirm)
{
	RecordHostRequest(allow_confirm ? "RequestApplicationExit:1" : "RequestApplicationExit:0");
}

void Host::OpenURL(std::string_view url)
{
	RecordHostRequest("OpenURL:" + std::string(url));
}

// Records the text and reports failure; what GetClipboardText answers is set by SetClipboardText
// alone and does not change here.
bool Host::CopyTextToClipboard(std::string_view text)
{
	RecordHostRequest("CopyTextToClipboard:" + std::string(text));
	return false;
}

std::string Host::GetClipboardText()
{
	return ReadLocked(&State::clipboard_text);
}

// Begin and End go into one list, apart from the other host requests, so a test can check their
// order and pairing.
void Host::BeginTextInput()
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.text_input_requests.push_back("Begin");
}

void Host::EndTextInput()
{
	State& s = GetState();
	std::unique_lock lock(s.mutex);
	s.text_input_requests.push_back("End");
}

// With no parser set, no name is known and the answer is empty. This parser is separate from the
// one ConvertKeyNameToCode uses, so setting one does not affect the other.
std::optional<uint32_t> Host::ParseKeyboardKeyName(std::string_view name)
{
	State& s = GetState();
	TestHost::KeyNameParser parser;
	{
		std::unique_lock lock(s.mutex);
		parser = s.key_name_parser;
	}
	return parser ? parser(name) : std::nullopt;
}

std::optional<uint32_t> Host::ConvertKeyNameToCode(std::string_view key_name)
{
	const TestHost::KeyNameParser to_code = ReadLocked(&State::input_key_to_code);
	return to_code ? to_code(key_name) : std::nullopt;
}

std::optional<std::string> Host::ConvertKeyCodeToName(uint32_t key_code)
{
	const TestHost::KeyCodeNamer to_name = ReadLocked(&State::input_key_to_name);
	return to_name ? to_name(key_code) : std::nullopt;
}

// Restores nothing: it records one digit per flag, in parameter order, and gives the answer the
// test has set. Folders and core alone are recorded as "RestoreDefaultSettings:11000".
bool Host::RestoreDefaultSettings(bool folders, bool core, bool controllers, bool hotkeys, bool ui)
{
	std::string flags = "RestoreDefaultSettings:";
	for (const bool flag : {folders, core, controllers, hotkeys, ui})
		flags += flag ? '1' : '0';
	RecordHostRequest(flags);
	return ReadLocked(&State::restore_defaults_result);
}

void Host::RequestGameListRefresh(bool invalidate_cache)
{
	RecordHostRequest(invalidate_cache ? "RequestGameListRefresh:1" : "RequestGameListRefresh:0");
}

// The pump is counted before the hook runs, so a hook that reads GetPumpCount during the first
// pump gets 1.
void Host::PumpMessagesOnCPUThread()
{
	State& s = GetState();
	std::function<void()> hook;
	{
		std::unique_lock lock(s.mutex);
		s.pumps++;
		hook = s.pump_hook;
	}
	if (hook)
		hook();
}
