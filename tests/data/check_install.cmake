# Installs the whole project into a fresh prefix and checks that each file lands where launchers,
# software centres and icon themes look for it, as the very file we ship.
cmake_policy(VERSION 3.21)
foreach(var BUILD_DIR PREFIX DATA_DIR APP_ID BINDIR DATADIR APPSTREAMCLI)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(failures "")
set(share "${PREFIX}/${DATADIR}")

set(binary "${PREFIX}/${BINDIR}/velmo-pellin")
if(NOT EXISTS "${binary}" OR IS_DIRECTORY "${binary}")
  string(APPEND failures "missing program: ${binary}\n")
else()
  execute_process(COMMAND test -x "${binary}" RESULT_VARIABLE not_executable)
  if(not_executable)
    string(APPEND failures "not executable: ${binary}\n")
  endif()
endif()

# installed path -> the source file it must be a copy of
set(pairs
  "applications/${APP_ID}.desktop|${APP_ID}.desktop"
  "metainfo/${APP_ID}.metainfo.xml|${APP_ID}.metainfo.xml"
  "icons/hicolor/scalable/apps/${APP_ID}.svg|icons/${APP_ID}.svg")
foreach(size 16 32 48 64 96 128 256)
  list(APPEND pairs "icons/hicolor/${size}x${size}/apps/${APP_ID}.png|icons/${APP_ID}-${size}.png")
endforeach()
foreach(pair ${pairs})
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 installed)
  list(GET pair 1 source)
  if(NOT EXISTS "${share}/${installed}")
    string(APPEND failures "missing: ${share}/${installed}\n")
  else()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
      "${share}/${installed}" "${DATA_DIR}/${source}" RESULT_VARIABLE differs)
    if(differs)
      string(APPEND failures "${share}/${installed} is not a copy of data/${source}\n")
    endif()
  endif()
endforeach()

# The launcher entry must start the installed program with at most one file (%f: the program opens
# one file it is given), show the installed icon, and offer the program for plain text under
# types the desktop's MIME database knows; the metainfo must offer the same types to software
# centres. No validator checks any of this.
set(desktop "${share}/applications/${APP_ID}.desktop")
if(EXISTS "${desktop}")
  file(STRINGS "${desktop}" entries)
  foreach(key Exec Icon MimeType)
    set(${key} "")
    foreach(entry ${entries})
      if(entry MATCHES "^${key}=(.*)$")
        set(${key} "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  if(NOT Exec STREQUAL "velmo-pellin %f")
    string(APPEND failures "desktop file Exec is '${Exec}', not the installed program with one file (%f)\n")
  endif()
  if(NOT Icon STREQUAL APP_ID)
    string(APPEND failures "desktop file Icon is '${Icon}', not the installed icon ${APP_ID}\n")
  endif()
  if(NOT MimeType MATCHES ";$")
    string(APPEND failures "desktop file MimeType '${MimeType}' does not end with ';'\n")
  endif()
  string(REGEX REPLACE ";$" "" mime_types "${MimeType}")
  if(NOT "text/plain" IN_LIST mime_types)
    string(APPEND failures "desktop file MimeType '${MimeType}' does not offer text/plain\n")
  endif()
  # shared-mime-info's list of every type it knows; a misspelt type would silently match nothing.
  if(EXISTS /usr/share/mime/types)
    file(STRINGS /usr/share/mime/types known_types)
    foreach(type ${mime_types})
      if(NOT type IN_LIST known_types)
        string(APPEND failures "desktop file MimeType names '${type}', unknown to the MIME database\n")
      endif()
    endforeach()
  endif()
  file(READ "${share}/metainfo/${APP_ID}.metainfo.xml" metainfo)
  string(REGEX MATCHALL "<mediatype>[^<]*</mediatype>" media "${metainfo}")
  string(REGEX REPLACE "</?mediatype>" "" media "${media}")
  if(NOT media STREQUAL mime_types)
    string(APPEND failures "metainfo media types '${media}' differ from the desktop file's '${mime_types}'\n")
  endif()
endif()

# The software-centre view of the installed tree: the metainfo's launchable must name the
# installed desktop file, which must name an installed icon.
execute_process(COMMAND "${APPSTREAMCLI}" validate-tree --no-net --no-color "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "(^|\n)[EW]: ")
  string(APPEND failures "appstreamcli validate-tree ${PREFIX} failed (${result}):\n${output}\n")
endif()

if(failures)
  message(FATAL_ERROR "Install layout is wrong:\n${failures}")
endif()
message(STATUS "Installed layout under ${PREFIX} is complete")
