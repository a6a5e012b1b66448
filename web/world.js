// The world Top Ten, loaded by the page where kelpin-server serves it (the
// server marks the page it serves): today's best ten beside the game, and
// after a round of today's deal the offer to send its recording (never a
// score: the server plays the round back). Every entry's round can be
// watched in the page's own watcher or downloaded, for anyone to check (the
// desktop's --verify plays it back too). Names are put in as text, never as
// markup; the markup below is this file's own.
'use strict';
(function () {
  var holder = document.createElement('div');
  holder.innerHTML = '<aside id="world" hidden aria-labelledby="world-title">' +
    '<style>' +
    '#world { max-width: 640px; margin: 0 auto; padding-top: 0.5em; text-align: left; }' +
    'body.beside #page { width: 16em; }' +
    '#world h2 { margin: 0; font-size: 14px; font-weight: normal; color: #ddd; }' +
    '#world ol { margin: 0.25em 0; padding-left: 2em; }' +
    '#world li span { float: right; }' +
    '#world li button, #world li a { font: inherit; font-size: 11px; margin-left: 0.5em; }' +
    '#world-send input { font: inherit; width: 12em; }' +
    '</style>' +
    '<h2 id="world-title">World Top Ten</h2>' +
    '<p id="world-deal"></p>' +
    '<ol id="world-top"></ol>' +
    '<form id="world-send" hidden>' +
    '<label>Name <input id="world-name" maxlength="17" autocomplete="nickname" required></label>' +
    '<button type="submit">Send to the world Top Ten</button>' +
    '</form>' +
    '<p id="world-note" role="status"></p>' +
    '</aside>';
  // With the page's lines: under the picture or beside it, as the page lays them out.
  document.getElementById('page').appendChild(holder.firstChild);
})();
var kelpinWorld = (function () {
  var $ = function (id) { return document.getElementById(id); };
  var aside = $('world'), list = $('world-top'), deal = $('world-deal'), form = $('world-send');
  var nameInput = $('world-name'), note = $('world-note');
  var daily = null, pending = null;

  function json(r) {
    var type = r.headers.get('Content-Type') || '';
    if (type.indexOf('application/json') !== 0) return Promise.resolve(null);
    return r.json().then(function (body) { return {ok: r.ok, body: body}; });
  }
  // The entry's file as the server names it: CODE-RANK-NAME.round.
  function fileName(board, e) { return board.deal + '-' + e.rank + '-' + e.name + '.round'; }
  function watch(board, e) {
    note.textContent = 'Fetching the round of ' + e.name + '…';
    fetch('api/rounds/' + encodeURIComponent(e.round)).then(function (r) {
      if (!r.ok) throw new Error('the server answered ' + r.status);
      return r.arrayBuffer();
    }).then(function (data) {
      note.textContent = '';
      if (window.kelpinWatch) kelpinWatch(data, fileName(board, e));
    }).catch(function (err) { note.textContent = 'The round could not be fetched: ' + err.message; });
  }
  function show(board) {
    deal.textContent = "Today's deal " + board.deal;
    list.textContent = '';
    board.top.forEach(function (e) {
      var li = document.createElement('li'), score = document.createElement('span');
      li.textContent = e.name;
      if (e.round) {
        var see = document.createElement('button'), get = document.createElement('a');
        see.type = 'button';
        see.textContent = 'Watch';
        see.title = 'Watch the round of ' + e.name;
        see.addEventListener('click', function () { watch(board, e); });
        get.textContent = 'Download';
        get.href = 'api/rounds/' + encodeURIComponent(e.round);
        get.download = fileName(board, e);
        li.appendChild(see);
        li.appendChild(get);
      }
      score.textContent = String(e.score);
      li.appendChild(score);
      list.appendChild(li);
    });
    if (!board.top.length) {
      var none = document.createElement('li');
      none.textContent = 'No round yet: be the first.';
      list.appendChild(none);
    }
  }
  // kelpin-server marks the page it serves; elsewhere there is no API to ask.
  var served = document.querySelector('meta[name="kelpin-world"]');
  function refresh() {
    if (!served) return Promise.resolve();
    return fetch('api/daily', {cache: 'no-store'}).then(json).then(function (r) {
      if (!r || !r.ok || !Array.isArray(r.body.top)) return;
      daily = r.body;
      aside.hidden = false;
      show(daily);
    }).catch(function () {});
  }
  // Called when a round ends with its recording (bytes), its deal code and
  // the name of its Top Ten entry, if any; true when the offer is shown.
  function offer(recording, dealCode, entryName) {
    if (!daily || !recording || dealCode !== daily.deal) return false;
    pending = recording;
    nameInput.value = entryName || '';
    note.textContent = '';
    form.hidden = false;
    return true;
  }
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    if (!pending) return;
    note.textContent = 'Sending…';
    fetch('api/rounds?name=' + encodeURIComponent(nameInput.value), {
      method: 'POST', body: pending, headers: {'Content-Type': 'application/octet-stream'}
    }).then(json).then(function (r) {
      if (!r) throw new Error('no answer from the server');
      if (!r.ok) {
        note.textContent = r.body.error || 'Not sent.';
        return;
      }
      pending = null;
      form.hidden = true;
      note.textContent = 'Place ' + r.body.place + ' on the world board with ' + r.body.best + ' points.';
      return refresh();
    }).catch(function (err) { note.textContent = 'Not sent: ' + err.message; });
  });
  refresh();
  return {offer: offer, refresh: refresh};
})();
