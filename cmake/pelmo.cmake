# Subsystem folders in layer order; a folder joins the build once it has a CMakeLists.txt.
set(PELMO_FOLDERS platform foundation archive settings image color engine jobs update hotfolder
    cli gui/shell gui/queue gui/dialogs updater)

set(PELMO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)

add_library(pelmo_options INTERFACE)
target_compile_options(pelmo_options INTERFACE ${PELMO_WARNINGS})
target_compile_features(pelmo_options INTERFACE cxx_std_20)
# Test code (targets with PELMO_TEST_CODE set) compiles without UBSan; ASan stays on so that it
# links and checks what the tests hand to the libraries.
set(pelmo_is_test_code "$<BOOL:$<TARGET_PROPERTY:PELMO_TEST_CODE>>")
if(PELMO_SANITIZE)
  target_compile_options(pelmo_options INTERFACE -fsanitize=address -fno-omit-frame-pointer
                         "$<$<NOT:${pelmo_is_test_code}>:-fsanitize=undefined;-fno-sanitize-recover=undefined>")
  target_link_options(pelmo_options INTERFACE -fsanitize=address,undefined)
endif()
if(PELMO_TSAN)
  if(PELMO_SANITIZE)
    message(FATAL_ERROR "PELMO_TSAN and PELMO_SANITIZE cannot be combined")
  endif()
  target_compile_options(pelmo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(pelmo_options INTERFACE -fsanitize=thread)
endif()

# pelmo_test_code(<target>): test sources build fast rather than run fast: -O1 -g1 in optimised
# builds, -O0 in sanitizer builds (the libraries under test keep their flags).
function(pelmo_test_code target)
  set_target_properties(${target} PROPERTIES PELMO_TEST_CODE ON)
  if(PELMO_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  elseif(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O1 -g1)
  endif()
endfunction()

# pelmo_library(<folder> [DEPS ...]): the static library pelmo_<folder> from src/<folder>/*.cpp.
# Folder names may contain "/" (gui/shell); the target uses "_" instead.
function(pelmo_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp")
  add_library(pelmo_${name} STATIC ${sources})
  target_include_directories(pelmo_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(pelmo_${name} PUBLIC pelmo_options ${ARG_DEPS})
endfunction()

# pelmo_test(<folder> [EXCLUDE files...] [DEPS ...]): one test program test_<folder> from
# tests/<folder>/*.cpp, less the EXCLUDE files (built elsewhere, e.g. as an object library).
function(pelmo_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp")
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/tests/${folder}/${excluded}")
  endforeach()
  add_executable(test_${name} ${sources})
  pelmo_test_code(test_${name})
  # No precompiled headers: a unity batch parses the test framework's headers once anyway, and
  # building the header for each program cost more than it saved.
  target_link_libraries(test_${name} PRIVATE pelmo_test_support ${ARG_DEPS} GTest::gtest_main
                        GTest::gmock)
  pelmo_add_tests(test_${name})
endfunction()

# pelmo_add_tests(<target>): each test case of the program as a test of its own, or with
# PELMO_TEST_WHOLE_PROGRAMS the whole program as one test: under the sanitizers starting a process
# costs more than most test cases take. Window programs keep one test per case either way.
function(pelmo_add_tests target)
  set(environment "PELMO_TEST_TMP=${CMAKE_BINARY_DIR}/test_tmp")
  if(PELMO_TEST_WHOLE_PROGRAMS)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${environment}")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# pelmo_add_statx_refused_tests(<target> <gtest filter> <errno names...>): the program's cases that
# match the filter once more per errno, under refuse_statx, as sandboxes whose call filters
# predate statx run it. The tests are named statx_refused_<errno>.<target>.
function(pelmo_add_statx_refused_tests target filter)
  add_dependencies(${target} refuse_statx)
  foreach(refusal ${ARGN})
    set(name statx_refused_${refusal}.${target})
    add_test(NAME ${name} COMMAND refuse_statx ${refusal} $<TARGET_FILE:${target}>
             --gtest_brief=1 "--gtest_filter=${filter}"
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${name} PROPERTIES
                         ENVIRONMENT "PELMO_TEST_TMP=${CMAKE_BINARY_DIR}/test_tmp")
  endforeach()
endfunction()

# pelmo_bench(<name> [DEPS ...]): bench_<name> from bench/<name>.cpp.
function(pelmo_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} "${PROJECT_SOURCE_DIR}/bench/${name}.cpp")
  target_link_libraries(bench_${name} PRIVATE pelmo_options ${ARG_DEPS} benchmark::benchmark)
endfunction()

# pelmo_copy_pdfium(<target>): copies libpdfium.so beside the target's binary when it exists,
# since the program loads it only from its own folder.
function(pelmo_copy_pdfium target)
  if(EXISTS "${PELMO_PDFIUM_LIBRARY}")
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different "${PELMO_PDFIUM_LIBRARY}"
                               "$<TARGET_FILE_DIR:${target}>/libpdfium.so")
  endif()
endfunction()

# pelmo_copy_system_pdf(<target>): copies the poppler module and the PDF worker program, which
# runs both renderers, beside the target's binary, since the program finds them only in its own
# folder. A rebuilt module or worker relinks the target, so that the copy is never stale.
function(pelmo_copy_system_pdf target)
  foreach(part pelmo_system_pdf pelmo_pdf_worker)
    add_dependencies(${target} ${part})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${part}>")
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${part}>"
                               "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${part}>")
  endforeach()
endfunction()
