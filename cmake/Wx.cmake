# Imported targets for wxWidgets from wx-config: wx::base for the pure logic
# (wxString, wxURI, events, threads) and wx::gui for the window.
find_program(WX_CONFIG wx-config REQUIRED)

function(_wx_target name libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs}
                  OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs}
                  OUTPUT_VARIABLE ldflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
  set(includes "")
  set(defines "")
  set(options "")
  foreach(flag IN LISTS cflags)
    if(flag MATCHES "^-I(.*)")
      list(APPEND includes "${CMAKE_MATCH_1}")
    elseif(flag STREQUAL "-DwxUSE_GUI=0")
      # Not propagated: the window's libraries link the pure logic too, and
      # would otherwise see the GUI headers switched off. The pure libraries
      # still link only the base libraries, so GUI use there fails to link.
    elseif(flag MATCHES "^-D(.*)")
      list(APPEND defines "${CMAKE_MATCH_1}")
    else()
      list(APPEND options "${flag}")
    endif()
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${includes})
  target_compile_definitions(${name} INTERFACE ${defines})
  target_compile_options(${name} INTERFACE ${options})
  target_link_libraries(${name} INTERFACE ${ldflags})
endfunction()

_wx_target(wx::base base)
_wx_target(wx::gui "core,base")
