# Links a test program with the USB devices' host services of the tests (UsbHostServices.cpp): the
# camera's video source and the audio devices' creation are wrapped at the link (GNU ld --wrap), so a
# test installs its own through UsbTestSeams.h.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_usb_host_services target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/UsbHostServices.cpp _ZN10usb_eyetoy21CreateHostVideoDeviceEv
    _ZN7usb_mic17CreateAudioDeviceE14AudioDirectioniSt17basic_string_viewIcSt11char_traitsIcEEi)
endfunction()
