# Cross toolchain: 64-bit Windows executables with Debian's mingw-w64 (POSIX threads,
# which std::thread needs). Libraries built for Windows live under LUMARET_WIN_PREFIX
# (wxWidgets, libserialport, GoogleTest: see scripts/windows/).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LUMARET_WIN_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${LUMARET_WIN_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMARET_WIN_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMARET_WIN_HOST}-windres)

if(NOT DEFINED LUMARET_WIN_PREFIX AND DEFINED ENV{LUMARET_WIN_PREFIX})
  set(LUMARET_WIN_PREFIX $ENV{LUMARET_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${LUMARET_WIN_HOST} ${LUMARET_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the Windows libraries.
set(pkg_dirs /usr/${LUMARET_WIN_HOST}/lib/pkgconfig)
foreach(prefix ${LUMARET_WIN_PREFIX})
  list(PREPEND pkg_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkg_dirs "${pkg_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained .exe: no libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
