# Links a test program with the haptic devices of the tests (SDLHaptics.h): SDL's haptic calls are
# wrapped at the link (GNU ld --wrap), so the program's calls to them from its own objects go
# through SDLHaptics.cpp.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_sdl_haptics target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SDLHaptics.cpp
    SDL_HapticOpenFromJoystick SDL_HapticQuery SDL_HapticNewEffect SDL_HapticUpdateEffect SDL_HapticRunEffect
    SDL_HapticStopEffect SDL_HapticDestroyEffect SDL_HapticSetAutocenter SDL_HapticClose)
endfunction()
