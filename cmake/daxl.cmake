# Helpers shared by the subsystem directories.
#
# daxl_subsystem(NAME [DEPS libs...])
#   Library daxl_NAME from every *.cpp of the directory (tests excluded).
#   Unit tests: every *_test.cpp goes into NAME_tests, each test case run
#   by ctest in its own IPC namespace (System V queues have fixed keys).
#   Namespace tests: every *_nstest.cpp goes into NAME_nstests, run as one
#   ctest entry inside the sandbox (tools/sandbox): eth0 joined to a LAN
#   namespace, own IPC namespace.
set(DAXL_SANDBOX ${CMAKE_SOURCE_DIR}/tools/sandbox)

function(daxl_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(ns)?test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/testing/")
  add_library(daxl_${name} STATIC ${srcs})
  target_include_directories(daxl_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(daxl_${name} PUBLIC ${A_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY DAXL_LIBS daxl_${name})
  set_property(GLOBAL APPEND PROPERTY DAXL_TEST_DIRS "${name}|${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# Called once at the end of the top-level list: daxl_all links every
# subsystem library as one group (the subsystems call each other both ways),
# then the test executables of every directory are made.
function(daxl_finish)
  get_property(libs GLOBAL PROPERTY DAXL_LIBS)
  add_library(daxl_all INTERFACE)
  # The board seam is linked whole: its device models register themselves
  # from static initialisers that nothing else refers to.
  list(REMOVE_ITEM libs daxl_board)
  target_link_libraries(daxl_all INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,daxl_board>"
                        "$<LINK_GROUP:RESCAN,${libs}>"
                        ZLIB::ZLIB OpenSSL::Crypto Threads::Threads rt)
  if(DAXL_TESTS)
    get_property(dirs GLOBAL PROPERTY DAXL_TEST_DIRS)
    foreach(entry ${dirs})
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 n)
      list(GET parts 1 d)
      daxl_tests(${n} ${d} daxl_${n})
    endforeach()
  endif()
endfunction()

function(daxl_tests name dir lib)
  file(GLOB tsrcs CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*/*_test.cpp)
  file(GLOB nssrcs CONFIGURE_DEPENDS ${dir}/*_nstest.cpp ${dir}/*/*_nstest.cpp)
  if(tsrcs)
    add_executable(${name}_tests ${tsrcs})
    target_link_libraries(${name}_tests PRIVATE daxl_all daxl_testing GTest::gtest GTest::gtest_main)
    set_target_properties(${name}_tests PROPERTIES CROSSCOMPILING_EMULATOR "unshare;--ipc")
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "unit;${name}" TIMEOUT 300)
  endif()
  if(nssrcs)
    add_executable(${name}_nstests ${nssrcs})
    target_link_libraries(${name}_nstests PRIVATE daxl_all daxl_testing GTest::gtest GTest::gtest_main)
    add_test(NAME ${name}_nstests COMMAND ${DAXL_SANDBOX} exec -- $<TARGET_FILE:${name}_nstests>)
    set_tests_properties(${name}_nstests PROPERTIES LABELS "sandbox;${name}" TIMEOUT 600)
  endif()
endfunction()

# daxl_e2e(NAME SCRIPT [EXE target]) : a Python end-to-end test run inside
# the sandbox against the gateway (target daxl unless EXE names another).
function(daxl_e2e name script)
  cmake_parse_arguments(A "" "EXE" "" ${ARGN})
  if(NOT A_EXE)
    set(A_EXE daxl)
  endif()
  add_test(NAME ${name}
           COMMAND ${DAXL_SANDBOX} exec -- python3 ${script}
                   --daxl $<TARGET_FILE:${A_EXE}> --source ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "e2e" TIMEOUT 900)
endfunction()
