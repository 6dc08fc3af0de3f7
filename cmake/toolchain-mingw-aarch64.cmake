# Cross build for Windows on ARM64 with Debian's clang-14 and lld-14, against
# the aarch64-w64-mingw32 sysroot that script/setup-arm64 builds into the
# cache; its programs run under the arm64 Wine made there too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(qorl_cache $ENV{XDG_CACHE_HOME}/qorl)
else()
  set(qorl_cache $ENV{HOME}/.cache/qorl)
endif()
set(QORL_ARM64_SYSROOT ${qorl_cache}/aarch64-w64-mingw32 CACHE PATH
    "The aarch64-w64-mingw32 sysroot made by script/setup-arm64")
set(QORL_WINE_DIR ${qorl_cache}/wine-arm64/bin CACHE PATH
    "Where wine64 and wineserver of the Wine that runs this tree's programs are")
if(NOT EXISTS ${QORL_ARM64_SYSROOT}/.made-from)
  message(FATAL_ERROR "no ARM64 sysroot in ${QORL_ARM64_SYSROOT}: run script/setup")
endif()

set(CMAKE_C_COMPILER ${QORL_ARM64_SYSROOT}/bin/aarch64-w64-mingw32-clang)
set(CMAKE_CXX_COMPILER ${QORL_ARM64_SYSROOT}/bin/aarch64-w64-mingw32-clang++)
set(CMAKE_RC_COMPILER /usr/bin/llvm-windres-14)
set(CMAKE_RC_FLAGS_INIT
    "--target=aarch64-w64-mingw32 --preprocessor-arg=--sysroot=${QORL_ARM64_SYSROOT}")
set(CMAKE_AR /usr/bin/llvm-ar-14)
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14)
set(CMAKE_FIND_ROOT_PATH ${QORL_ARM64_SYSROOT}/aarch64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
