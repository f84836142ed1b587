# The Windows packages of both programs, made by CPack in the Windows build:
#   cpack -G ZIP    cardlark-<version>-win64.zip: cardlark.exe, cardlark-cli.exe
#                   and README.txt in one folder, to unpack and run anywhere
#   cpack -G NSIS   cardlark-<version>-win64.exe: an installer for all users
#                   into Program Files\Cardlark, with a Start-menu entry, an
#                   uninstaller and an entry in Add/Remove Programs
# Included from the top CMakeLists.txt on Windows, after the programs' folders
# (it takes the icon src/res makes). The programs are installed to the top of
# the package's folder (CMAKE_INSTALL_BINDIR is "." on Windows).

# The README, as a text file with the line ends Notepad and every Windows
# editor read (@ONLY: the README's own $-words stay as they are).
configure_file(${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT docs)

set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_PACKAGE_NAME cardlark)
set(CPACK_PACKAGE_VENDOR Cardlark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Recovers the jobs of a stenotype writer's backup card")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win64)
# One package of everything installed (no component pages in the installer).
set(CPACK_MONOLITHIC_INSTALL ON)
# The programs' symbols stay in the build; the packages get stripped copies.
set(CPACK_STRIP_FILES ON)

# The installer. Per machine: it asks for administrator rights, and as an
# administrator installs for all users (their Start menu, the machine's
# uninstall key).
set(CPACK_PACKAGE_INSTALL_DIRECTORY Cardlark)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Cardlark)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME Cardlark)
set(CPACK_NSIS_PACKAGE_NAME Cardlark)
# The Start-menu entry: cardlark.exe as "Cardlark".
set(CPACK_PACKAGE_EXECUTABLES cardlark Cardlark)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
# Add/Remove Programs shows the program's own icon.
set(CPACK_NSIS_INSTALLED_ICON_NAME cardlark.exe)
get_property(cardlark_icon GLOBAL PROPERTY CARDLARK_WINDOWS_ICON)
set(CPACK_NSIS_MUI_ICON ${cardlark_icon})
set(CPACK_NSIS_MUI_UNIICON ${cardlark_icon})
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# A 64-bit installer for 64-bit programs: it writes the 64-bit registry
# (no WOW6432Node) and runs where only 64-bit Windows programs run (the tests'
# wine64 included).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# An installed older version is removed first (silently with /S).
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The project has no licence file: no licence page.
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
include(CPack)
