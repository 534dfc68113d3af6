#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with.
# Idempotent: when every package is already present nothing is fetched.
set -euo pipefail

PACKAGES=(
  # toolchain (lld: the faster linker the build picks when present)
  g++ cmake ninja-build ccache pkg-config make git lld
  # tests and benchmarks (binutils: the emitter's tests compare with the system assembler)
  libgtest-dev libgmock-dev libbenchmark-dev binutils
  # the vector-unit tests check their micro-instruction encoder against the assembler's COP2 forms
  binutils-mipsel-linux-gnu
  # the symbol-table tests build small programs for the console's processor and compare with readelf
  gcc-mipsel-linux-gnu
  # the .mdebug importer's tests compare with what the debugger reads from the same programs
  gdb-multiarch
  # the EE interpreter's tests run the same 64-bit programs under the user-mode emulator to compare
  qemu-user binutils-mips64el-linux-gnuabi64
  # software renderer code generators: the x86-64 assembler (header only)
  libxbyak-dev
  # foundation library
  libfmt-dev libsimpleini-dev libfast-float-dev libcpuinfo-dev
  # game database (YAML), the patches archive and save states; zip writes the archives of the patch tests,
  # unzip checks the save-state archives
  libyaml-cpp-dev libzip-dev zip unzip
  # runner window and tests under a virtual X server
  libsdl2-dev libx11-dev xvfb xauth
  # the live-mode tests type keys and close windows under the virtual X server
  xdotool
  # symbol tables: the demangler of the newer C++ mangling (static library)
  libiberty-dev
  # on-screen display: Dear ImGui (static library and headers)
  libimgui-dev
  # UI font staged beside the program
  fonts-roboto-unhinted
  # resource fonts made at build time: the fixed-width face, the icon font and the prompt font
  fonts-dejavu-core fonts-font-awesome python3-fontforge
  # the full-screen UI's SVG icons are compared with another rasteriser's rendering in the tests
  librsvg2-bin
  # dump containers and images
  liblzma-dev libzstd-dev libpng-dev xz-utils zstd
  # texture cache: content hashes of textures
  libxxhash-dev
  # CHD images: FLAC hunks; chdman makes and extracts the CHD files of the tests
  libflac-dev mame-tools
  # disc tests: ISO 9660 images and their file listings (genisoimage, isoinfo)
  genisoimage
  # disc images: CSO (zlib), ZSO (LZ4) and gzip readers; the tests compress with pigz and Python's lz4
  zlib1g-dev liblz4-dev pigz python3-lz4
  # screenshot and image formats besides PNG
  libjpeg62-turbo-dev libwebp-dev
  # video capture: FFmpeg headers (the libraries are loaded at run time) and ffmpeg/ffprobe for tests
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  # Vulkan back end: headers (the library is loaded at run time) and the software driver for tests
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers
  # OpenGL back end: EGL and GL headers, the EGL library, and the software GL driver for tests
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  # shader compiler, linked statically (compiler, front end and optimiser archives)
  libshaderc-dev glslang-dev spirv-tools
  # shader validation in CI (scripts/validate-shaders.sh)
  glslang-tools
  # the hard-disk tests check the drive's identify data with hdparm
  hdparm
  # the packet-capture back end: libpcap's headers (the library is loaded at run time); its tests and
  # the TAP tests make their interfaces and namespaces with ip
  libpcap-dev libpcap0.8 iproute2
  # the network tests: a DHCP client and dig against the internal servers, tshark checks built frames
  udhcpc bind9-dnsutils tshark
  # the socket adapter's tests: ping and nc talk through the adapter
  iputils-ping netcat-openbsd
  # sound: time stretching of the host audio stream (ffmpeg, above, decodes the ADPCM tests' VAG files)
  libsoundtouch-dev
  # sound: host audio through cubeb (the sound output, whose tests play through ALSA's file and null
  # devices, and the USB microphones and headset) and the surround expansion's double-precision
  # transforms; the USB audio tests run a private PulseAudio server with a null sink and source
  libcubeb-dev libfftw3-dev pulseaudio
  # the USB camera captures through libv4l2 (any camera format to RGB24); its tests decode JPEG
  # frames with djpeg
  libv4l-dev libjpeg-turbo-progs
  # the HTTP downloader (libcurl); its tests serve HTTP and HTTPS from python3 with a certificate openssl makes
  libcurl4-openssl-dev python3 openssl
  # the achievements client: the service's request builders, response parsers and condition runtime
  # (static library)
  librcheevos-dev
  # the USB mass-storage tests make FAT images with mkfs.fat, copy files in and list them with mtools
  # and check written images with fsck.fat
  dosfstools mtools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
