# The runtime resource folder next to the programs: build/resources.
set(RES_OUT ${CMAKE_BINARY_DIR}/resources)
find_program(MSGFMT msgfmt REQUIRED)
find_program(SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT SYSTEM_PYTHON)
  find_program(SYSTEM_PYTHON python3 REQUIRED)
endif()

set(RES_OUTPUTS)

# Catalogs: resources/locale/<area>.<catalog>.po, merged per catalog and compiled to
# locale/en/LC_MESSAGES/<catalog>.mo (the locale is always English; only the catalog
# name differs). Each area keeps its own texts so the catalogs grow with the windows.
find_program(MSGCAT msgcat REQUIRED)
foreach(catalog en zh_CN)
  file(GLOB pos CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/locale/*.${catalog}.po)
  set(merged ${CMAKE_BINARY_DIR}/po/${catalog}.po)
  set(mo ${RES_OUT}/locale/en/LC_MESSAGES/${catalog}.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/po ${RES_OUT}/locale/en/LC_MESSAGES
    COMMAND ${MSGCAT} --force-po --use-first --to-code=UTF-8 -o ${merged} ${pos}
    COMMAND ${MSGFMT} --check-format -o ${mo} ${merged}
    DEPENDS ${pos} VERBATIM)
  list(APPEND RES_OUTPUTS ${mo})
endforeach()

# Artwork is drawn by a script so it stays editable and the repository small.
set(ART_STAMP ${RES_OUT}/images/.stamp)
add_custom_command(OUTPUT ${ART_STAMP}
  COMMAND ${SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make_artwork.py ${RES_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${ART_STAMP}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_artwork.py VERBATIM)
list(APPEND RES_OUTPUTS ${ART_STAMP})

set(SETTINGS_OUT ${RES_OUT}/settings.ini)
add_custom_command(OUTPUT ${SETTINGS_OUT}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/resources/settings.ini ${SETTINGS_OUT}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/settings.ini VERBATIM)
list(APPEND RES_OUTPUTS ${SETTINGS_OUT})

add_custom_target(lumaret_resources ALL DEPENDS ${RES_OUTPUTS})
