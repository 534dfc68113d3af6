// Cover downloads for the game list: URL templates expanded for every entry without a cover,
// fetched one at a time through the HTTP downloader and stored in the covers folder under the
// entry's serial or title.

#include "core/FullscreenUI/GameList.h"

#include "common/FileSystem.h"
#include "common/HTTP/HTTPDownloader.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace
{
	// A cover is one picture; an answer past this is refused rather than kept in memory.
	constexpr size_t MAX_COVER_IMAGE_SIZE = 32 * 1024 * 1024;

	// Passes the run's cancellation on to one request and nothing else: the poll pass would otherwise
	// set the run's range and value to the bytes of that download.
	class CoverRequestCancellation final : public SilentProgressCallback
	{
	public:
		explicit CoverRequestCancellation(ProgressCallback* run) : m_run(run) {}

		bool IsCancelled() const override { return m_run->IsCancelled(); }
		bool IsCancellable() const override { return true; }

	private:
		ProgressCallback* m_run;
	};

	void ReplaceAllInCoverURL(std::string* text, std::string_view from, std::string_view to)
	{
		for (size_t pos = text->find(from); pos != std::string::npos; pos = text->find(from, pos + to.size()))
			text->replace(pos, from.size(), to);
	}

	// The URL without its query and fragment, decoded: where a cover's file name comes from.
	std::string CoverNameSource(std::string_view url)
	{
		url = url.substr(0, url.find('#'));
		url = url.substr(0, url.find('?'));
		return Path::URLDecode(url);
	}

	// The content type's extension; else the last component of the URL's path when it has a "." past
	// the first "/"; else "cover.jpg".
	std::string CoverFileName(const std::string& content_type, const std::string& name_source)
	{
		const std::string extension = HTTPDownloader::GetExtensionForContentType(content_type);
		if (!extension.empty())
			return fmt::format("cover.{}", extension);

		const size_t slash = name_source.find('/');
		const size_t dot = name_source.find('.');
		if (slash != std::string::npos && dot != std::string::npos && dot > slash)
			return std::string(Path::GetFileName(name_source));
		return "cover.jpg";
	}
} // namespace

bool GameList::DownloadCovers(const std::vector<std::string>& url_templates, bool use_serial,
	ProgressCallback* progress, std::function<void(const Entry*, std::string)> save_callback)
{
	std::unique_ptr<ProgressCallback> null_progress;
	if (!progress)
	{
		null_progress = ProgressCallback::CreateNullProgressCallback();
		progress = null_progress.get();
	}

	bool has_title = false;
	bool has_file_title = false;
	bool has_serial = false;
	for (const std::string& url : url_templates)
	{
		has_title |= (url.find("${title}") != std::string::npos);
		has_file_title |= (url.find("${filetitle}") != std::string::npos);
		has_serial |= (url.find("${serial}") != std::string::npos);
	}
	if (!has_title && !has_file_title && !has_serial)
	{
		progress->DisplayError(Host::TranslateToCString(
			"GameList", "URL template must contain at least one of ${title}, ${filetitle}, or ${serial}."));
		return false;
	}

	if (!FileSystem::EnsureDirectoryExists(EmuFolders::Covers, false))
	{
		progress->DisplayError(
			fmt::format(fmt::runtime(Host::TranslateToString("GameList", "Failed to create covers directory: {}")),
				EmuFolders::Covers)
				.c_str());
		return false;
	}

	std::vector<std::pair<std::string, std::string>> download_urls;
	{
		auto lock = GetLock();
		for (uint32_t i = 0; i < CountEntries(); i++)
		{
			const Entry* entry = GetEntryAt(i);
			// Without the name it would be saved under, a cover could never be found again.
			if ((use_serial ? entry->serial : entry->title).empty() || !FindCoverImagePath(entry).empty())
				continue;

			for (const std::string& url_template : url_templates)
			{
				std::string url = url_template;
				if (has_title)
					ReplaceAllInCoverURL(&url, "${title}", Path::URLEncode(entry->title));
				if (has_file_title)
					ReplaceAllInCoverURL(&url, "${filetitle}", Path::URLEncode(Path::GetFileTitle(entry->path)));
				if (has_serial)
					ReplaceAllInCoverURL(&url, "${serial}", Path::URLEncode(entry->serial));
				download_urls.emplace_back(entry->path, std::move(url));
			}
		}
	}
	if (download_urls.empty())
	{
		progress->DisplayError(Host::TranslateToCString("GameList", "No URLs to download enumerated."));
		return false;
	}

	std::unique_ptr<HTTPDownloader> downloader = HTTPDownloader::Create(Host::GetHTTPUserAgent());
	if (!downloader)
	{
		progress->DisplayError(Host::TranslateToCString("GameList", "Failed to create HTTP downloader."));
		return false;
	}

	progress->SetCancellable(true);
	progress->SetProgressRange(static_cast<uint32_t>(download_urls.size()));

	CoverRequestCancellation cancellation(progress);
	for (const auto& [entry_path, url] : download_urls)
	{
		if (progress->IsCancelled())
			break;

		{
			auto lock = GetLock();
			const Entry* entry = GetEntryForPath(entry_path.c_str());
			if (!entry || !FindCoverImagePath(entry).empty())
			{
				progress->IncrementProgressValue();
				continue;
			}
			progress->SetStatusText(fmt::format(fmt::runtime(Host::TranslateToString("GameList",
													"Downloading cover for {0} [{1}]...")),
				entry->title, entry->serial)
										.c_str());
		}

		const std::string name_source = CoverNameSource(url);
		downloader->CreateRequest(
			url,
			[use_serial, &entry_path, &name_source, &save_callback](int32_t status_code, const std::string& content_type,
				HTTPDownloader::Data data) {
				if (status_code != 200 || data.empty())
					return;

				auto lock = GetLock();
				const Entry* entry = GetEntryForPath(entry_path.c_str());
				if (!entry || !FindCoverImagePath(entry).empty())
					return;

				const std::string path =
					MakeNewCoverImagePath(entry, CoverFileName(content_type, name_source), use_serial);
				if (path.empty())
					return;
				if (FileSystem::WriteBinaryFile(path, data.data(), data.size()) && save_callback)
					save_callback(entry, path);
			},
			&cancellation, MAX_COVER_IMAGE_SIZE);
		downloader->WaitForAllRequests();
		progress->IncrementProgressValue();
	}

	return true;
}
