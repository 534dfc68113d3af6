#!/usr/bin/env bash
# Checks the link lines of a configured build tree (its build.ninja):
#  - no link line names the same library twice (the libraries are layered without cycles, so
#    nothing needs a second pass of the linker);
#  - the device-layer and back-end test programs link neither the VM manager's library nor the
#    runner's objects;
#  - no program links libcurl or libcubeb (both are opened at run time), no source outside the HTTP
#    downloader includes curl's headers, and no core file but the host input sources' and the sound
#    output's SDL audio stream uses SDL2.
# And the sources of the device layer and the GPU back ends (Vulkan, OpenGL): none includes the
# configuration (core/Config.h), the VM hooks, the host's settings and callbacks or the program's
# folders, and none reads the environment. They see only the GS options (core/GSOptions.h) and
# their device host (GSDeviceHost). Nor does any header they include, directly or through other
# headers: the include closure of every object of gs_device, gs_vk and gs_gl, as the compiler wrote
# it into the build's dependency records (ninja -t deps; $NINJA names the program, default ninja),
# holds none of those headers.
# Which library may include and link which is checked for every library by check-layers.py, from
# the map's table.
# Usage: check-link-layering.sh <build directory> [<source directory>]
set -euo pipefail

build_dir=${1:?usage: check-link-layering.sh <build directory> [<source directory>]}
source_dir=${2:-"$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"}
ninja_file="$build_dir/build.ninja"
if [[ ! -f "$ninja_file" ]]; then
	echo "check-link-layering: no build.ninja in $build_dir" >&2
	exit 2
fi

