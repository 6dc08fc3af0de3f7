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
