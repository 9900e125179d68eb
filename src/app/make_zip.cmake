# cmake -DOUTPUT=<zip> -DFILES=<a,b,...> -P make_zip.cmake, run in the folder
# that holds the files, so the entries sit at the archive's top level.
if(NOT OUTPUT OR NOT FILES)
  message(FATAL_ERROR "make_zip.cmake needs OUTPUT and FILES")
endif()
string(REPLACE "," ";" FILES "${FILES}")
file(REMOVE ${OUTPUT})
file(ARCHIVE_CREATE OUTPUT ${OUTPUT} PATHS ${FILES} FORMAT zip)
