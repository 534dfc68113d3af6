# Links a test program with the USB devices' host services of the tests (UsbHostServices.cpp): the
# camera's video source is wrapped at the link (GNU ld --wrap), so a test installs its own through
# UsbTestSeams.h.
function(gsr_wrap_usb_host_services target)
  set(_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/UsbHostServices.cpp)
  target_sources(${target} PRIVATE ${_source})
  # Its extern "C" definitions stay out of the test files' batches.
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_options(${target} PRIVATE
    "LINKER:--wrap=_ZN10usb_eyetoy21CreateHostVideoDeviceEv")
endfunction()
