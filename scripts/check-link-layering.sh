#!/usr/bin/env bash
# Checks the link lines of a configured build tree (its build.ninja):
#  - no link line names the same library twice (the libraries are layered without cycles, so
#    nothing needs a second pass of the linker);
#  - the device-layer and back-end test programs link neither the VM manager's library nor the
#    runner's objects.
# And the sources of the device layer and the GPU back ends (Vulkan, OpenGL): none includes the
# configuration (core/Config.h), the VM hooks, the host's settings and callbacks or the program's
# folders, and none reads the environment. They see only the GS options (core/GS/GSOptions.h) and
# their device host (GSDeviceHost). Nor does any header they include, directly or through other
# headers: the include closure of every object of gs_device, gs_vk and gs_gl, as the compiler wrote
# it into the build's dependency records (ninja -t deps; $NINJA names the program, default ninja),
# holds none of those headers.
# Usage: check-link-layering.sh <build directory> [<source directory>]
set -euo pipefail

build_dir=${1:?usage: check-link-layering.sh <build directory> [<source directory>]}
source_dir=${2:-"$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"}
ninja_file="$build_dir/build.ninja"
if [[ ! -f "$ninja_file" ]]; then
	echo "check-link-layering: no build.ninja in $build_dir" >&2
	exit 2
fi

