# Helpers shared by the subsystem directories.
#
# daxl_subsystem(NAME [ALSO dir...] [DEPS target...] [TEST_DEPS target...])
#   Library daxl_NAME from every *.cpp of the directory and its
#   subdirectories, and of the ALSO directories (relative to the source root:
#   folders whose code is part of this library; their own CMakeLists.txt holds
#   only their tests); tests, testing/ dirs and main.cpp are left out. DEPS
#   are the libraries whose headers it includes and whose functions it calls,
#   by target name: daxl_base (header-only helpers), daxl_seam (the board
#   seam), daxl_platform, daxl_sigproto, daxl_dsp, ..., OpenSSL::Crypto.
#   Declare what the code uses and nothing more; a lower layer never names a
#   higher one (pass values in at start or through a registered hook
#   instead). tools/check-layers holds the includes to the declarations and
#   fails on a cycle.
#   NAME_linkcheck links the whole library into a program, so an undeclared
#   dependency fails the build.
#   Unit tests: every *_test.cpp goes into NAME_tests, linked to daxl_NAME
#   (and so to what it declares) and to TEST_DEPS, what only the tests use, each test case run by ctest in its
#   own IPC namespace (System V queues have fixed keys).
#   Namespace tests: every *_nstest.cpp goes into NAME_nstests, run as one
#   ctest entry inside the sandbox (tools/sandbox): eth0 joined to a LAN
#   namespace, own IPC namespace.
set(DAXL_SANDBOX ${CMAKE_SOURCE_DIR}/tools/sandbox)

function(daxl_subsystem name)
  cmake_parse_arguments(A "" "" "ALSO;DEPS;TEST_DEPS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(d ${A_ALSO})
    list(APPEND dirs ${CMAKE_SOURCE_DIR}/${d})
  endforeach()
  set(srcs)
  foreach(d ${dirs})
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  daxl_own_files(srcs ${dirs})
  list(FILTER srcs EXCLUDE REGEX "_(ns)?test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/testing/")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(daxl_${name} STATIC ${srcs})
  target_include_directories(daxl_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(daxl_${name} PUBLIC ${A_DEPS} Threads::Threads)
  # Every file of the library must link with its declared dependencies
  # alone: a program holding the whole library proves it.
  add_executable(${name}_linkcheck ${CMAKE_SOURCE_DIR}/cmake/linkcheck.cpp)
  target_link_libraries(${name}_linkcheck PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,daxl_${name}>")
  daxl_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR} daxl_${name} ${A_TEST_DEPS})
endfunction()

# daxl_own_files(LIST DIR...): leaves out of LIST the files of
# subdirectories of the DIRs that are libraries of their own (a
# CMakeLists.txt of their own).
function(daxl_own_files var)
  set(out)
  foreach(f ${${var}})
    get_filename_component(d ${f} DIRECTORY)
    if(d IN_LIST ARGN OR NOT EXISTS ${d}/CMakeLists.txt)
      list(APPEND out ${f})
    endif()
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# daxl_tests(NAME DIR LIB...): the unit and namespace tests of DIR, linked
# to the libraries named.
function(daxl_tests name dir)
  set(lib ${ARGN})
  if(NOT DAXL_TESTS)
    return()
  endif()
  file(GLOB tsrcs CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*/*_test.cpp)
  file(GLOB nssrcs CONFIGURE_DEPENDS ${dir}/*_nstest.cpp ${dir}/*/*_nstest.cpp)
  daxl_own_files(tsrcs ${dir})
  daxl_own_files(nssrcs ${dir})
  if(tsrcs)
    # Console texts printed before a console exists reach standard output
    # in test programs (console/testing/unopened_stdout.cpp).
    add_executable(${name}_tests ${tsrcs} ${CMAKE_SOURCE_DIR}/console/testing/unopened_stdout.cpp)
    target_link_libraries(${name}_tests PRIVATE ${lib} daxl_testing GTest::gtest GTest::gtest_main)
    set_target_properties(${name}_tests PROPERTIES CROSSCOMPILING_EMULATOR "unshare;--ipc")
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "unit;${name}" TIMEOUT 300)
  endif()
  if(nssrcs)
    add_executable(${name}_nstests ${nssrcs} ${CMAKE_SOURCE_DIR}/console/testing/unopened_stdout.cpp)
    target_link_libraries(${name}_nstests PRIVATE ${lib} daxl_testing GTest::gtest GTest::gtest_main)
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
