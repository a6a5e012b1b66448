# Puts the page, flat, into OUT: exactly the files it loads and nothing else.
#   cmake -DOUT=dir -DSOURCE=web -DPROGRAM=dir-of-kelpin.js -DICONS=dir -P stage.cmake
set(files ${SOURCE}/index.html ${SOURCE}/manifest.webmanifest ${PROGRAM}/kelpin.js ${PROGRAM}/kelpin.wasm
          ${ICONS}/kelpin-32.png ${ICONS}/kelpin-256.png ${ICONS}/kelpin.svg)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${files} DESTINATION ${OUT})

# The service worker's cache is named by what it caches: a new build is a new
# cache, and the old one is dropped when the new worker takes over.
set(all "")
foreach(f IN LISTS files)
  file(SHA256 ${f} h)
  string(APPEND all "${h}")
endforeach()
string(SHA256 version "${all}")
string(SUBSTRING ${version} 0 16 KELPIN_CACHE_VERSION)
configure_file(${SOURCE}/sw.js ${OUT}/sw.js @ONLY)
