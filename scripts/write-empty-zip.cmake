# Writes an empty zip archive (only the end-of-central-directory record, 22 bytes) to OUTPUT.
# Usage: cmake -DOUTPUT=<file> -P write-empty-zip.cmake
if(NOT OUTPUT)
  message(FATAL_ERROR "write-empty-zip.cmake: OUTPUT is not set")
endif()
get_filename_component(_folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${_folder})
file(REMOVE ${OUTPUT})
# An empty path adds no entry; the archive library then writes the closing record alone.
file(ARCHIVE_CREATE OUTPUT ${OUTPUT} PATHS "" FORMAT zip)
file(SIZE ${OUTPUT} _size)
file(READ ${OUTPUT} _head LIMIT 4 HEX)
if(NOT _size EQUAL 22 OR NOT _head STREQUAL "504b0506")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "write-empty-zip.cmake: ${OUTPUT} is not an empty zip archive (${_size} bytes)")
endif()
