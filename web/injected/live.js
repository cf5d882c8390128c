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

  // A same-origin URL of the page's as a decoded path; null for any other.
  function ownPath(text) {
    try {
      var url = new URL(text, document.baseURI);
      return url.origin === location.origin ? decoded(url.pathname) : null;
    } catch {
      return null;
    }
  }

  // The URLs of a srcset: each candidate's URL runs to the next white space, less the commas
  // that end it.
  var srcsetUrls = /(^|,)([\s,]*)(\S*[^\s,])/g;

  // Calls `each` with every image URL of the page's <img> elements and <picture> sources, and
  // puts back what it returns.
  function eachImage(each) {
    var all = document.querySelectorAll("img, picture > source");
    for (var i = 0; i < all.length; i++) {
      var element = all[i];
      var src = element.localName === "img" && element.getAttribute("src");
      var renewedSrc = src && each(src);
      if (renewedSrc !== src) element.setAttribute("src", renewedSrc);
      var srcset = element.getAttribute("srcset");
      if (!srcset) continue;
      var renewed = srcset.replace(srcsetUrls, function (whole, start, space, url) {
        return start + space + each(url);
      });
      if (renewed !== srcset) element.setAttribute("srcset", renewed);
    }
  }

  function shownImages() {
    var shown = {};
    eachImage(function (url) {
      var path = ownPath(url);
      if (path !== null) shown[path] = true;
      return url;
    });
    return shown;
  }

  // Points every image URL of the page whose path is in `changed` at a fresh copy; the browser
  // shows the old image until the new one has loaded.
  function replaceImages(changed) {
    var stamp = String(Date.now());
    eachImage(function (text) {
      var path = ownPath(text);
      if (path === null || !changed[path]) return text;
      var url = new URL(text, document.baseURI);
      url.searchParams.set("tessary-live", stamp);
      return url.href;
    });
  }

  // Says once, in the console, that changes of what this page loaded from these folders are
  // not seen ("" stands for every folder); the server sends it as an event of type "off".
  var saidOff = false;
  function refreshingOff(change) {
    var folders = change.folders instanceof Array ? change.folders : [];
    var paths = loadedPaths();
    for (var i = 0; i < folders.length; i++)
      for (var j = 0; j < paths.length; j++) {
        var folder = String(folders[i]);
        if (saidOff || (folder !== "" && paths[j].slice(0, paths[j].lastIndexOf("/") + 1) !== folder)) continue;
        saidOff = true;
        console.warn("Tessary: live refresh is off for this page: " + String(change.off) + ".");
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
    if (change && typeof change.off === "string") return refreshingOff(change);
    var names = change && change.paths instanceof Array ? change.paths : [];
    var paths = loadedPaths();
    var shown = null;
    var sheets = false;
    var images = null;
    var other = false;
    for (var i = 0; i < names.length; i++)
      for (var j = 0; j < paths.length; j++) {
        if (!touches(String(names[i]), paths[j])) continue;
        if (/\.css$/i.test(paths[j])) {
          sheets = true;
          continue;
        }
        // An image the page shows is fetched again in place; anything else it loaded (an image
        // drawn by a sheet or a script too) reloads the page.
        if (!shown) shown = shownImages();
        if (!shown[paths[j]]) other = true;
        else (images = images || {})[paths[j]] = true;
      }
    if (other) {
      if (source) source.close();
      location.reload();
      return;
    }
    if (sheets) replaceSheets();
    if (images) replaceImages(images);
  }

  // The browser gives up on a stream that was refused (503, when the preview holds as many as
  // it may) or that ended for good; such a stream is tried again here, first after the 1 s that
  // the refusal's retry-after asks for, then twice as long each time, up to 30 s.
  var firstWait = 1000;
  var longestWait = 30000;
  var wait = firstWait;
  function listen(pass) {
    var own = new EventSource("/.tessary/events");
    source = own;
    own.onopen = function () {
      wait = firstWait;
    };
    own.onmessage = function (message) {
      if (pass) pass(message.data);
      changed(message.data);
    };
    own.addEventListener("off", own.onmessage);
    own.onerror = function () {
      if (own.readyState !== 2 || source !== own) return; // not closed: the browser tries again itself
      setTimeout(function () {
        listen(pass);
      }, wait);
      wait = Math.min(wait * 2, longestWait);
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
