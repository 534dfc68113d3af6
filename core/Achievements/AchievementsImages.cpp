// The badge image cache: one PNG file per badge in the image folder, downloaded the first time its
// path is asked for. Callers get the path at once; once a download has written the file, the
// full-screen UI's texture cache is told to load that path again.
//
// Badge names come from the service and end up in file names, so each is made a safe file name
// (separators included) first: whatever the service sends, the file stays inside the image folder.

#include "core/Achievements/AchievementsInternal.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/ImGui/ImGuiFullscreen.h"

#include <fmt/format.h>

namespace
{
	// Badges and avatars are small images; an answer past this is no image of the service's.
	constexpr size_t MAX_BADGE_IMAGE_SIZE = 4 * 1024 * 1024;

	// The image folder's file for a name built around an outside name; empty while there is no image
	// folder (nothing is written anywhere else).
	std::string MakeBadgeImagePath(std::string_view prefix, std::string_view outside_name, std::string_view suffix)
	{
		const Achievements::ModuleState& state = Achievements::State();
		if (state.image_folder.empty())
			return std::string();
		return Path::Combine(state.image_folder,
			fmt::format("{}{}{}.png", prefix, Path::MakeSafeFileName(outside_name, true), suffix));
	}
} // namespace

std::string Achievements::GetAchievementBadgePath(const AchievementsClient::Achievement& achievement, int state)
{
	if (achievement.badge_name.empty())
		return std::string();

	const bool unlocked = (state == AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
	std::string path = MakeBadgeImagePath("achievement_", achievement.badge_name, unlocked ? "" : "_lock");
	if (path.empty() || FileSystem::FileExists(path))
		return path;

	const AchievementsClient* const client = State().client.get();
	if (!client)
		return path;

	std::string url;
	const int result = client->GetAchievementImageUrl(achievement, state, &url);
	if (result != AchievementsClient::RESULT_OK)
	{
		ReportRCError(result, fmt::format("rc_client_achievement_get_image_url() for {} failed", achievement.title));
		return path;
	}

	DownloadImage(std::move(url), path);
	return path;
}

std::string Achievements::GetSubsetBadgePath(const AchievementsClient::Subset* subset)
{
	if (!subset || subset->badge_name.empty())
		return std::string();

	std::string path = MakeBadgeImagePath("subset_", subset->badge_name, "");
	if (!path.empty() && !subset->badge_url.empty() && !FileSystem::FileExists(path))
		DownloadImage(subset->badge_url, path);
	return path;
}

void Achievements::DownloadImage(std::string url, std::string path)
{
	HTTPDownloader* const downloader = State().downloader.get();
	if (!downloader)
		return;

	// Runs inside a poll of the downloader, with the achievements lock held by the polling thread.
	// Any answer but 200 leaves nothing behind, so the next request for the path tries again.
	auto completion = [path = std::move(path)](int32_t status_code, const std::string& content_type,
						  HTTPDownloader::Data data) {
		if (status_code != 200)
			return;

		if (!FileSystem::WriteBinaryFile(path, data.data(), data.size()))
		{
			Console::Error("Failed to write badge image to '%s'", path.c_str());
			return;
		}

		// The texture cache belongs to the GS thread, which draws from it: it forgets the path there.
		QueueGSTask([path]() { ImGuiFullscreen::InvalidateCachedTexture(path); });
	};
	downloader->CreateRequest(std::move(url), std::move(completion), nullptr, MAX_BADGE_IMAGE_SIZE);
}