include_faults=0
(
	cd "$source_dir"
	shopt -s nullglob
	common=core/GS/Renderers/Common
	files=("$common"/GSDevice* "$common"/GSTexture* "$common"/GSDisplayMerge* "$common"/GSHWDrawConfig*
		"$common"/GSShaderCompileStats* "$common"/GSFastList* core/GS/Renderers/Vulkan/* core/GS/Renderers/OpenGL/*)
	if [[ ${#files[@]} -eq 0 ]]; then
		echo "check-link-layering: no device-layer source in $source_dir" >&2
		exit 2
	fi
	faults=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]core/(Config|VMHooks|Host|HostHooks|EmuFolders)\.h[">]|\b(getenv|GetEnvironmentValue)[[:space:]]*\(' \
		"${files[@]}" || true)
	if [[ -n "$faults" ]]; then
		echo "$faults" | sed 's/^/device layer reaches above the GS: /'
		exit 1
	fi
	exit 0
) || include_faults=$?
if [[ $include_faults -eq 2 ]]; then
	exit 2
fi

# The include closures, from the dependency records of the objects that were built (unity batches
# hold the closure of every file in the batch). One ninja call for all objects keeps this cheap.
mapfile -t device_objects < <(sed -nE 's#^build ([^:]*/CMakeFiles/(gs_device|gs_vk|gs_gl)\.dir/[^:]+\.o): CXX_COMPILER__.*#\1#p' "$ninja_file")
if [[ ${#device_objects[@]} -eq 0 ]]; then
	echo "check-link-layering: no object of gs_device, gs_vk or gs_gl in $ninja_file" >&2
	exit 2
fi
closure_faults=$(cd "$build_dir" && "${NINJA:-ninja}" -t deps "${device_objects[@]}" | awk '
/^[^ \t].*: / {
	object = $1
	sub(/:$/, "", object)
	if ($0 ~ /deps not found/) {
		printf "no dependency record for %s (build the tree first)\n", object
		missing++
	}
	next
}
/(^|\/)core\/(Config|VMHooks|Host|HostHooks|EmuFolders)\.h[ \t]*$/ {
	header = $1
	sub(/^.*\/core\//, "core/", header)
	printf "%s includes %s\n", object, header
}
END { exit missing ? 3 : 0 }
') || {
	echo "$closure_faults" >&2
	echo "check-link-layering: the device layer's dependency records cannot be read" >&2
	exit 2
}
if [[ -n "$closure_faults" ]]; then
	echo "$closure_faults" | sed 's/^/device layer reaches above the GS through a header: /'
	include_faults=1
fi

awk -v include_faults="$include_faults" '
function basename(path) { sub(/.*\//, "", path); return path }
# A link statement: "build <output>: <...>LINKER__<target>_<config> <inputs> | <implicit> || <order-only>".
/^build [^:]+: [A-Z_]*LINKER__/ {
	output = $2
	sub(/:$/, "", output)
	target = output
	statement = $0
	links++
	next
}
/^  LINK_LIBRARIES = / && target != "" {
	line = $0
	sub(/^  LINK_LIBRARIES = /, "", line)
	n = split(line, items, /[ \t]+/)
	delete seen
	for (i = 1; i <= n; i++) {
		item = items[i]
		if (item !~ /(\.a$|\.so(\.[0-9]+)*$|^-l)/)
			continue
		if (item in seen) {
			printf "%s links %s twice\n", target, item
			bad++
		}
		seen[item] = 1
	}
	name = basename(target)
	if (name == "gs_device_tests" || name == "gs_vk_tests" || name == "gs_gl_tests" || name == "gs_sw_tests" || name == "gs_hw_tests" || name == "gs_all_devices_tests") {
		checked[name] = 1
		if (line ~ /(^|[ \/])libvm\.a/) {
			printf "%s links the VM manager library (libvm.a)\n", target
			bad++
		}
		if (line ~ /librunner_lib\.a/ || statement ~ /runner_lib\.dir\//) {
			printf "%s links the runner library (runner_lib)\n", target
			bad++
		}
	}
	target = ""
	next
}
END {
	if (links == 0) {
		print "check-link-layering: no link statement found" > "/dev/stderr"
		exit 2
	}
	split("gs_device_tests gs_vk_tests gs_gl_tests gs_sw_tests gs_hw_tests gs_all_devices_tests", wanted, " ")
	for (i in wanted) {
		if (!(wanted[i] in checked)) {
			printf "check-link-layering: no link statement for %s\n", wanted[i] > "/dev/stderr"
			bad++
		}
	}
	if (bad || include_faults) {
		printf "check-link-layering: %d fault(s) in %d link statements%s\n", bad, links,
			include_faults ? ", device-layer sources include what lies above the GS" : "" > "/dev/stderr"
		exit 1
	}
	printf "check-link-layering: %d link statements, no library twice, test programs layered, device layer includes nothing above the GS (directly or through headers)\n", links
}
' "$ninja_file"

# libcurl and libcubeb are opened at run time by their loaders (common/HTTP/CurlLibrary.h,
# common/Cubeb/CubebLibrary.h, on common/LazyLibrary.h), so no link line names either, and no source
# outside the HTTP downloader (common/HTTP/) includes curl's headers.
awk '
/^build [^:]+: [A-Z_]*LINKER__/ {
	target = $2
	sub(/:$/, "", target)
	next
}
/^  LINK_LIBRARIES = / && target != "" {
	if ($0 ~ /libcurl\.so|-lcurl([ \t]|$)/) {
		printf "%s links libcurl, which the HTTP downloader opens at run time\n", target > "/dev/stderr"
		bad++
	}
	if ($0 ~ /libcubeb\.so|-lcubeb([ \t]|$)/) {
		printf "%s links libcubeb, which its loader opens at run time\n", target > "/dev/stderr"
		bad++
	}
	target = ""
}
END {
	if (bad)
		exit 1
	printf "check-link-layering: no program links libcurl or libcubeb\n"
}
' "$ninja_file"
curl_includes=$(cd "$source_dir" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<curl/' \
	--include='*.h' --include='*.cpp' common core ccc chd runner tools | grep -v '^common/HTTP/' || true)
if [[ -n "$curl_includes" ]]; then
	echo "$curl_includes" | sed 's/^/curl included outside the HTTP downloader: /' >&2
	exit 1
fi

# SDL2 stays with the host input sources (which pump its events on the window's thread), but for the
# sound output's SDL audio stream, which opens only SDL's audio subsystem.
sdl_users=$(cd "$source_dir" && { grep -rlniE 'sdl2' --include=CMakeLists.txt core; \
	grep -rlnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]SDL' --include='*.h' --include='*.cpp' core; } \
	| grep -v '^core/InputSources/' \
	| grep -vxE 'core/SPU2/CMakeLists.txt|core/SPU2/SDLAudioStream.cpp' || true)
if [[ -n "$sdl_users" ]]; then
	echo "$sdl_users" | sed 's/^/a core file other than the host input sources uses SDL2: /' >&2
	exit 1
fi
