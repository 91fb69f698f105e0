(function () {
  if (window.__vrlLauncher) return;
  window.__vrlLauncher = "";
  window.__vrlTok = "";
  var HOST = "";

  // The game host's asset files, rewritten to its gated path on https, or null.
  function gated(u) {
    try {
      var url = new URL(String(u), location.href);
      if (url.hostname !== HOST) return null;
      if (/^\/act_web_tiyan\//.test(url.pathname) && /\.(swf|dat)$/i.test(url.pathname)) {
        url.protocol = "https:";
        url.port = "";
        url.pathname = "/g" + url.pathname;
        return url.toString();
      }
      return null;
    } catch (e) {
      return null;
    }
  }

  // An asset address already on the gated path, as a game builds it from a
  // response's URL (the engine reports the rewritten one): it is not rewritten
  // again, but without the token the game host refuses it. Only on https, as
  // the rewrite sends it, so that the token never travels in clear.
  function onGate(u) {
    try {
      var url = new URL(String(u), location.href);
      return url.hostname === HOST && url.protocol === "https:" &&
        /^\/g\/act_web_tiyan\//.test(url.pathname) && /\.(swf|dat)$/i.test(url.pathname);
    } catch (e) {
      return false;
    }
  }

  var oFetch = window.fetch;
  window.fetch = function (input, init) {
    var url;
    var plain = typeof input === "string" || input instanceof URL;
    if (plain) url = String(input);
    else if (input) url = input.url;
    var g = url === undefined ? null : gated(url);
    var keep = g === null && url !== undefined && onGate(url);
    if (g === null && !keep) return oFetch.apply(this, arguments);
    var target, copy, bytes;
    try {
      copy = Object.assign({}, init);
      var headers = new Headers(copy.headers ? copy.headers : input.headers ? input.headers : undefined);
      headers.set("X-VRL-T", window.__vrlTok);
      copy.headers = headers;
      if (keep) target = input;
      else if (plain) target = g;
      else {
        // A Request goes as a new one to the gated address, built from it so
        // that its method, body, mode, credentials and the rest go too. Its
        // body comes over as a stream, which the engine does not upload, so
        // the body is sent as the bytes read from a copy of the page's request.
        if (input.body && copy.body === undefined) bytes = input.clone().arrayBuffer();
        target = new Request(g, input);
      }
    } catch (e) {
      // As the page's own fetch answers input it cannot send.
      return Promise.reject(e);
    }
    if (bytes === undefined) return oFetch.call(this, target, copy);
    var self = this;
    return bytes.then(function (body) {
      copy.body = body;
      return oFetch.call(self, target, copy);
    });
  };

  var oOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (m, u) {
    var g = gated(u);
    this.__vrlG = g !== null || onGate(u);
    if (g === null) return oOpen.apply(this, arguments);
    var args = Array.prototype.slice.call(arguments);
    args[1] = g;
    return oOpen.apply(this, args);
  };

  var oSend = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function () {
    // The token of the moment of sending: a refresh between open and send counts.
    if (this.__vrlG === true) this.setRequestHeader("X-VRL-T", window.__vrlTok);
    return oSend.apply(this, arguments);
  };

  var OWS = window.WebSocket;
  var WS = function (u, p) {
    try {
      var url = new URL(String(u), location.href);
      if (url.hostname === HOST && url.pathname === "/ws/game") {
        url.protocol = "wss:";
        url.port = "";
        url.pathname = "/g/ws/game";
        url.searchParams.set("t", window.__vrlTok);
        u = url.toString();
      }
    } catch (e) {}
    // Returning the socket makes WS work with and without new.
    return p === undefined ? new OWS(u) : new OWS(u, p);
  };
  WS.prototype = OWS.prototype;
  WS.CONNECTING = 0;
  WS.OPEN = 1;
  WS.CLOSING = 2;
  WS.CLOSED = 3;
  window.WebSocket = WS;

  document.addEventListener("contextmenu", function (e) { e.preventDefault(); }, true);
  document.addEventListener("dragstart", function (e) { e.preventDefault(); }, true);
})();
