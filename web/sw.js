// Keeps the page playable offline after one visit: every file the page loads
// is cached when the worker installs, and answered from the cache first. The
// large icon is left to the network: only installing the page as an app asks
// for it, and that is done online. The cache's name comes
// from the build (a hash of the files), so a new build brings a new cache and
// the old one is dropped when the new worker takes over, at once: the next
// load of the page is the new build. The files are fetched past the HTTP
// cache, which a host may keep for minutes and would hand back the old build.
'use strict';
const CACHE = 'kelpin-@KELPIN_CACHE_VERSION@';
const FILES = ['index.html', 'kelpin.js', 'kelpin.wasm', 'manifest.webmanifest', 'kelpin-32.png', 'kelpin.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((f) => new Request(f, {cache: 'reload'}))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((n) => n.startsWith('kelpin-') && n !== CACHE).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // The page itself under any of its addresses (the folder, index.html, with a query).
  const key = request.mode === 'navigate' ? 'index.html' : request;
  event.respondWith(
    caches.open(CACHE)
      .then((cache) => cache.match(key, {ignoreSearch: true}))
      .then((hit) => hit || fetch(request)));
});
