// Keeps the page playable offline after one visit: every file the page loads
// is cached when the worker installs, and answered from the cache first, the
// icons the manifest names too (an app installed, or its launcher redrawn,
// while offline asks for them). The world Top Ten's script is left to the
// network: it needs its server. The cache's name comes
// from the build (a hash of the files), so a new build brings a new cache and
// the old one is dropped when the new worker takes over, at once: the next
// load of the page is the new build. The files are fetched past the HTTP
// cache, which a host may keep for minutes and would hand back the old build.
'use strict';
const CACHE = 'kelpin-@KELPIN_CACHE_VERSION@';
const FILES = ['index.html', 'kelpin.js', 'kelpin.wasm', 'manifest.webmanifest', 'kelpin.svg', 'kelpin-32.png',
               'kelpin-192.png', 'kelpin-256.png', 'kelpin-512.png', 'kelpin-maskable.png'];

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

// A new build being installed when the page is loaded again (a player who
// reloads at once) is waited for, a few seconds at most, so that the load
// brings the new build rather than the old one once more.
function settled() {
  const next = self.registration.installing || self.registration.waiting;
  if (!next) return Promise.resolve();
  return new Promise((resolve) => {
    next.addEventListener('statechange', () => {
      if (next.state === 'activated' || next.state === 'redundant') resolve();
    });
    setTimeout(resolve, 3000);
  });
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // The page itself under any of its addresses (the folder, index.html, with a query).
  const page = request.mode === 'navigate';
  // Looked up in every cache of the origin: a build's files are in its own
  // until the next build has taken over and dropped it, so a page always gets
  // the files of one build, whichever worker answers.
  event.respondWith((page ? settled() : Promise.resolve())
    .then(() => caches.match(page ? 'index.html' : request, {ignoreSearch: true}))
    .then((hit) => hit || fetch(request)));
});
