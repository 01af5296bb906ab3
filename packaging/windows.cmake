# The Windows side of packaging/ (scripts/windows-build): each program gets a resource with
# the icon and its version; `cmake --install` puts the programs, the Qt and MinGW libraries
# they load, the platform, style and SQL plug-ins and README.txt into bin/; CPack makes the
# zip and the NSIS installer (Start-menu entry, icon, uninstaller) from that.

# The icon, from the SVG, when rsvg-convert and icotool (librsvg2-bin, icoutils) are there.
find_program(RSVG_CONVERT rsvg-convert)
find_program(ICOTOOL icotool)
set(VTCOPY_ICO ${CMAKE_CURRENT_BINARY_DIR}/vtcopy.ico)
if(RSVG_CONVERT AND ICOTOOL)
    set(pngs)
    set(make_pngs)
    foreach(size 16 24 32 48 64 256)
        set(png ${CMAKE_CURRENT_BINARY_DIR}/ico/vtcopy-${size}.png)
        list(APPEND pngs ${png})
        list(APPEND make_pngs COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
            ${CMAKE_CURRENT_SOURCE_DIR}/vtcopy.svg)
    endforeach()
    add_custom_command(OUTPUT ${VTCOPY_ICO}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/ico
        ${make_pngs}
        COMMAND ${ICOTOOL} -c -o ${VTCOPY_ICO} ${pngs}
        DEPENDS vtcopy.svg VERBATIM)
    add_custom_target(vtcopy_ico DEPENDS ${VTCOPY_ICO})
    set(vtcopy_description "vtcopy: copies voucher templates between account sets")
    set(vtcopy-cli_description "vtcopy-cli: copies voucher templates from the command line")
    foreach(program ${programs})
        set(VTCOPY_RC_NAME ${program})
        set(VTCOPY_RC_DESCRIPTION ${${program}_description})
        configure_file(vtcopy.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc @ONLY)
        target_sources(${program} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${program}.rc PROPERTIES
            OBJECT_DEPENDS ${VTCOPY_ICO})
        add_dependencies(${program} vtcopy_ico)
    endforeach()
else()
    message(STATUS "rsvg-convert or icotool not found: the programs and installer have no icon")
    unset(VTCOPY_ICO)
endif()

# The plug-ins the programs load: the platform, the Windows style and the two SQL drivers.
set(qt_plugins
    platforms Qt6::QWindowsIntegrationPlugin
    styles Qt6::QWindowsVistaStylePlugin
    sqldrivers Qt6::QODBCDriverPlugin
    sqldrivers Qt6::QSQLiteDriverPlugin)
set(plugin_files)
while(qt_plugins)
    list(POP_FRONT qt_plugins folder plugin)
    if(TARGET ${plugin})
        install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
        list(APPEND plugin_files
            "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${folder}/$<TARGET_FILE_NAME:${plugin}>")
    else()
        message(WARNING "The Windows Qt has no ${plugin}: the package will lack it")
    endif()
endwhile()

# The DLLs the programs and plug-ins load, found by reading their imports with MinGW's
# objdump in the Windows Qt's bin/ and MinGW's runtime folders (windows-deploy.cmake);
# Windows' own DLLs stay out.
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(qt_bin_dir ${qt_core_dll} DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_dll_dir ${libstdcxx} DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(pthread_dll_dir ${winpthread} DIRECTORY)
set(dll_dirs ${qt_bin_dir} ${gcc_dll_dir} ${pthread_dll_dir}
    /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin)
find_program(MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
set(executables)
foreach(program ${programs})
    list(APPEND executables "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>")
endforeach()
install(CODE "
    set(DEPLOY_FILES ${executables} ${plugin_files})
    set(DEPLOY_DIRS ${dll_dirs})
    set(DEPLOY_OBJDUMP \"${MINGW_OBJDUMP}\")
    set(DEPLOY_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows-deploy.cmake\")
")

# Qt's own texts (the message boxes' buttons) in Chinese, where the program looks for them
# (bin/translations). The Windows Qt may come without its translations: the .qm files are the
# same on every platform, so the build machine's (qt6-translations-l10n) stand in.
find_file(QTBASE_ZH_QM qtbase_zh_CN.qm
    PATHS ${qt_bin_dir}/../translations /usr/share/qt6/translations NO_DEFAULT_PATH)
if(QTBASE_ZH_QM)
    get_filename_component(qm_dir ${QTBASE_ZH_QM} DIRECTORY)
    install(FILES ${qm_dir}/qtbase_zh_CN.qm ${qm_dir}/qtbase_zh_TW.qm
        DESTINATION ${CMAKE_INSTALL_BINDIR}/translations)
else()
    message(WARNING "No qtbase_zh_CN.qm: the package's message boxes will have English buttons")
endif()

configure_file(README-windows.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME vtcopy)
set(CPACK_PACKAGE_VENDOR "the vtcopy developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy voucher templates between ERP account sets")
set(CPACK_PACKAGE_FILE_NAME vtcopy-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY vtcopy)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY vtcopy)
# The Start-menu entry (bin\vtcopy.exe) and its name.
set(CPACK_PACKAGE_EXECUTABLES vtcopy "模板复制 vtcopy")
# A 64-bit installer (Debian's nsis has the amd64 stubs) for 64-bit programs, in Unicode so
# that the Start-menu entry can have the Chinese name; the script CPack writes is UTF-8.
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS "INPUTCHARSET UTF8")
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_PACKAGE_NAME "vtcopy ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "vtcopy ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\vtcopy.exe")
set(CPACK_NSIS_MENU_LINKS "README.txt" "README")
if(VTCOPY_ICO)
    set(CPACK_NSIS_MUI_ICON ${VTCOPY_ICO})
    set(CPACK_NSIS_MUI_UNIICON ${VTCOPY_ICO})
endif()
include(CPack)