# An awk function for the checks below: the targets that the order-only list of a
# cmake_object_order_depends_target_ statement names (the libraries that target links), with the prefix
# taken off, into out[1..n]; it returns n.
order_deps_awk='
function order_deps(line, out,    list, parts, n, i, count, dep) {
	list = line
	sub(/^[^|]*\|\|[ \t]*/, "", list)
	if (list == line)
		list = ""
	n = split(list, parts, /[ \t]+/)
	count = 0
	for (i = 1; i <= n; i++) {
		dep = parts[i]
		if (dep !~ /^cmake_object_order_depends_target_/)
			continue
		sub(/^cmake_object_order_depends_target_/, "", dep)
		out[++count] = dep
	}
	return count
}
'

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
	faults=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]core/(Config|VMHooks|Host|HostHooks|EmuFolders)\.h[">]|\bgetenv[[:space:]]*\(' \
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

# The device layer and the GPU back ends stay below the renderers: gs_device, gs_vk and gs_gl link
# (directly or through the libraries they link) only the foundation (common, core), the GS core (gs),
# the ImGui layer (imgui: the devices draw its draw data and keep its font texture; it links only core
# and common) and, for a back end, the device layer. The libraries a target links are read from the
# order-only list of its "cmake_object_order_depends_target_<name>" statement, which holds all of them.
awk "$order_deps_awk"'
/^build cmake_object_order_depends_target_[A-Za-z0-9_]+: phony/ {
	name = $2
	sub(/^cmake_object_order_depends_target_/, "", name)
	sub(/:$/, "", name)
	if (name != "gs_device" && name != "gs_vk" && name != "gs_gl")
		next
	found[name] = 1
	n = order_deps($0, items)
	for (i = 1; i <= n; i++) {
		dep = items[i]
		if (dep == "common" || dep == "core" || dep == "gs" || dep == "imgui")
			continue
		if (dep == "gs_device" && name != "gs_device")
			continue
		printf "%s links %s, which lies above the GS core\n", name, dep
		bad++
	}
}
END {
	if (!("gs_device" in found)) {
		print "check-link-layering: no dependency statement for gs_device" > "/dev/stderr"
		exit 2
	}
	if (bad) {
		printf "check-link-layering: %d library link(s) above the GS core in the device layer or a back end\n", bad > "/dev/stderr"
		exit 1
	}
	printf "check-link-layering: the device layer and the back ends link nothing above the GS core\n"
}
' "$ninja_file"

# The expansion bay (dev9) sits on the IOP: it links only common, core and iop (and, through iop, the
# symbol-table library); the EE and the VM manager reach it from above.
awk "$order_deps_awk"'
/^build cmake_object_order_depends_target_dev9: phony/ {
	found = 1
	n = order_deps($0, items)
	for (i = 1; i <= n; i++) {
		dep = items[i]
		if (dep != "common" && dep != "core" && dep != "iop" && dep != "ccc" && dep != "gsr_options") {
			printf "dev9 links %s, which lies above it\n", dep > "/dev/stderr"
			bad++
		}
	}
}
END {
	if (!found) {
		print "check-link-layering: no dependency statement for dev9" > "/dev/stderr"
		exit 2
	}
	if (bad)
		exit 1
	printf "check-link-layering: the expansion bay links only common, core and iop\n"
}
' "$ninja_file"

# The full-screen menus (fullscreenui) lie above the VM manager: only the runner, the test programs
# (with the tests' window host fsui_window_host) and the benchmarks link them, and no source below them includes their headers; the layers below
# reach them through the hooks of core/ImGui/FullscreenUI.h.
awk '
/^build cmake_object_order_depends_target_[A-Za-z0-9_]+: phony/ {
	name = $2
	sub(/^cmake_object_order_depends_target_/, "", name)
	sub(/:$/, "", name)
	if (name == "fullscreenui") {
		found = 1
		next
	}
	if (name == "runner_lib" || name == "gsrunner" || name == "fsui_window_host" || name ~ /_tests$/ || name ~ /^bench_/)
		next
	if ($0 ~ /\|\|.*cmake_object_order_depends_target_fullscreenui([ \t]|$)/) {
		printf "%s links the full-screen menus (fullscreenui), which lie above it\n", name > "/dev/stderr"
		bad++
	}
}
END {
	if (!found) {
		print "check-link-layering: no dependency statement for fullscreenui" > "/dev/stderr"
		exit 2
	}
	if (bad)
		exit 1
	printf "check-link-layering: only the runner, the tests and the benchmarks link the full-screen menus\n"
}
' "$ninja_file"
menu_includes=$(cd "$source_dir" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/FullscreenUI/' \
	--include='*.h' --include='*.cpp' common core ccc tools | grep -v '^core/FullscreenUI/' || true)
if [[ -n "$menu_includes" ]]; then
	echo "$menu_includes" | sed 's/^/full-screen menus included below them: /' >&2
	exit 1
fi

# The HTTP downloader (http) sits on the foundation alone, and it is the only library that uses
# libcurl: no source outside common/HTTP/ includes curl's headers. libcurl and libcubeb are opened at
# run time by their loaders (common/HTTP/CurlLibrary.h, common/Cubeb/CubebLibrary.h, on
# common/LazyLibrary.h), so no link line names either.
awk "$order_deps_awk"'
/^build cmake_object_order_depends_target_http: phony/ {
	found = 1
	n = order_deps($0, items)
	for (i = 1; i <= n; i++) {
		dep = items[i]
		if (dep != "common" && dep != "gsr_options") {
			printf "http links %s, which lies above it\n", dep > "/dev/stderr"
			bad++
		}
	}
	next
}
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
	if (!found) {
		print "check-link-layering: no dependency statement for http" > "/dev/stderr"
		exit 2
	}
	if (bad)
		exit 1
	printf "check-link-layering: the HTTP downloader links only common, and no program links libcurl or libcubeb\n"
}
' "$ninja_file"
curl_includes=$(cd "$source_dir" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<curl/' \
	--include='*.h' --include='*.cpp' common core ccc chd runner tools | grep -v '^common/HTTP/' || true)
if [[ -n "$curl_includes" ]]; then
	echo "$curl_includes" | sed 's/^/curl included outside the HTTP downloader: /' >&2
	exit 1
fi

# The achievements client (achievements_client) stands on the foundation and the HTTP downloader
# alone: it knows nothing of the console, and the achievements module above it brings the machine.
awk "$order_deps_awk"'
/^build cmake_object_order_depends_target_achievements_client: phony/ {
	found = 1
	n = order_deps($0, items)
	for (i = 1; i <= n; i++) {
		dep = items[i]
		if (dep != "common" && dep != "http" && dep != "gsr_options") {
			printf "achievements_client links %s, which lies above it\n", dep > "/dev/stderr"
			bad++
		}
	}
}
END {
	if (!found) {
		print "check-link-layering: no dependency statement for achievements_client" > "/dev/stderr"
		exit 2
	}
	if (bad)
		exit 1
	printf "check-link-layering: the achievements client links only common and http\n"
}
' "$ninja_file"

# The recompilers (x86) lie above the EE core (ee): the EE reaches its recompiler only through the
# active provider's table, so ee never links x86.
awk '
/^build cmake_object_order_depends_target_ee: phony/ {
	found = 1
	if ($0 ~ /cmake_object_order_depends_target_x86([ \t]|$)/) {
		print "ee links x86, which lies above it" > "/dev/stderr"
		exit 1
	}
}
END {
	if (!found) {
		print "check-link-layering: no dependency statement for ee" > "/dev/stderr"
		exit 2
	}
	printf "check-link-layering: the EE core does not link the recompilers\n"
}
' "$ninja_file"

# The symbol-table library (ccc) stands on its own: it links no library of ours (its order-only list
# names no target) and its sources include nothing of ours outside ccc/.
awk '
/^build cmake_object_order_depends_target_ccc: phony/ {
	found = 1
	if ($0 ~ /\|\|.*cmake_object_order_depends_target_/) {
		print "ccc links a library of ours" > "/dev/stderr"
		exit 1
	}
}
END {
	if (!found) {
		print "check-link-layering: no dependency statement for ccc" > "/dev/stderr"
		exit 2
	}
	printf "check-link-layering: the symbol-table library links nothing of ours\n"
}
' "$ninja_file"
ccc_includes=$(cd "$source_dir" && grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(common|core|runner|tools)/' ccc/*.h ccc/*.cpp || true)
if [[ -n "$ccc_includes" ]]; then
	echo "$ccc_includes" | sed 's/^/symbol-table library includes one of ours: /' >&2
	exit 1
fi

# The CHD module (chd) stands on its own too: it links no library of ours and its sources include
# nothing of ours outside chd/.
awk '
/^build cmake_object_order_depends_target_chd: phony/ {
	found = 1
	if ($0 ~ /\|\|.*cmake_object_order_depends_target_/) {
		print "chd links a library of ours" > "/dev/stderr"
		exit 1
	}
}
END {
	if (!found) {
		print "check-link-layering: no dependency statement for chd" > "/dev/stderr"
		exit 2
	}
	printf "check-link-layering: the CHD module links nothing of ours\n"
}
' "$ninja_file"
chd_includes=$(cd "$source_dir" && grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(common|core|runner|tools|ccc)/' chd/*.h chd/*.cpp || true)
if [[ -n "$chd_includes" ]]; then
	echo "$chd_includes" | sed 's/^/CHD module includes one of ours: /' >&2
	exit 1
fi

# The host input sources (inputsources) sit on the input manager: they link only input and what lies
# below it (core, common, imgui, sio, usb, iop and, through iop, ccc, and through usb cubeb's
# loader); the VM manager installs their factories from above. They are the one core library that
# uses SDL2: no other CMake list under core/ finds it, and no other core source includes its headers.
awk "$order_deps_awk"'
/^build cmake_object_order_depends_target_inputsources: phony/ {
	found = 1
	n = order_deps($0, items)
	for (i = 1; i <= n; i++) {
		dep = items[i]
		if (dep != "input" && dep != "common" && dep != "core" && dep != "imgui" && dep != "sio" && dep != "usb" \
			&& dep != "iop" && dep != "ccc" && dep != "cubeb_loader" && dep != "gsr_options") {
			printf "inputsources links %s, which lies above it\n", dep > "/dev/stderr"
			bad++
		}
	}
}
END {
	if (!found) {
		print "check-link-layering: no dependency statement for inputsources" > "/dev/stderr"
		exit 2
	}
	if (bad)
		exit 1
	printf "check-link-layering: the host input sources link only the input manager and what lies below it\n"
}
' "$ninja_file"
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
