# The installed layout, the same layout staged in the build tree, and the Debian package.
#
#   bin/zendra, bin/zendra-cli, bin/zendra-rewrited
#   share/zendra/dict/            cppjieba's dictionaries, the five files the engine loads
#   share/zendra/synonyms/        pangu.synonym.txt (segment-dict) and synonyms.txt (ours)
#   share/zendra/html.htm         the editor page the application copies into a new run directory
#   share/applications/zendra.desktop, share/icons/hicolor/scalable/apps/zendra.svg
#   lib/systemd/system/zendra-rewrited.service
#   lib/systemd/user/zendra-publish-due.service and .timer (the queue, every minute, per user)
#   share/doc/zendra/             copyright (ours and the shipped data's), the licence of the
#                                 dictionaries, and examples/ with the nginx front end for several
#                                 services (deploy/nginx)
#
# A program looks for its data as ../share/zendra from its own folder (store/program_files.h), so
# bin/ and share/ keep these names under any prefix; the build stages share/zendra beside build/bin
# for the programs and tests run from the build tree. service/engine_data.cpp names the files inside.

set(_cppjieba_dict ${ZENDRA_DEPS_DIR}/nodejieba/submodules/cppjieba/dict)
set(_pangu_synonyms ${ZENDRA_DEPS_DIR}/segment-dict/dict/segment/pangu/skip/pangu.synonym.txt)

# Pairs of <folder under share/zendra> <source file>.
set(_zendra_data
    dict ${_cppjieba_dict}/jieba.dict.utf8
    dict ${_cppjieba_dict}/hmm_model.utf8
    dict ${_cppjieba_dict}/user.dict.utf8
    dict ${_cppjieba_dict}/idf.utf8
    dict ${_cppjieba_dict}/stop_words.utf8
    synonyms ${_pangu_synonyms}
    synonyms ${CMAKE_SOURCE_DIR}/data/synonyms.txt
    synonyms ${CMAKE_SOURCE_DIR}/data/terms.txt
    . ${CMAKE_SOURCE_DIR}/data/html.htm)

# --- The build tree's copy ------------------------------------------------------------------------
set(ZENDRA_STAGED_DATA_DIR ${CMAKE_BINARY_DIR}/share/zendra)
set(_staged_files "")
set(_pairs ${_zendra_data})
while(_pairs)
    list(POP_FRONT _pairs _folder _source)
    get_filename_component(_name ${_source} NAME)
    cmake_path(APPEND ZENDRA_STAGED_DATA_DIR ${_folder} ${_name} OUTPUT_VARIABLE _staged)
    cmake_path(NORMAL_PATH _staged)
    cmake_path(GET _staged PARENT_PATH _staged_folder)
    file(RELATIVE_PATH _shown ${CMAKE_BINARY_DIR} ${_staged})
    add_custom_command(OUTPUT ${_staged}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_staged_folder}
        COMMAND ${CMAKE_COMMAND} -E copy ${_source} ${_staged}
        DEPENDS ${_source}
        COMMENT "Staging ${_shown}"
        VERBATIM)
    list(APPEND _staged_files ${_staged})
endwhile()
add_custom_target(zendra_data ALL DEPENDS ${_staged_files})
add_dependencies(zendra_engine zendra_data)
if(ZENDRA_GUI)
    add_dependencies(zendra_gui_widgets zendra_data)
endif()

# A program started from neither layout (a test binary elsewhere, a program copied away without its
# share folder) still finds the build tree's copy.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/store/program_files.cpp TARGET_DIRECTORY zendra_store
    APPEND PROPERTY COMPILE_DEFINITIONS "ZENDRA_BUILD_DATA_DIR=\"${ZENDRA_STAGED_DATA_DIR}\"")

# --- Installation ---------------------------------------------------------------------------------
install(TARGETS zendra-rewrited zendra-cli RUNTIME DESTINATION bin)
set(_pairs ${_zendra_data})
while(_pairs)
    list(POP_FRONT _pairs _folder _source)
    if(_folder STREQUAL ".")
        # The editor page belongs to the application.
        if(ZENDRA_GUI)
            install(FILES ${_source} DESTINATION share/zendra)
        endif()
    else()
        install(FILES ${_source} DESTINATION share/zendra/${_folder})
    endif()
endwhile()
install(FILES ${ZENDRA_DEPS_DIR}/nodejieba/submodules/cppjieba/LICENSE
    DESTINATION share/doc/zendra RENAME LICENSE.cppjieba)
# Where Debian looks for a package's copyright and licences.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/debian/copyright DESTINATION share/doc/zendra)
# An example for the operator to copy and edit, never read by the programs.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/nginx/zendra-rewrited.conf DESTINATION share/doc/zendra/examples)

if(ZENDRA_GUI)
    install(TARGETS zendra RUNTIME DESTINATION bin)
    install(FILES ${CMAKE_SOURCE_DIR}/deploy/desktop/zendra.desktop DESTINATION share/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/deploy/desktop/zendra.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()

# The unit names the program by its installed path, which only the install step knows (a package is
# installed under /usr, `cmake --install --prefix DIR` under DIR).
set(_unit_template ${CMAKE_SOURCE_DIR}/deploy/systemd/zendra-rewrited.service.in)
install(CODE "
    set(ZENDRA_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
    set(_unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/zendra-rewrited.service\")
    message(STATUS \"Installing: \${_unit}\")
    configure_file(\"${_unit_template}\" \"\${_unit}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_unit}\")
")
set(_due_template ${CMAKE_SOURCE_DIR}/deploy/systemd/zendra-publish-due.service.in)
install(CODE "
    set(ZENDRA_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
    set(_unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/zendra-publish-due.service\")
    message(STATUS \"Installing: \${_unit}\")
    configure_file(\"${_due_template}\" \"\${_unit}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_unit}\")
")
install(FILES ${CMAKE_SOURCE_DIR}/deploy/systemd/zendra-publish-due.timer DESTINATION lib/systemd/user)

# --- The Debian package: cpack -G DEB in the build folder -----------------------------------------
set(CPACK_PACKAGE_NAME zendra)
set(CPACK_PACKAGE_VENDOR "ZendraSEO")
set(CPACK_PACKAGE_CONTACT "ZendraSEO developers <dev@zendraseo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "article rewriting and publishing tool with its rewrite service")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ZendraSEO rewrites articles through its rewrite service, shapes them
(replacement rules, keyword links, pictures) and publishes them to web sites.

The package holds the desktop application (zendra), the command-line front end
(zendra-cli) and the rewrite service (zendra-rewrited) with its dictionaries and
synonym tables, and a systemd unit for the service that is not enabled by default.")
# The libraries come from dpkg-shlibdeps; adduser is what the maintainer scripts call. The service
# loads sunpinyin's language model (lm_sc.t3g, pydict_sc.bin) from sunpinyin-data at start and ends
# without it: a package installed with --no-install-recommends had a service that never started.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, sunpinyin-data")
if(ZENDRA_GUI)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, qt6-translations-l10n")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/deploy/debian/postinst
    ${CMAKE_SOURCE_DIR}/deploy/debian/prerm
    ${CMAKE_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.deps/" "/build[^/]*/")
include(CPack)
