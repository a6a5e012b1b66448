// The web floor's page side: the canvas, the palette conversion, the clicks.
mergeInto(LibraryManager.library, {
  $floor: {clicks: [], image: null, words: null, context: null, shown: false},

  floor_present__deps: ['$floor'],
  floor_present: function(pixels, registers) {
    if (!floor.context) {
      var canvas = document.getElementById('screen');
      floor.context = canvas.getContext('2d', {alpha: false});
      floor.image = floor.context.createImageData(640, 480);
      floor.words = new Uint32Array(floor.image.data.buffer);
      canvas.addEventListener('mousedown', function(e) {
        var r = canvas.getBoundingClientRect();
        var x = Math.floor((e.clientX - r.left) * 640 / r.width), y = Math.floor((e.clientY - r.top) * 480 / r.height);
        if (x >= 0 && x < 640 && y >= 0 && y < 480) floor.clicks.push(x * 65536 + y);
      });
      canvas.addEventListener('contextmenu', function(e) { e.preventDefault(); });
    }
    var rgba = new Uint32Array(16);
    for (var i = 0; i < 16; i++) {
      var c = function(v) { return (v << 2) | (v >> 4); };
      rgba[i] = 0xFF000000 | (c(HEAPU8[registers + 3 * i + 2]) << 16) | (c(HEAPU8[registers + 3 * i + 1]) << 8) |
                c(HEAPU8[registers + 3 * i]);
    }
    var words = floor.words;
    for (var p = 0; p < 640 * 480; p++) words[p] = rgba[HEAPU8[pixels + p] & 15];
    floor.context.putImageData(floor.image, 0, 0);
    if (!floor.shown) {
      floor.shown = true;
      performance.mark('kelpin-first-frame');
      document.body.dataset.state = 'running';
    }
  },

  floor_take_click__deps: ['$floor'],
  floor_take_click: function() {
    return floor.clicks.length ? floor.clicks.shift() : -1;
  },
});
