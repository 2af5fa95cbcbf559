# The settings sheet, the update check, the sign-up form, the About page,
# the QuickStart prompt, F1 help and the web radio: a library of their own,
# hooked into the program by Extras.cpp.
option(TONQUIL_WEB_RADIO "Build the web-radio window (needs Qt WebEngine)" ON)
find_package(Qt6 REQUIRED COMPONENTS Widgets Network Multimedia)
if(TONQUIL_WEB_RADIO)
  find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets WebChannel Quick OpenGL)
endif()

# The program's own version as four numbers, for the update check.
set(_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
set(PARVANE_VERSION4)
foreach(_i RANGE 0 3)
  list(LENGTH _parts _n)
  set(_p 0)
  if(_i LESS _n)
    list(GET _parts ${_i} _p)
  endif()
  if(_p STREQUAL "")
    set(_p 0)
  endif()
  list(APPEND PARVANE_VERSION4 ${_p})
endforeach()
list(JOIN PARVANE_VERSION4 "." PARVANE_VERSION4)

set(_extras_sources
  KSite.cpp KNet.cpp KUpdateChecker.cpp CUpdateDlg.cpp KRegistrationDlg.cpp CSettingsSheet.cpp CGuideDlg.cpp KRadioPlayer.cpp)
set(_extras_deps Qt6::Widgets Qt6::Network Qt6::Multimedia desktop_controls qxservicelib platform_com foundation_time tonquil_log)
if(TONQUIL_WEB_RADIO)
  list(APPEND _extras_deps Qt6::WebEngineWidgets Qt6::WebChannel Qt6::Quick)
  list(APPEND _extras_sources CRadioDlg.cpp WebEngineSetup.cpp)
endif()

tonquil_module(parvane_extras SOURCES ${_extras_sources} PUBLIC_DEPS ${_extras_deps})
set_target_properties(parvane_extras PROPERTIES AUTOMOC ON)
target_compile_definitions(parvane_extras PRIVATE PARVANE_VERSION="${PARVANE_VERSION4}")
if(TONQUIL_WEB_RADIO)
  target_compile_definitions(parvane_extras PUBLIC PARVANE_WEB_RADIO)
endif()

list(APPEND PARVANE_EXTRA_LIBS parvane_extras)

# The manual lies beside the program, where F1 looks for it.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/help/qxmanual.html ${CMAKE_CURRENT_BINARY_DIR}/qxmanual.html COPYONLY)

if(TONQUIL_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  # QtTest suites of the extra windows; LABELS are added per suite.
  function(parvane_extras_test name)
    cmake_parse_arguments(T "" "" "LABELS;DEPS" ${ARGN})
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}.cpp)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE parvane_extras Qt6::Test ${T_DEPS})
    tonquil_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    set(_env "QT_QPA_PLATFORM=offscreen;TONQUIL_SOUND=virtual;TONQUIL_SITE=")
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "${_env}")
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endfunction()
  parvane_extras_test(ExtrasNetTest)
endif()

# Compiled into the program's library: it reaches the main window.
list(APPEND PARVANE_EXTRA_SOURCES Extras.cpp)
if(TONQUIL_TESTS)
  parvane_extras_test(ExtrasSettingsTest DEPS parvane_test_support ipc_test_support)
  parvane_extras_test(ExtrasHelpTest DEPS parvane_test_support)
  if(TONQUIL_WEB_RADIO)
    # A web view as root needs the sandbox off: here, in the tests, only.
    parvane_extras_test(ExtrasRadioTest LABELS webengine pulse DEPS foundation parvane_test_support)
    set_property(TEST ExtrasRadioTest APPEND PROPERTY ENVIRONMENT
      "QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")
    # Every case starts a web page; a loaded machine makes them slow.
    set_tests_properties(ExtrasRadioTest PROPERTIES RESOURCE_LOCK tonquil_sound_server TIMEOUT 400)
    if(TONQUIL_SANITIZE)
      # The web engine's own code deletes through a base of another size and
      # keeps allocations to the end; our code is checked as everywhere else.
      set_property(TEST ExtrasRadioTest APPEND PROPERTY ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:new_delete_type_mismatch=0"
        "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/webengine.lsan.supp")
    endif()
    # The settings sheet and the radio of the program against the real daemon.
    if(TARGET QXService AND TARGET tonquil-audio-driver)
      # The program itself with its radio open where the web engine cannot run
      # as by default (as root, without GL, without its helper program).
      add_test(NAME parvane_radio_start
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/parvane_radio_start.sh $<TARGET_FILE:QXService>
                       $<TARGET_FILE:tonquil-audio-driver> $<TARGET_FILE:Parvane>)
      set_tests_properties(parvane_radio_start PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                           LABELS "dbus;e2e;webengine;xvfb" ENVIRONMENT "TONQUIL_SITE=")
      add_executable(ExtrasEndToEndTest ${CMAKE_CURRENT_SOURCE_DIR}/tests/ExtrasEndToEndTest.cpp)
      set_target_properties(ExtrasEndToEndTest PROPERTIES AUTOMOC ON)
      target_link_libraries(ExtrasEndToEndTest PRIVATE parvane_test_support)
      tonquil_warnings(ExtrasEndToEndTest)
      add_test(NAME parvane_extras_end_to_end
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/parvane_e2e.sh $<TARGET_FILE:QXService>
                       $<TARGET_FILE:tonquil-audio-driver> $<TARGET_FILE:ExtrasEndToEndTest>)
      set_tests_properties(parvane_extras_end_to_end PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77
                           LABELS "dbus;e2e;webengine" RESOURCE_LOCK tonquil_display
                           ENVIRONMENT "TONQUIL_SITE=;QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")
      if(TONQUIL_SANITIZE)
        # On the X server the web view loads GL drivers whose kept allocations
        # have no frames to suppress them by (a slow unwind takes minutes);
        # leaks of our code are checked by ExtrasRadioTest, offscreen.
        set_property(TEST parvane_extras_end_to_end APPEND PROPERTY ENVIRONMENT
          "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:new_delete_type_mismatch=0")
        # The web view on X draws through GL: with the GL integration switched
        # off (as the sanitizer run does for the other tests) Qt 6.4 crashes in
        # its first flush. Leaks are not checked here, so GL can stay on.
        set_property(TEST parvane_extras_end_to_end APPEND PROPERTY ENVIRONMENT_MODIFICATION
          "QT_XCB_GL_INTEGRATION=unset:")
      endif()
    endif()
  endif()
endif()
