// The full-screen game list with several thousand games: one sort of the whole list (by title, the
// order flipped each time so that every call sorts), and one frame of the grid view drawn over an
// unchanged list (the order checked, the visible covers drawn, the rest skipped).
#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "core/Achievements/AchievementsDirectHost.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/FullscreenUI/GameList.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VM/VMDirectComponents.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/ManualClock.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

namespace
{
	constexpr uint32_t GAME_COUNT = 5000;

	MemorySettingsInterface s_base;

	// Textures in memory: the UI needs a device only to hold its images.
	struct BenchTexture
	{
		uint32_t width;
		uint32_t height;
	};
	const ImGuiFullscreen::TextureHooks s_texture_hooks = {
		[](uint32_t w, uint32_t h) { return reinterpret_cast<GSTexture*>(new BenchTexture{w, h}); },
		[](GSTexture*, const void*, uint32_t) { return true; },
		[](GSTexture* t) { delete reinterpret_cast<BenchTexture*>(t); },
		[](const GSTexture* t) { return const_cast<void*>(static_cast<const void*>(t)); },
		[](const GSTexture* t) { return reinterpret_cast<const BenchTexture*>(t)->width; },
		[](const GSTexture* t) { return reinterpret_cast<const BenchTexture*>(t)->height; },
	};

	struct Setup
	{
		std::filesystem::path dir;
		std::vector<uint8_t> text_face;

		~Setup()
		{
			ImGuiManager::Shutdown(true);
			FullscreenUI::SetHooks(nullptr);
			ImGuiFullscreen::SetTextureHooks(nullptr);
			TestFullscreenUI::ClearGameListEntries();
			std::error_code ec;
			std::filesystem::remove_all(dir, ec);
		}
	};

	// A resources folder of the program's fonts and the UI's images, the list filled by rescanning
	// executables named by a scrambled number, and the UI started on the game list.
	std::unique_ptr<Setup> SetUp(benchmark::State& state)
	{
		auto setup = std::make_unique<Setup>();
		setup->dir = std::filesystem::temp_directory_path() / ("bench_gamelist_" + std::to_string(getpid()));
		const std::filesystem::path resources = setup->dir / "resources";
		std::filesystem::create_directories(resources);
		std::filesystem::create_directory_symlink(GSR_BENCH_FONTS, resources / "fonts");
		std::filesystem::create_directory_symlink(std::filesystem::path(GSR_BENCH_UI_IMAGES) / "fullscreenui", resources / "fullscreenui");
		std::filesystem::create_directory_symlink(std::filesystem::path(GSR_BENCH_UI_IMAGES) / "icons", resources / "icons");
		EmuFolders::Resources = resources.string();
		EmuFolders::Settings = (setup->dir / "inis").string();
		EmuFolders::Covers = (setup->dir / "covers").string();
		EmuFolders::GameSettings = (setup->dir / "gamesettings").string();
		// No cache folder: the rescans write no cache file, so that filling the list stays linear.
		EmuFolders::Cache = (setup->dir / "no-cache" / "here").string();
		std::filesystem::create_directories(EmuFolders::Settings);
		std::filesystem::create_directories(EmuFolders::Covers);
		{
			auto lock = Host::GetSettingsLock();
			if (!Host::Internal::GetBaseSettingsLayer())
				Host::Internal::SetBaseSettingsLayer(&s_base);
			s_base.SetIntValue("UI", "FullscreenUIGameSort", 2);
		}

		const std::filesystem::path games = setup->dir / "games";
		std::filesystem::create_directories(games);
		const std::string body(256, 'e');
		for (uint32_t i = 0; i < GAME_COUNT; i++)
		{
			const std::string path = (games / fmt::format("Game {:05}.elf", (i * 7919u) % 100000u)).string();
			std::ofstream(path, std::ios::binary) << body;
			if (!GameList::RescanPath(path))
			{
				state.SkipWithError("a game could not be added to the list");
				return nullptr;
			}
		}

		std::ifstream face(std::string(GSR_BENCH_FONTS) + "/RobotoMono-Medium.ttf", std::ios::binary);
		setup->text_face.assign(std::istreambuf_iterator<char>(face), std::istreambuf_iterator<char>());
		ImGuiManager::TextFontSource source;
		source.data = setup->text_face;
		ImGuiManager::SetFonts({source});
		ManualClock::Set(Timer::ConvertSecondsToValue(100.0));
		ImGuiFullscreen::SetTextureHooks(&s_texture_hooks);
		FullscreenUI::InstallHooks();
		KorvuConfig::GSOptions options;
		if (!ImGuiManager::Initialize(options, 1280, 720, 1.0f) || !ImGuiManager::InitializeFullscreenUI())
		{
			state.SkipWithError("the UI could not be started (fonts or images missing?)");
			return nullptr;
		}
		ImGui::GetIO().IniFilename = nullptr;
		FullscreenUI::SwitchToGameList();
		return setup;
	}

	void RenderFrame()
	{
		ManualClock::Advance(Timer::ConvertMillisecondsToValue(16.0));
		ImGuiManager::NewFrame();
		FullscreenUI::Render();
		ImGui::Render();
	}
} // namespace

// No VM runs here; the menus' code links the VM manager and the achievements module all the same.
VMComponents& Host::GetVMComponents()
{
	static VMDirectComponents s_components;
	return s_components;
}

AchievementsHost& Host::GetAchievementsHost()
{
	static AchievementsDirectHost s_host;
	return s_host;
}

static void BM_GameListSort(benchmark::State& state)
{
	const std::unique_ptr<Setup> setup = SetUp(state);
	if (!setup)
		return;
	bool reverse = false;
	auto lock = GameList::GetLock();
	for (auto _ : state)
	{
		state.PauseTiming();
		reverse = !reverse;
		{
			auto settings_lock = Host::GetSettingsLock();
			s_base.SetBoolValue("UI", "FullscreenUIGameSortReverse", reverse);
		}
		state.ResumeTiming();
		FullscreenUI::SortGameListIfChanged();
	}
	state.SetItemsProcessed(state.iterations() * GAME_COUNT);
}
BENCHMARK(BM_GameListSort)->Unit(benchmark::kMillisecond);

static void BM_GameGridFrame(benchmark::State& state)
{
	const std::unique_ptr<Setup> setup = SetUp(state);
	if (!setup)
		return;
	// The first frames sort, look the covers up, render the type icons and bake the font sizes.
	for (int i = 0; i < 4; i++)
		RenderFrame();
	for (auto _ : state)
	{
		RenderFrame();
		benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
	}
}
BENCHMARK(BM_GameGridFrame)->Unit(benchmark::kMicrosecond);
