# What a Windows user gets: install() lays out the program's folder, CPack packs it as the portable
# zip (lumivale-<version>-windows-x64.zip) and the installer (lumivale-<version>-setup.exe, from
# packaging/windows/NSIS.template.in). scripts/build-windows.sh runs both.

# The folders DLLs come from: the kit and the MinGW sysroot (the toolchain file's find roots) and
# GCC's own runtime. A DLL found in none of them is Windows' own (kernel32, user32, ws2_32...) and
# is not shipped: only names present here are followed, everything else is left to Windows.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(gcc_runtime "${libgcc}" DIRECTORY)
set(dll_folders "${gcc_runtime}")
foreach(root ${CMAKE_FIND_ROOT_PATH})
    list(APPEND dll_folders "${root}/bin" "${root}/lib")
endforeach()
# CMake looks a Windows dependency up by its name in lower case, which this file system tells apart
# from Qt5Core.dll: such names get a lower-case link here. install() copies the real file under its
# own name and the link beside it, which the last step below removes again.
set(lower_case_names "${CMAKE_BINARY_DIR}/dll-names")
file(REMOVE_RECURSE "${lower_case_names}")
file(MAKE_DIRECTORY "${lower_case_names}")
set(shipped_dll_names)
foreach(folder ${dll_folders})
    file(GLOB dlls LIST_DIRECTORIES false "${folder}/*.dll")
    foreach(dll ${dlls})
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" lower)
        if(NOT lower STREQUAL name AND NOT EXISTS "${lower_case_names}/${lower}")
            file(CREATE_LINK "${dll}" "${lower_case_names}/${lower}" SYMBOLIC)
        endif()
        string(REGEX REPLACE "([.+])" "\\\\\\1" lower "${lower}")
        list(APPEND shipped_dll_names "^${lower}$")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES shipped_dll_names)

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
# Installing needs only what build-windows.sh has built, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS lumivale lumivale-cli RUNTIME_DEPENDENCY_SET lumivale_dlls RUNTIME DESTINATION .)
# Qt's plugins: the Windows platform, the Windows styles, and the image formats of the icon and the
# guide's pictures. Each goes to the folder of its kind, where Qt looks (see qt.conf).
foreach(plugin Qt5::QWindowsIntegrationPlugin Qt5::QWindowsVistaStylePlugin Qt5::QICOPlugin Qt5::QJpegPlugin)
    get_target_property(kind ${plugin} QT_PLUGIN_TYPE)
    install(IMPORTED_RUNTIME_ARTIFACTS ${plugin} RUNTIME_DEPENDENCY_SET lumivale_dlls LIBRARY DESTINATION ${kind})
endforeach()
install(RUNTIME_DEPENDENCY_SET lumivale_dlls DESTINATION .
        PRE_INCLUDE_REGEXES ${shipped_dll_names}
        PRE_EXCLUDE_REGEXES ".*"
        DIRECTORIES ${dll_folders} "${lower_case_names}")

# Qt's own texts (standard buttons, file dialogs) in Chinese, from Debian's qttranslations5-l10n.
install(FILES /usr/share/qt5/translations/qtbase_zh_CN.qm DESTINATION translations)
# Qt looks for its plugins and translations relative to the program, not where the kit was built.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/qt.conf"
     CONTENT "[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n" NEWLINE_STYLE WIN32)
install(FILES "${CMAKE_BINARY_DIR}/qt.conf" DESTINATION .)

# Last: the lower-case links go; debug information stays in the build folder (scripts/symbolize-
# windows.sh reads it there) and users get stripped copies; times are those of SOURCE_DATE_EPOCH
# when set, so a rebuild packs the same.
install(CODE "set(lumivale_strip \"${CMAKE_STRIP}\")")
install(CODE [[
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
    foreach(file ${files})
        if(IS_SYMLINK "${file}")
            file(REMOVE "${file}")
        endif()
    endforeach()
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE binaries "${root}/*.exe" "${root}/*.dll")
        execute_process(COMMAND "${lumivale_strip}" --strip-unneeded ${binaries} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        execute_process(COMMAND find "${root}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
]])

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_STRIP_FILES ON)
# The file names and the zip's one folder, per generator.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/windows/cpack-options.cmake")
# The installer: our own script (Chinese pages, per-user or per-machine, an uninstaller that
# removes only what it installed); the stock one has none of these.
list(PREPEND CMAKE_MODULE_PATH "${PROJECT_SOURCE_DIR}/packaging/windows")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/resources/icon.ico")
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS -V2 -INPUTCHARSET UTF8)
include(CPack)
