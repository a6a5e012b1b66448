# Reads the program's read-only data (where its strings live; debug
# information is elsewhere) and checks how it names its source files:
#   cmake -DPROGRAM=kelpin -DOBJCOPY=objcopy -DSOURCE_DIR=/src -DSCRATCH=out -P source_names.cmake
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.rodata ${PROGRAM} ${SCRATCH}
                RESULT_VARIABLE failed ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR "cannot read the read-only data of ${PROGRAM}: ${why}")
endif()
file(STRINGS ${SCRATCH} names REGEX "src/[a-z_/]+\\.(cpp|h)")
file(REMOVE ${SCRATCH})

# The program does name files (its run-time errors say where they happened),
# so finding none would mean this check looks in the wrong place.
if(NOT names)
  message(FATAL_ERROR "found no source file names in ${PROGRAM}: nothing checked")
endif()
set(absolute "")
foreach(name IN LISTS names)
  string(FIND "${name}" "${SOURCE_DIR}/" at)
  if(NOT at EQUAL -1)
    list(APPEND absolute "${name}")
  endif()
endforeach()
if(absolute)
  list(JOIN absolute "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} names source files by the build machine's path:\n  ${shown}")
endif()
list(LENGTH names count)
message(STATUS "${count} source file name(s), all relative to the source tree")
