# Build settings shared by every target of the project.
option(QORL_WERROR "Treat compiler warnings as errors" OFF)

function(qorl_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(QORL_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(QORL_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# The shipped Windows programs carry their C and C++ run time inside, so an
# elevated worker never loads a run-time DLL from its own folder.
function(qorl_static_runtime target)
  if(MSVC)
    set_target_properties(${target} PROPERTIES
      MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  elseif(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The ARM64 sysroot holds only static run-time libraries.
    target_link_options(${target} PRIVATE -static)
  elseif(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# On a Remote Desktop host a program without the terminal-server flag is
# given a per-user Windows directory, which that user can write. GNU ld sets
# the flag only when asked; lld sets it anyway and takes the same switch, and
# MSVC's linker sets it for every program. The loader never reads a DLL's.
if(WIN32 AND NOT MSVC)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--tsaware>)
endif()

# A Windows program that ships in bin/: its resource script carries the
# manifest (rebuilt when that changes) and the version resource, whose
# numbers come from qorl-worker-version.h; its run time is linked in.
function(qorl_shipped_program target resource_script manifest)
  configure_file(${PROJECT_SOURCE_DIR}/src/main/qorl-worker-version.h.in
                 ${CMAKE_CURRENT_BINARY_DIR}/qorl-worker-version.h @ONLY)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  set_property(SOURCE ${resource_script} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
  qorl_warnings(${target})
  qorl_static_runtime(${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QORL_BIN_DIR})
  if(MSVC)
    # The manifest comes from the resource script.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()

# Reproducible Windows programs: no build path and no link time in any output,
# so two checkouts anywhere give the same bytes. Debug information names the
# checkout /qorl-worker (in gdb: set substitute-path /qorl-worker CHECKOUT),
# __FILE__ names it ".". clang 14 applies the first matching map in sorted
# order and GCC the last one given, so the maps must not overlap. GNU ld and
# lld spell the time stamp switch the same.
option(QORL_DEBUG_INFO "Compile the Windows programs with DWARF debug information" OFF)
if(WIN32 AND NOT MSVC)
  set(qorl_prefix_maps
    -fdebug-prefix-map=${CMAKE_SOURCE_DIR}=/qorl-worker
    -fmacro-prefix-map=${CMAKE_SOURCE_DIR}=.)
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${CMAKE_BINARY_DIR} qorl_binary_inside)
  if(NOT qorl_binary_inside)
    list(APPEND qorl_prefix_maps
      -fdebug-prefix-map=${CMAKE_BINARY_DIR}=/qorl-worker-build
      -fmacro-prefix-map=${CMAKE_BINARY_DIR}=build)
  endif()
  # A sysroot built per machine into a cache (ARM64) is named by a fixed path.
  foreach(root ${CMAKE_SYSROOT} ${QORL_ARM64_SYSROOT})
    list(APPEND qorl_prefix_maps -fdebug-prefix-map=${root}=/qorl-sysroot
                                 -fmacro-prefix-map=${root}=/qorl-sysroot)
  endforeach()
  foreach(map ${qorl_prefix_maps})
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:${map}>)
  endforeach()
  add_link_options(-Wl,--no-insert-timestamp)
  if(QORL_DEBUG_INFO)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-g>)
  endif()
endif()

# A Go core library's version resource: RC_FILE compiled by the tree's own
# resource compiler into OUTPUT, a COFF object (.syso) that the Go tool links
# in from the package directory. The headers it includes are made in this
# directory; the arguments after COMMENT name them.
function(qorl_go_version_resource output rc_file comment)
  separate_arguments(rc_flags UNIX_COMMAND "${CMAKE_RC_FLAGS}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_RC_COMPILER} ${rc_flags} -I ${CMAKE_CURRENT_BINARY_DIR}
            -O coff -i ${CMAKE_CURRENT_SOURCE_DIR}/${rc_file} -o ${output}
    DEPENDS ${rc_file} ${ARGN}
    COMMENT "${comment}"
    VERBATIM)
endfunction()

# The Go architecture (GOARCH) of the Windows tree, into VAR.
function(qorl_go_arch var)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
    set(${var} arm64 PARENT_SCOPE)
  else()
    set(${var} amd64 PARENT_SCOPE)
  endif()
endfunction()
