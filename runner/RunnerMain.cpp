// gsrunner's start-up and main thread.

#include "runner/RunnerMain.h"
#include "runner/CPUThread.h"
#include "runner/CommandLine.h"
#include "runner/RunnerSecrets.h"
#include "runner/RunnerSettings.h"
#include "runner/RunnerState.h"
#include "runner/RunnerWindow.h"

#include "common/Console.h"
#include "common/CrashHandler.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HostTickClock.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "common/linux/HostSignals.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/LogSink.h"
#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/GS/GSCpuFeatures.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace
{
	constexpr const char* FONT_FILE = "fonts/Roboto-Regular.ttf";

	// A run that SIGTERM stopped has still shut down cleanly, but it was cut short by someone
	// else: it ends with the code a shell gives a program that SIGTERM ended (128 + 15), so that
	// scripts can tell it from a finished run. SIGINT and SIGQUIT (Ctrl-C,
	// Ctrl-\) are the user's own stop and end with 0.
	constexpr int TERMINATED_EXIT_CODE = 128 + SIGTERM;

	// The UI font stays mapped for the rest of the run.
	FileSystem::MappedFile s_font_file;

	int FailConfig()
	{
		Console::Error("Failed to initialize config.");
		return 1;
	}

	bool LoadFont()
	{
		const std::string path = EmuFolders::GetOverridableResourcePath(FONT_FILE);
		s_font_file = FileSystem::MapFileReadOnly(path);
		if (!s_font_file.data || s_font_file.size == 0)
		{
			Console::ErrorFmt("Failed to load font file '{}'.", path);
			return false;
		}

		ImGuiManager::TextFontList fonts;
		ImGuiManager::TextFontSource text_face;
		text_face.data = std::span<const uint8_t>(s_font_file.data, s_font_file.size);
		fonts.push_back(text_face);
		ImGuiManager::SetFonts(std::move(fonts));
		return true;
	}
} // namespace

int RunnerMain(int argc, char* argv[])
{
	// The log file, named on the command line or by the settings, also gets the lines logged before
	// it opens.
	Console::KeepLinesUntilLogFileOpens();
	// Every timer of the run reads the host's tick counter.
	Timer::SetClock(&HostTickClock::Get());
	// The code generators' instruction-set choice, with its override lines ahead of every log line.
	CpuFeatures::InitializeForProcess();

	RunnerState& state = Runner::GetState();
	MemorySettingsInterface& base_layer = Runner::GetBaseSettingsLayer();

	CrashHandler::Install();
	// The full-screen menus behind the ImGui layer's entry points. Nothing in the runner asks for
	// them (it binds no VM hotkey), so they never show.
	FullscreenUI::InstallHooks();
	// From here on the first SIGINT, SIGQUIT or SIGTERM stops the run as closing the window does.
	HostSignals::InstallStopSignalHandlers(&RunnerWindow::WakeForStopSignal);
	// A file-size limit fails the write that passes it, with the reason, instead of killing the run.
	HostSignals::IgnoreFileSizeLimitSignal();

	state.environment = CommandLine::ReadHostEnvironment();
	if (state.environment.no_console.has_value())
		state.no_console = StringUtil::ParseBool(*state.environment.no_console).value_or(false);
	if (!state.no_console)
		Console::SetConsoleOutputLevel(Console::LogLevel::Debug);

	// The whole command line is checked before anything is created on disk.
	CommandLineOptions options;
	if (!ParseCommandLineArgs(argc, argv, &options))
		return 1;

	EmuFolders::SetAppRoot();
	EmuFolders::SetRuntimeDirectory();
	if (!EmuFolders::SetResourcesDirectory())
		return FailConfig();

	Error error;
	if (!EmuFolders::SetDataDirectory(EmuConfig.ForcePortable, EmuConfig.DataRootParent, &error) ||
		!FileSystem::CanCreateFilesIn(EmuFolders::DataRoot, &error))
	{
		Console::Error("Cannot use the data directory '%s': %s", EmuFolders::DataRoot.c_str(),
			error.GetDescription().c_str());
		return FailConfig();
	}

	CrashHandler::SetWriteDirectory(EmuFolders::DataRoot);

	const char* cpu_error = nullptr;
	if (!VMManager::CheckRequiredCPUFeatures(&cpu_error))
	{
		if (cpu_error)
			Console::Error("%s", cpu_error);
		return FailConfig();
	}

	if (!LoadFont())
		return FailConfig();

	Host::Internal::SetBaseSettingsLayer(&base_layer);
	// Secrets (the achievements login token) live in a file of their own, never in the settings.
	if (!Runner::InstallSecretsLayer(EmuFolders::Settings, &error))
	{
		Console::Warning("Cannot use the secrets file '%s': %s", Runner::GetSecretsFilePath(EmuFolders::Settings).c_str(),
			error.GetDescription().c_str());
	}
	VMManager::SetDefaultSettings(base_layer, true, true, true, true, true);
	// The console stays as start-up opened it while the start-up settings are applied, so that the
	// messages up to the CPU thread's own settings load are seen (the forced settings keep this).
	base_layer.SetBoolValue("Logging", "EnableSystemConsole", !state.no_console);
	// A log file named on the command line is the log from the start: the start-up settings then
	// leave logs/emulog.txt (the previous run's log) alone.
	if (!options.log_file.empty())
		LogSink::SetLogFileFromCommandLine(options.log_file);
	VMManager::Internal::LoadStartupSettings();

	if (!ApplyCommandLineArgs(options))
		return 1;

	if (state.window_request.value_or(true))
	{
		if (!RunnerWindow::Create(state.live_mode, state.start_fullscreen))
			return 1;
	}

	ForceRunnerSettings(base_layer, state.no_console, state.live_mode);

	state.exit_status.store(0);
	Threading::Thread cpu_thread;
	if (!cpu_thread.Start([&state]() { CPUThreadMain(&state.boot_params, &state.exit_status); }))
	{
		Console::Error("Failed to start the CPU thread.");
		RunnerWindow::Destroy();
		return 1;
	}

	RunnerWindow::RunMessageLoop();
	cpu_thread.Join();
	RunnerWindow::Destroy();
	Runner::RemoveSecretsLayer();

	// The host keeps the low 8 bits of an exit code.
	const int exit_code = state.exit_status.load() & 0xFF;
	if (exit_code == 0 && state.stop_signal.load() == SIGTERM)
		return TERMINATED_EXIT_CODE;
	return exit_code;
}
