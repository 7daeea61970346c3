# Shared build rules for every layer, test and benchmark.

add_compile_options(-ffp-contract=off -fno-plt -g)
set(PICTAVO_WARNINGS -Wall -Wextra)
if(CMAKE_BUILD_TYPE MATCHES "Rel")
  add_compile_options(-O2)
endif()

if(PICTAVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(PICTAVO_SANITIZED=1)
elseif(PICTAVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(PICTAVO_SANITIZED=1)
elseif(PICTAVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(PICTAVO_SANITIZED=1 PICTAVO_TSAN=1)
elseif(NOT PICTAVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PICTAVO_SANITIZE must be '', 'address' or 'thread'")
endif()

if(PICTAVO_SIGNAL_TRANSLATION)
  add_compile_definitions(PICTAVO_SIGNAL_TRANSLATION=1)
  # A fault can then be thrown from any instruction, not only from calls.
  add_compile_options(-fnon-call-exceptions)
endif()

set(PICTAVO_LAYERS "" CACHE INTERNAL "")

# pictavo_layer(<name> [NONRECURSIVE] DEPS <targets...>): a static library of
# every .cpp in the calling folder and its subfolders, named pictavo_<name>.
# NONRECURSIVE takes the folder's own sources only, for a layer whose
# subfolders are layers of their own.
function(pictavo_layer name)
  cmake_parse_arguments(L "NONRECURSIVE" "" "DEPS;LIBS" ${ARGN})
  if(L_NONRECURSIVE)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(pictavo_${name} STATIC ${srcs})
  target_include_directories(pictavo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/Common/Headers ${PROJECT_SOURCE_DIR})
  target_compile_options(pictavo_${name} PRIVATE ${PICTAVO_WARNINGS} -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_libraries(pictavo_${name} PUBLIC ${L_DEPS} ${L_LIBS})
  set(PICTAVO_LAYERS ${PICTAVO_LAYERS} pictavo_${name} CACHE INTERNAL "")
endfunction()
