# The libraries' borders, checked when the build is configured: a file of
# gedcom/ or markup/ includes only headers of its own folder (by the folder's
# name) and of the system. The include folders of the build already keep the
# other folders out of sight; this refuses a relative path that would reach
# them anyway ("../markup/sink.h", "./../driver/x.h").
function(gedframes_check_layering)
  foreach(folder gedcom markup)
    file(GLOB sources ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    # A change of one of them configures again, so the build checks it too.
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
    foreach(source ${sources})
      file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
        if(NOT header MATCHES "^${folder}/[^/]+$" OR header MATCHES "\\.\\.")
          file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
          message(FATAL_ERROR "${shown} includes \"${header}\": a file of ${folder}/ may include "
                              "only \"${folder}/NAME.h\" and system headers")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
gedframes_check_layering()
