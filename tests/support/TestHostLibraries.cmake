# The host callbacks' libraries of the test programs, also used by the benchmarks that run the
# tests' machines (a tree may build the benchmarks without the tests).
include_guard(GLOBAL)
add_library(test_host OBJECT ${CMAKE_CURRENT_LIST_DIR}/TestHost.cpp)
target_link_libraries(test_host PUBLIC gsr_options core)
add_library(test_host_resources OBJECT ${CMAKE_CURRENT_LIST_DIR}/TestHostResources.cpp)
target_link_libraries(test_host_resources PUBLIC gsr_options core GTest::gtest)
# (its programs link the device layer themselves: naming it here would put it twice on their link line)
# Its test host is the one the tests hand to the devices they make (support/TestDeviceHost.h).
add_library(test_host_device OBJECT ${CMAKE_CURRENT_LIST_DIR}/TestHostDevice.cpp)
target_link_libraries(test_host_device PUBLIC gsr_options core)
# The manual tick clock (support/ManualClock.h), which a test installs as the program's clock (the
# program links common, where the clock is installed, through the library it tests).
add_library(test_manual_clock OBJECT ${CMAKE_CURRENT_LIST_DIR}/ManualClock.cpp)
target_link_libraries(test_manual_clock PUBLIC gsr_options)
