# Puts the page, flat, into OUT: exactly the files it loads and nothing else.
#   cmake -DOUT=dir -DSOURCE=web -DPROGRAM=dir-of-kelpin.js -DICONS=dir -P stage.cmake
set(copied ${SOURCE}/manifest.webmanifest ${PROGRAM}/kelpin.js ${PROGRAM}/kelpin.wasm ${ICONS}/kelpin-32.png
           ${ICONS}/kelpin-256.png ${ICONS}/kelpin.svg)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${copied} DESTINATION ${OUT})
# The page and the worker go out without their sources' comment lines and
# indentation, which every visit would otherwise download (in neither does a
# line start with // but a comment of the scripts).
file(READ ${SOURCE}/index.html page)
string(REGEX REPLACE "\n[ \t]*//[^\n]*" "" page "${page}")
string(REGEX REPLACE "\n[ \t]+" "\n" page "${page}")
file(WRITE ${OUT}/index.html "${page}")
set(files ${OUT}/index.html ${copied})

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
string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" worker "${worker}")
string(REGEX REPLACE "\n[ \t]+" "\n" worker "${worker}")
file(WRITE ${OUT}/sw.js "${worker}")
