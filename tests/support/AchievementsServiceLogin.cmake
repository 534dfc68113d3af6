# Links a test program with the achievements login of the tests (AchievementsServiceLogin.h): the
# module's exchange with the service is wrapped at the link (GNU ld --wrap), so Achievements::Login
# reaches AchievementsServiceLogin.cpp first.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_achievements_login target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/AchievementsServiceLogin.cpp
    _ZN12Achievements16LoginWithServiceEPKcS1_P5Error)
endfunction()
