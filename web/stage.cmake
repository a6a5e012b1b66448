# Puts the page, flat, into OUT: exactly the files it loads and nothing else.
#   cmake -DOUT=dir -DSOURCE=web -DPROGRAM=dir-of-kelpin.js -DICONS=dir -P stage.cmake
set(copied ${SOURCE}/manifest.webmanifest ${PROGRAM}/kelpin.js ${PROGRAM}/kelpin.wasm ${ICONS}/kelpin-32.png
           ${ICONS}/kelpin-192.png ${ICONS}/kelpin-256.png ${ICONS}/kelpin-512.png ${ICONS}/kelpin-maskable.png
           ${ICONS}/kelpin.svg)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${copied} DESTINATION ${OUT})
# The program's JavaScript runs whole at the start: the engine is told so, and
# compiles its functions while it loads the file instead of at each first call.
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
# With a minifier (CLOSURE, the one the program's JavaScript is minified
# with), the page's own scripts are minified too; where it fails a script
# stays as it is.
if(CLOSURE)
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
    execute_process(COMMAND ${CLOSURE} --js ${work}/in.js --js_output_file ${work}/out.js --compilation_level SIMPLE
                            --language_out ECMASCRIPT_2017 --warning_level QUIET
                    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT failed)
      file(READ ${work}/out.js script)
      string(STRIP "${script}" script)
    endif()
    string(APPEND minified "${head}${script}")
    string(FIND "${page}" "<script>" open)
  endwhile()
  set(page "${minified}${page}")
  file(REMOVE_RECURSE ${work})
endif()
file(WRITE ${OUT}/index.html "${page}")
# Writes a script as OUT/NAME without its comment lines and indentation, and
# minified where there is a minifier (kept as it is where that fails).
function(stage_script name text)
  string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "\n[ \t]+" "\n" text "${text}")
  file(WRITE ${OUT}/${name} "${text}")
  if(CLOSURE)
    execute_process(COMMAND ${CLOSURE} --js ${OUT}/${name} --js_output_file ${OUT}/${name}.min --compilation_level SIMPLE
                            --language_out ECMASCRIPT_2017 --warning_level QUIET
                    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT failed)
      file(RENAME ${OUT}/${name}.min ${OUT}/${name})
    endif()
    file(REMOVE ${OUT}/${name}.min)
  endif()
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
