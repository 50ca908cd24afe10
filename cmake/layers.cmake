# The source folders are layers, and a file may include headers of its own layer and of the
# layers below it only. The rule is kept by the include path, not by memory: no target sees the
# source root. Each library gets an include folder of its own in the build tree holding links to
# the folders it exposes, and passes it on to the targets that link it, so a header of a higher
# layer is simply not found ("No such file") when a lower one names it.
#
# zendra_expose(<target> <folder>...): the folders' headers, named "<folder>/<file>.h", become
# visible to the target and to everything that links it. A folder may be nested ("gui/publish").
function(zendra_expose target)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${root})
    foreach(folder IN LISTS ARGN)
        # A nested folder ("gui/widgets") is named with its parents, which are real folders here.
        cmake_path(GET folder PARENT_PATH parent)
        file(MAKE_DIRECTORY ${root}/${parent})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        target_include_directories(${target} PRIVATE ${root})
    elseif(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()

# zendra_layer(<name> <folder> LINKS <libraries>... SOURCES <files>...): the static library
# zendra_<name> built from one folder, exposing that folder, linking the layers below it.
function(zendra_layer name folder)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINKS;SOURCES")
    add_library(zendra_${name} STATIC ${arg_SOURCES})
    zendra_expose(zendra_${name} ${folder})
    target_link_libraries(zendra_${name} PUBLIC zendra_flags ${arg_LINKS})
endfunction()

# zendra_gui_layer(<name> LINKS <libraries>... SOURCES <files>...): the Qt library zendra_gui_<name>
# built from the folder gui/<name>, exposing that folder only. Every window folder links the shared
# widgets (gui/widgets) and the core layer of its own feature; the widgets link the lowest core
# layers (text, store) and no feature.
function(zendra_gui_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINKS;SOURCES")
    add_library(zendra_gui_${name} STATIC ${arg_SOURCES})
    set_target_properties(zendra_gui_${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    zendra_expose(zendra_gui_${name} gui/${name})
    target_link_libraries(zendra_gui_${name} PUBLIC zendra_flags ${arg_LINKS})
endfunction()
