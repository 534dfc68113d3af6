// What the camera's V4L2 capture keeps across cameras: the folder whose "video<N>" nodes it searches.
#pragma once

#include <mutex>
#include <string>

namespace usb_eyetoy::linux_api::Internal
{
	extern std::mutex s_v4l2_folder_mutex;
	// "/dev" (guarded by s_v4l2_folder_mutex).
	extern std::string s_v4l2_folder;
} // namespace usb_eyetoy::linux_api::Internal
