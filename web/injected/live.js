// A live preview's page script: reloads the page, or swaps what changed in place, when the server names a change.
(function () {
  "use strict";
  if (!window.EventSource || !window.URL) return;
  if (performance.setResourceTimingBufferSize) performance.setResourceTimingBufferSize(4096);

  function decoded(path) {
    try {
      return decodeURIComponent(path);
    } catch {
      return path;
    }
  }

  function loadedPaths() {
    var own = decoded(location.pathname);
    var paths = [own];
    if (own.charAt(own.length - 1) === "/") paths.push(own + "index.html");
    var entries = performance.getEntriesByType ? performance.getEntriesByType("resource") : [];
    for (var i = 0; i < entries.length; i++) {
      var url = new URL(entries[i].name, location.href);
      if (url.origin === location.origin && url.pathname.indexOf("/.tessary/") !== 0) paths.push(decoded(url.pathname));
    }
    return paths;
  }

  function touches(changed, path) {
    if (changed.charAt(changed.length - 1) === "/") return path === changed;
    return path === changed || path.indexOf(changed + "/") === 0;
  }

  function replaceSheets() {
    var links = document.querySelectorAll('link[rel~="stylesheet"][href]');
    for (var i = 0; i < links.length; i++) {
      var old = links[i];
      var url = new URL(old.href, location.href);
      if (url.origin !== location.origin) continue;
      url.searchParams.set("tessary-live", String(Date.now()));
      var fresh = old.cloneNode(false);
      fresh.href = url.href;
      // The old sheet stays until the new one is there, so the page never shows unstyled.
      fresh.onload = fresh.onerror = (function (gone) {
        return function () {
          if (gone.parentNode) gone.parentNode.removeChild(gone);
        };
      })(old);
      old.parentNode.insertBefore(fresh, old.nextSibling);
    }
  }

  var source = null;
  function changed(data) {
    var change;
    try {
      change = JSON.parse(data);
    } catch {
      return;
    }
    var names = change && change.paths instanceof Array ? change.paths : [];
    var paths = loadedPaths();
    var sheets = false;
    var other = false;
    for (var i = 0; i < names.length; i++)
      for (var j = 0; j < paths.length; j++)
        if (touches(String(names[i]), paths[j])) {
          if (/\.css$/i.test(paths[j])) sheets = true;
          else other = true;
        }
    if (other) {
      if (source) source.close();
      location.reload();
    } else if (sheets) {
      replaceSheets();
    }
  }

  function listen(pass) {
    source = new EventSource("/.tessary/events");
    source.onmessage = function (message) {
      if (pass) pass(message.data);
      changed(message.data);
    };
  }

  if (navigator.locks && window.BroadcastChannel) {
    var channel = new BroadcastChannel("tessary-live");
    channel.onmessage = function (message) {
      changed(message.data);
    };
    // Held for the page's life; the next page takes over when it goes.
    navigator.locks
      .request("tessary-live", function () {
        listen(function (data) {
          channel.postMessage(data);
        });
        return new Promise(function () {});
      })
      .catch(function () {
        if (!source) listen(null); // a frame without an origin of its own gets no lock
      });
  } else {
    listen(null);
  }
})();
