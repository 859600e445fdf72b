# Windows (mingw-w64 cross build): the platform libraries that stand in for the ones
# the POSIX build finds with find_package / pkg-config.
#   MD5: BCrypt (src/flasher/md5_win.cpp).
#   Port list: SetupAPI and the registry (src/serial/port_list_win.cpp).
#   Program arguments as UTF-8: the wide command line, split by shell32 (src/platform/utf8_path.cpp).
add_library(lumaret_win_platform INTERFACE)
target_compile_definitions(lumaret_win_platform INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(lumaret_win_platform INTERFACE bcrypt setupapi advapi32 shell32)
set(LUMARET_PLATFORM_LIBS lumaret_win_platform)
