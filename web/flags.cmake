# The web build's settings, read by the top build file before the game's
# libraries are made (so every one of them is compiled alike).
#
#   emcmake cmake -S . -B build-wasm -DKELPIN_HOST_BUILD=<native build folder>
#
# The host tools (font converter, sheet drawer, icon drawer) run only in a
# native build; this one takes their outputs from KELPIN_HOST_BUILD.
set(KELPIN_HOST_BUILD "" CACHE PATH "A native build folder, built, whose font table, chip sheet and icons the web build takes")
if(NOT KELPIN_HOST_BUILD)
  message(FATAL_ERROR "the web build needs -DKELPIN_HOST_BUILD=<a built native build folder> (make web does both)")
endif()
set(KELPIN_FONT_CPP ${KELPIN_HOST_BUILD}/generated/font_cp437.cpp)
set(KELPIN_HOST_SHEET ${KELPIN_HOST_BUILD}/Kelpin.ima)
set(KELPIN_HOST_ICONS ${KELPIN_HOST_BUILD}/packaging/icons)
foreach(needed ${KELPIN_FONT_CPP} ${KELPIN_HOST_SHEET} ${KELPIN_HOST_ICONS}/kelpin-512.png
               ${KELPIN_HOST_ICONS}/kelpin-maskable.png ${KELPIN_HOST_ICONS}/kelpin.svg)
  if(NOT EXISTS ${needed})
    message(FATAL_ERROR "${needed} is missing: build the native build in ${KELPIN_HOST_BUILD} first (make web does)")
  endif()
endforeach()

# No tests, benchmarks or fuzzers here: they run natively.
set(KELPIN_TESTS OFF CACHE BOOL "" FORCE)
set(KELPIN_BENCH OFF CACHE BOOL "" FORCE)
set(KELPIN_FUZZ OFF CACHE BOOL "" FORCE)

# The page's program is built without exceptions and without run-time type
# information (a tenth of what it loads, and a slower start): its ends go
# through the program end (EndProgram), and its waits for the browser are
# direct calls all the way down (KELPIN_DIRECT_WAITS, see DeviceSleep), so
# that the stack switching needs to instrument only the functions on those
# paths. Source paths in the program (the file names behind the run-time
# error's address) are relative to the source tree, so nothing of the build
# machine ends up in what the page loads.
add_compile_definitions(KELPIN_DIRECT_WAITS)
add_compile_options(-flto -fno-exceptions -fno-rtti "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=" "-ffile-prefix-map=${KELPIN_HOST_BUILD}/=")
