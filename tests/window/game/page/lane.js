// A small game on Phaser 3, reaching its host as a real game does: the
// loader's XMLHttpRequests (blob for pictures, array buffer for data and
// sound), fetch with Request objects, a load built from the address a
// response reports, a saved game posted, and the game socket through
// reconnecting-websocket. What each step saw goes to the host in one report;
// the window test reads what arrived there from the host's own log.
(function () {
  "use strict";
  var report = { host: location.hostname, checks: {} };
  var pending = ["loader", "movie", "next-fetch", "next-xhr", "save", "save-next", "socket"];

  function record(name, passed, detail) {
    if (report.checks[name] !== undefined) return;
    report.checks[name] = { passed: passed, detail: detail };
    if (pending.every(function (n) { return report.checks[n] !== undefined; })) {
      fetch("report", { method: "POST", headers: { "Content-Type": "application/json" },
                        body: JSON.stringify(report) }).catch(function () {});
    }
  }
  function failed(name) {
    return function (error) { record(name, false, String(error)); };
  }

  // The movie, asked for as a Request; the next load is built from the
  // address its response reports, as a game player does with its movie's folder.
  function playMovie() {
    fetch(new Request("assets/movie.swf")).then(function (response) {
      return response.arrayBuffer().then(function (bytes) {
        record("movie", response.ok, response.status + " " + response.url + " " + bytes.byteLength + " bytes");
        var next = new URL("next.dat", response.url).href;
        fetch(next).then(function (r) {
          return r.text().then(function (text) {
            record("next-fetch", r.ok && text === "next level\n", r.status + " " + next);
          });
        }).catch(failed("next-fetch"));
        var xhr = new XMLHttpRequest();
        xhr.open("GET", next);
        xhr.responseType = "arraybuffer";
        xhr.onload = function () { record("next-xhr", xhr.status === 200, xhr.status + " " + next); };
        xhr.onerror = failed("next-xhr");
        xhr.send();
        // And a save posted as a Request to an address built the same way.
        var saveNext = new URL("save.dat", response.url).href;
        fetch(new Request(saveNext, { method: "POST", body: "score=43&level=2" }))
          .then(function (r) { record("save-next", r.ok, r.status + " " + saveNext); })
          .catch(failed("save-next"));
      });
    }).catch(failed("movie"));

    // A saved game, posted as a Request with its body.
    fetch(new Request("assets/save.dat", { method: "POST", body: "score=42&level=1",
                                           headers: { "Content-Type": "application/x-www-form-urlencoded" } }))
      .then(function (r) { record("save", r.ok, r.status + " " + r.url); })
      .catch(failed("save"));
  }

  function connect() {
    var socket = new ReconnectingWebSocket("wss://" + location.host + "/ws/game?room=lane", [],
                                           { maxRetries: 0, connectionTimeout: 20000 });
    socket.addEventListener("message", function (event) {
      var reply = {};
      try { reply = JSON.parse(event.data); } catch (e) {}
      record("socket", reply.gate === "accepted", String(event.data));
      socket.close();
    });
    socket.addEventListener("error", function () { record("socket", false, "error"); });
    socket.addEventListener("close", function (event) { record("socket", false, "closed " + event.code); });
  }

  var Lane = new Phaser.Class({
    Extends: Phaser.Scene,
    initialize: function Lane() { Phaser.Scene.call(this, { key: "lane" }); },
    preload: function () {
      var failures = [];
      this.load.on("loaderror", function (file) { failures.push(file.key + " " + file.src); });
      this.load.on("complete", function (loader, done, errors) {
        record("loader", errors === 0, done + " loaded, " + errors + " failed " + failures.join(", "));
      });
      this.load.setPath("assets/");
      this.load.image("ship", "ship.dat");
      this.load.image("sea", "sea.png");
      this.load.binary("level", "level.dat", Uint8Array);
      this.load.audio("chime", [{ type: "wav", url: "chime.dat" }]);
    },
    create: function () {
      var level = this.cache.binary.get("level");
      var island = level ? Phaser.Display.Color.GetColor(level[4], level[5], level[6]) : 0x000000;
      this.add.tileSprite(0, 300, 640, 100, "sea").setOrigin(0, 0);
      this.add.rectangle(420, 80, 160, 120, island).setOrigin(0, 0);
      this.add.image(120, 120, "ship").setOrigin(0, 0).setScale(2);
      report.audio = this.cache.audio.exists("chime") ? "decoded" : "not decoded";
      report.textures = ["ship", "sea"].filter(function (key) { return this.textures.exists(key); }, this);
      playMovie();
      connect();
    }
  });

  new Phaser.Game({
    type: Phaser.CANVAS,
    parent: "game",
    width: 640,
    height: 400,
    backgroundColor: "#1f6f3f",
    banner: false,
    scene: Lane
  });
})();
