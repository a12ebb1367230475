# One helper per kind of target: warnings, output names, labels and the test
# wrapper are set here, so a new library or program is a few lines.
include_guard(GLOBAL)
include(GoogleTest)

set(KV_WARNINGS -Wall -Wextra)
if(KV_SANITIZE)
  add_compile_options(-fsanitize=${KV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${KV_SANITIZE})
endif()
# Fuzz builds: every library carries libFuzzer's coverage instrumentation.
if(KV_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Adds every child folder that carries a CMakeLists.txt, in name order, so
# folders are added without touching their parent.
function(kv_add_all_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Installation: every program and shared library of the product goes into
# the one runtime folder (the prefix itself), where installed programs find
# their libraries ($ORIGIN) and the SDK core finds its plug-ins and its
# TrackerConfig.yml. The parts an SDK application needs form the component
# Sdk; everything else is Runtime. Test and benchmark programs are not
# installed.
set(CMAKE_INSTALL_RPATH "\$ORIGIN")
set(KV_SDK_COMPONENT_TARGETS Kivora KvTrackerPluginVexal KvDeviceModelVexal KvSystemClient KvPlatformMarkerKit
    KvRuntimeRegistration KvPlatformEnvironment)
function(_kv_install target)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/(tests|bench)(/|$)")
    return()
  endif()
  if(target IN_LIST KV_SDK_COMPONENT_TARGETS)
    set(component Sdk)
  else()
    set(component Runtime)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION . COMPONENT ${component}
                            LIBRARY DESTINATION . COMPONENT ${component})
endfunction()

# Output name for a deliverable: Debug builds carry the "_D" name.
function(_kv_output_name target release_name debug_name)
  if(release_name)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${release_name})
  endif()
  if(debug_name)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME_DEBUG ${debug_name})
  endif()
endfunction()

function(_kv_common target)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS;PUBLIC_LIBS;INCLUDES" ${ARGN})
  if(K_SOURCES)
    target_sources(${target} PRIVATE ${K_SOURCES})
  endif()
  target_compile_options(${target} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${target} PRIVATE ${K_LIBS} PUBLIC ${K_PUBLIC_LIBS})
  if(K_INCLUDES)
    target_include_directories(${target} PRIVATE ${K_INCLUDES})
  endif()
endfunction()

# kv_library(name [SHARED] SOURCES ... LIBS ... PUBLIC_LIBS ...)
# A linked library. Headers are included by their path below src/ or tools/.
function(kv_library name)
  cmake_parse_arguments(K "SHARED" "OUTPUT_NAME;DEBUG_OUTPUT_NAME" "" ${ARGN})
  if(K_SHARED)
    add_library(${name} SHARED)
  else()
    add_library(${name} STATIC)
  endif()
  _kv_common(${name} ${K_UNPARSED_ARGUMENTS})
  _kv_output_name(${name} "${K_OUTPUT_NAME}" "${K_DEBUG_OUTPUT_NAME}")
  if(K_SHARED)
    _kv_install(${name})
  endif()
  if(COMMAND kv_add_version_record)
    kv_add_version_record(${name})
  endif()
endfunction()

