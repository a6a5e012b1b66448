# Puts the page, flat, into OUT: exactly the files it loads and nothing else.
#   cmake -DOUT=dir -DSOURCE=web -DPROGRAM=dir-of-kelpin.js -DICONS=dir -DMINIFIER=terser -P stage.cmake
set(copied ${SOURCE}/manifest.webmanifest ${PROGRAM}/kelpin.js ${PROGRAM}/kelpin.wasm ${ICONS}/kelpin-32.png
           ${ICONS}/kelpin-192.png ${ICONS}/kelpin-256.png ${ICONS}/kelpin-512.png ${ICONS}/kelpin-maskable.png
           ${ICONS}/kelpin.svg)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${copied} DESTINATION ${OUT})
# Minifies the script IN into OUT with terser: names inside functions
# shortened, dead code dropped, no comments; the names at the top stay, which
# the page and the program call each other by.
# Debian's terser finds its modules in Debian's node folder, whatever node
# stands first on PATH.
set(ENV{NODE_PATH} "/usr/share/nodejs")
function(minify in out)
  execute_process(COMMAND ${MINIFIER} ${in} --compress passes=3 --mangle --ecma 2017 --output ${out}
                  RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "terser could not minify ${in}:\n${errors}")
  endif()
endfunction()

# The program's JavaScript runs whole at the start: the engine is told so, and
# compiles its functions while it loads the file instead of at each first call.
minify(${PROGRAM}/kelpin.js ${OUT}/kelpin.js)
file(READ ${OUT}/kelpin.js program)
file(WRITE ${OUT}/kelpin.js "//# allFunctionsCalledOnLoad\n${program}")
# The page and the worker go out without their sources' comment lines and
# indentation, which every visit would otherwise download (in neither does a
# line start with // but a comment of the scripts).
file(READ ${SOURCE}/index.html page)
string(REGEX REPLACE "\n[ \t]*//[^\n]*" "" page "${page}")
string(REGEX REPLACE "\n[ \t]+" "\n" page "${page}")
# The style sheet without its comments and the blanks it does not need.
string(FIND "${page}" "<style>" open)
string(FIND "${page}" "</style>" close)
if(open GREATER -1 AND close GREATER open)
  math(EXPR length "${close} - ${open}")
  string(SUBSTRING "${page}" ${open} ${length} style)
  string(REGEX REPLACE "/\\*[^*]*\\*/\n?" "" tight "${style}")
  string(REGEX REPLACE "([:;{},]) " "\\1" tight "${tight}")
  string(REGEX REPLACE " ([{}])" "\\1" tight "${tight}")
  string(REPLACE "${style}" "${tight}" page "${page}")
endif()
# The page's own scripts minified.
set(minified "")
set(work ${OUT}/.minify)
file(MAKE_DIRECTORY ${work})
string(FIND "${page}" "<script>" open)
while(NOT open EQUAL -1)
  math(EXPR from "${open} + 8")
  string(SUBSTRING "${page}" 0 ${from} head)
  string(SUBSTRING "${page}" ${from} -1 page)
  string(FIND "${page}" "</script>" length)
  string(SUBSTRING "${page}" 0 ${length} script)
  string(SUBSTRING "${page}" ${length} -1 page)
  file(WRITE ${work}/in.js "${script}")
  minify(${work}/in.js ${work}/out.js)
  file(READ ${work}/out.js script)
  string(STRIP "${script}" script)
  string(APPEND minified "${head}${script}")
  string(FIND "${page}" "<script>" open)
endwhile()
set(page "${minified}${page}")
file(REMOVE_RECURSE ${work})
file(WRITE ${OUT}/index.html "${page}")
# Writes a script as OUT/NAME, minified.
function(stage_script name text)
  file(WRITE ${OUT}/${name}.in "${text}")
  minify(${OUT}/${name}.in ${OUT}/${name})
  file(REMOVE ${OUT}/${name}.in)
endfunction()

# The world Top Ten's script, which only a page served by kelpin-server loads.
file(READ ${SOURCE}/world.js world)
stage_script(world.js "${world}")
set(files ${OUT}/index.html ${OUT}/world.js ${copied})

# The service worker's cache is named by what it caches: a new build is a new
# cache, and the old one is dropped when the new worker takes over.
set(all "")
foreach(f IN LISTS files)
  file(SHA256 ${f} h)
  string(APPEND all "${h}")
endforeach()
string(SHA256 version "${all}")
string(SUBSTRING ${version} 0 16 KELPIN_CACHE_VERSION)
file(READ ${SOURCE}/sw.js worker)
string(CONFIGURE "${worker}" worker @ONLY)
stage_script(sw.js "${worker}")