# kv_module(name OUTPUT_NAME file [DEBUG_OUTPUT_NAME file_D] SOURCES ...)
# A shared object loaded by name at run time: "<name>.so", no "lib" prefix.
function(kv_module name)
  cmake_parse_arguments(K "" "OUTPUT_NAME;DEBUG_OUTPUT_NAME" "" ${ARGN})
  add_library(${name} MODULE)
  _kv_common(${name} ${K_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" CXX_VISIBILITY_PRESET hidden)
  if(NOT K_OUTPUT_NAME)
    set(K_OUTPUT_NAME ${name})
  endif()
  _kv_output_name(${name} "${K_OUTPUT_NAME}" "${K_DEBUG_OUTPUT_NAME}")
  _kv_install(${name})
  if(COMMAND kv_add_version_record)
    kv_add_version_record(${name})
  endif()
endfunction()

# kv_program(name [OUTPUT_NAME file] [DEBUG_OUTPUT_NAME file_D] SOURCES ... LIBS ...)
function(kv_program name)
  cmake_parse_arguments(K "" "OUTPUT_NAME;DEBUG_OUTPUT_NAME" "" ${ARGN})
  add_executable(${name})
  _kv_common(${name} ${K_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  _kv_output_name(${name} "${K_OUTPUT_NAME}" "${K_DEBUG_OUTPUT_NAME}")
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  _kv_install(${name})
  if(COMMAND kv_add_version_record)
    kv_add_version_record(${name})
  endif()
endfunction()

# kv_test(name LABEL folder [INTEGRATION] [GUI] [WX] [SERIAL] [OWN_MAIN] [TIMEOUT s] [XVFB_SCREEN WxH]
#         SOURCES ... LIBS ...)
# OWN_MAIN: the test defines main() itself (for example to act as a child process).
# WX: a wx window test; it runs under Xvfb with the window test kit
# (tests/support/GuiTestKit.h) and the kit's main().
# XVFB_SCREEN: the Xvfb screen the test gets instead of 1280x1024.
# A GoogleTest program; every case runs as its own CTest test through
# scripts/netns-run.sh (private network namespace with loopback only, and a
# private HOME, temporary folder, registry and log folder).
function(kv_test name)
  cmake_parse_arguments(K "INTEGRATION;GUI;WX;SERIAL;OWN_MAIN" "LABEL;TIMEOUT;XVFB_SCREEN" "" ${ARGN})
  if(K_WX OR K_XVFB_SCREEN)
    set(K_GUI TRUE)
  endif()
  add_executable(${name})
  _kv_common(${name} ${K_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock kv_test_support)
  if(K_WX)
    target_link_libraries(${name} PRIVATE kv_gui_test_support)
  elseif(NOT K_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set(wrapper ${CMAKE_SOURCE_DIR}/scripts/netns-run.sh)
  if(K_XVFB_SCREEN)
    set(wrapper ${wrapper} --xvfb-screen ${K_XVFB_SCREEN})
  elseif(K_GUI)
    set(wrapper ${wrapper} --xvfb)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${wrapper}")
  set(labels ${K_LABEL})
  if(K_INTEGRATION)
    list(APPEND labels integration)
  endif()
  if(K_GUI)
    list(APPEND labels gui)
  endif()
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 120)
  endif()
  # Only single values go through the discovered tests' property list,
  # which is a flat list of names and values.
  set(props TIMEOUT ${K_TIMEOUT})
  if(K_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(K_GUI)
    # The toolkit's own one-time allocations are not ours to report.
    list(APPEND props ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan-gui.supp:print_suppressions=0")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
  # The labels are a list: a script read after the discovered tests sets them.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_script}
       "foreach(test IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# kv_add_version_record(target)
# Compiles the version record into a shared library, module or program: the
# fixed file-version fields (the project's version, major.minor.build.revision)
# and the string table, in the section ".kivora_version", which
# Platform/Version reads back from the file. A target may set the property
# KV_FILE_DESCRIPTION (default: its name). Static libraries carry none: the
# program or library that links them carries its own.
set(KV_COMPANY_NAME "Kivora")
set(KV_PRODUCT_NAME "Kivora Tracking")
set(KV_LEGAL_COPYRIGHT "Copyright (C) Kivora")
function(kv_add_version_record target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type 1)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(file_type 2)
  else()
    return()
  endif()
  set(major ${PROJECT_VERSION_MAJOR})
  set(minor ${PROJECT_VERSION_MINOR})
  set(build ${PROJECT_VERSION_PATCH})
  set(revision ${PROJECT_VERSION_TWEAK})
  foreach(part major minor build revision)
    if("${${part}}" STREQUAL "")
      set(${part} 0)
    endif()
  endforeach()
  set(version "${major}.${minor}.${build}.${revision}")
  math(EXPR ms "(${major} << 16) | ${minor}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR ls "(${build} << 16) | ${revision}" OUTPUT_FORMAT HEXADECIMAL)
  set(description "$<IF:$<BOOL:$<TARGET_PROPERTY:${target},KV_FILE_DESCRIPTION>>,$<TARGET_PROPERTY:${target},KV_FILE_DESCRIPTION>,${target}>")
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.c)
  file(GENERATE OUTPUT ${src} CONTENT
"/* Version record of ${target}, generated by kv_add_version_record. */
#include <stdint.h>

#define KV_VERSION_TABLE \\
    \"CompanyName\" \"\\0\" \"${KV_COMPANY_NAME}\" \"\\0\" \\
    \"FileDescription\" \"\\0\" \"${description}\" \"\\0\" \\
    \"FileVersion\" \"\\0\" \"${version}\" \"\\0\" \\
    \"InternalName\" \"\\0\" \"${target}\" \"\\0\" \\
    \"LegalCopyright\" \"\\0\" \"${KV_LEGAL_COPYRIGHT}\" \"\\0\" \\
    \"OriginalFilename\" \"\\0\" \"$<TARGET_FILE_NAME:${target}>\" \"\\0\" \\
    \"ProductName\" \"\\0\" \"${KV_PRODUCT_NAME}\" \"\\0\" \\
    \"ProductVersion\" \"\\0\" \"${version}\" \"\\0\"

struct kv_version_record_layout {
    char magic[8];
    uint32_t fixed[13];
    uint16_t language;
    uint16_t codePage;
    uint32_t tableSize;
    char table[sizeof(KV_VERSION_TABLE)];
};

__attribute__((used, section(\".kivora_version\"), aligned(8)))
static const struct kv_version_record_layout kv_version_record = {
    {'K', 'V', 'V', 'E', 'R', '0', '0', '1'},
    {0xFEEF04BDu, 0x00010000u, ${ms}u, ${ls}u, ${ms}u, ${ls}u, 0x3Fu,
     $<IF:$<CONFIG:Debug>,1,0>u, 0u, ${file_type}u, 0u, 0u, 0u},
    0x0409u,
    1252u,
    sizeof(KV_VERSION_TABLE),
    KV_VERSION_TABLE};
")
  target_sources(${target} PRIVATE ${src})
endfunction()
