// Thornvale: gather the glowing seeds of the valley, keep away from the
// thornlings. Every picture, setting and animation comes from the game's
// resources under the version folder; the game starts once all are loaded.
// ES5 with XMLHttpRequest and canvas 2D only: the launcher's browser control
// on Windows shows the page in IE9 document mode.
(function () {
  "use strict";
  var RES = window.THORNVALE_RES || "/res/1/";
  var W = 960, H = 540;
  var canvas = document.getElementById("field");
  var ctx = canvas.getContext("2d");
  var hud = document.getElementById("hud");
  var state = { phase: "loading", images: {}, data: {}, conf: {}, loaded: 0, failed: 0, total: 0 };
  window.thornvale = state;

  // ---- loading ------------------------------------------------------------
  function parseConf(text) {
    var out = {};
    text.split(/\r?\n/).forEach(function (line) {
      var m = /^\s*([^#=\s][^=]*?)\s*=\s*(.*?)\s*$/.exec(line);
      if (m) out[m[1]] = m[2];
    });
    return out;
  }

  // GET as text; binary data as one character per byte (x-user-defined
  // keeps each byte's value in the low 8 bits). done(text) or done(null).
  function get(url, binary, done) {
    var xhr = new XMLHttpRequest();
    xhr.open("GET", url, true);
    if (binary && xhr.overrideMimeType) xhr.overrideMimeType("text/plain; charset=x-user-defined");
    xhr.onreadystatechange = function () {
      if (xhr.readyState === 4) done(xhr.status === 200 ? xhr.responseText : null);
    };
    xhr.send(null);
  }

  // Little-endian numbers of such a byte string.
  function u16(d, at) { return (d.charCodeAt(at) & 255) | (d.charCodeAt(at + 1) & 255) << 8; }
  function i16(d, at) { var v = u16(d, at); return v >= 32768 ? v - 65536 : v; }

  function loadOne(path, finished) {
    var done = function (ok) { if (ok) state.loaded++; else state.failed++; drawLoading(); finished(); };
    if (/\.(png|jpg)$/.test(path)) {
      var img = new Image();
      img.onload = function () { state.images[path] = img; done(true); };
      img.onerror = function () { done(false); };
      img.src = RES + path;
    } else {
      var conf = /\.conf$/.test(path);
      get(RES + path, !conf, function (text) {
        if (text !== null) {
          if (conf) state.conf[path] = parseConf(text);
          else state.data[path] = text;
        }
        done(text !== null);
      });
    }
  }

  function drawLoading() {
    fit();
    ctx.fillStyle = "#0d0c12";
    ctx.fillRect(0, 0, W, H);
    var p = state.total ? (state.loaded + state.failed) / state.total : 0;
    ctx.fillStyle = "#2a2536";
    ctx.fillRect(W / 2 - 200, H / 2, 400, 14);
    ctx.fillStyle = "#e3a93b";
    ctx.fillRect(W / 2 - 200, H / 2, 400 * p, 14);
    ctx.fillStyle = "#e9dfc8";
    ctx.font = "16px sans-serif";
    ctx.textAlign = "center";
    ctx.fillText("正在加载荆棘谷的资源 " + (state.loaded + state.failed) + " / " + state.total, W / 2, H / 2 - 14);
  }

  function loadAll(ready) {
    get(RES + "conf/assets.conf", false, function (text) {
      var paths = (text || "").split(/\r?\n/).filter(function (l) { return l && l.charAt(0) !== "#"; });
      var left = paths.length;
      state.total = paths.length + 1;
      state.loaded = text === null ? 0 : 1;
      state.failed = text === null ? 1 : 0;
      if (!left) ready();
      paths.forEach(function (path) { loadOne(path, function () { if (--left === 0) ready(); }); });
    });
  }

  // Animation data: "TVAN", frames, fps, then sprite number and offset per frame.
  function animation(path) {
    var d = state.data[path];
    if (!d || d.length < 8) return { frames: [{ sprite: 0, dx: 0, dy: 0 }], fps: 8 };
    var n = u16(d, 4), fps = u16(d, 6), frames = [];
    for (var i = 0; i < n && 8 + i * 6 + 6 <= d.length; i++)
      frames.push({ sprite: u16(d, 8 + i * 6), dx: i16(d, 10 + i * 6), dy: i16(d, 12 + i * 6) });
    return { frames: frames, fps: fps };
  }

  // Patrol paths: "TVPT", count, then points.
  function patrol(path) {
    var d = state.data[path], pts = [];
    if (!d) return [{ x: 480, y: 270 }];
    var n = u16(d, 4);
    for (var i = 0; i < n && 10 + i * 4 <= d.length; i++) pts.push({ x: u16(d, 6 + i * 4), y: u16(d, 8 + i * 4) });
    return pts;
  }

  function sprite(stem, n) {
    var s = String(n % 100);
    return state.images[stem + (s.length < 2 ? "0" + s : s) + ".png"];
  }

  // ---- the game -----------------------------------------------------------
  var keys = {}, target = null, game = null, autoplay = false, last = 0, anims = {};

  function levelConf(n) {
    var s = String(n);
    return state.conf["conf/level_" + (s.length < 2 ? "0" + s : s) + ".conf"] || {};
  }

  function startRound() {
    var g = state.conf["conf/game.conf"] || {};
    game = { level: 0, seeds: 0, score: 0, hearts: +g.hearts || 3, hit: 0, bursts: [],
             hero: { x: W / 2, y: H / 2, speed: +g.hero_speed || 230 },
             perLevel: +g.seeds_per_level || 8, levels: +g.levels || 8 };
    startLevel(1);
    state.phase = "playing";
  }

  function startLevel(n) {
    var c = levelConf(n);
    game.level = n;
    game.levelSeeds = 0;
    game.conf = c;
    game.backdrop = state.images[c.backdrop] || state.images["backdrops/vale_00.jpg"];
    game.path = patrol(c.path);
    game.foes = [];
    for (var i = 0; i < (+c.foes || 2); i++)
      game.foes.push({ x: 0, y: 0, at: i * game.path.length / (+c.foes || 2), speed: +c.foe_speed || 60, kind: i % 3 === 2 ? "bramble" : "thornling" });
    game.items = [];
    for (var k = 0; k < (+c.seeds || 4); k++) spawnSeed();
    game.gem = null;
  }

  function spawnSeed() {
    game.items.push({ x: 60 + Math.random() * (W - 120), y: 80 + Math.random() * (H - 170), t: Math.random() * 8 });
  }

  function endRound() {
    state.phase = "over";
    autoplay = false;
    document.getElementById("auto").className = "auto";
  }

  function step(dt) {
    var h = game.hero, vx = 0, vy = 0;
    if (keys.ArrowLeft || keys.a) vx -= 1;
    if (keys.ArrowRight || keys.d) vx += 1;
    if (keys.ArrowUp || keys.w) vy -= 1;
    if (keys.ArrowDown || keys.s) vy += 1;
    if (autoplay) target = autoTarget();
    if (!vx && !vy && target) {
      var tx = target.x - h.x, ty = target.y - h.y, d = Math.hypot(tx, ty);
      if (d > 4) { vx = tx / d; vy = ty / d; } else target = null;
    }
    var len = Math.hypot(vx, vy) || 1;
    h.x = Math.max(24, Math.min(W - 24, h.x + vx / len * h.speed * dt));
    h.y = Math.max(40, Math.min(H - 60, h.y + vy / len * h.speed * dt));
    h.moving = !!(vx || vy);

    game.foes.forEach(function (f) {
      f.at = (f.at + dt * f.speed / 40) % game.path.length;
      var i = Math.floor(f.at), a = game.path[i], b = game.path[(i + 1) % game.path.length], t = f.at - i;
      var px = a.x + (b.x - a.x) * t, py = a.y + (b.y - a.y) * t;
      // Thornlings leave their path to chase a hero who comes close.
      var cx = h.x - px, cy = h.y - py, cd = Math.hypot(cx, cy);
      var pull = f.kind === "thornling" && cd < 170 ? (170 - cd) / 170 * 60 : 0;
      f.x = px + (cd ? cx / cd * pull : 0);
      f.y = py + (cd ? cy / cd * pull : 0);
      if (game.hit <= 0 && Math.hypot(f.x - h.x, f.y - h.y) < 38) {
        game.hearts--;
        game.hit = 1.2;
        if (game.hearts <= 0) endRound();
      }
    });
    game.hit -= dt;

    game.items = game.items.filter(function (s) {
      s.t += dt;
      if (Math.hypot(s.x - h.x, s.y - h.y) > 30) return true;
      game.seeds++;
      game.levelSeeds++;
      game.score += 10 * game.level;
      game.bursts.push({ x: s.x, y: s.y, t: 0 });
      return false;
    });
    if (game.gem && Math.hypot(game.gem.x - h.x, game.gem.y - h.y) < 30) {
      game.score += 50;
      game.bursts.push({ x: game.gem.x, y: game.gem.y, t: 0 });
      game.gem = null;
    }
    if (!game.gem && Math.random() < dt / 6)
      game.gem = { x: 80 + Math.random() * (W - 160), y: 90 + Math.random() * (H - 190), kind: Math.floor(Math.random() * 24) };
    if (game.items.length === 0) {
      if (game.levelSeeds >= game.perLevel) startLevel(game.level % game.levels + 1);
      else for (var k = 0; k < (+game.conf.seeds || 4); k++) spawnSeed();
    }
    game.bursts = game.bursts.filter(function (b) { b.t += dt; return b.t < 0.5; });
  }

  // Offline play: head for the nearest seed, away from thornlings close by.
  function autoTarget() {
    var h = game.hero, best = null, bd = 1e9;
    game.items.forEach(function (s) {
      var d = Math.hypot(s.x - h.x, s.y - h.y);
      if (d < bd) { bd = d; best = s; }
    });
    if (!best) return null;
    var x = best.x, y = best.y;
    game.foes.forEach(function (f) {
      var d = Math.hypot(f.x - h.x, f.y - h.y);
      if (d < 90) { x += (h.x - f.x) * 2; y += (h.y - f.y) * 2; }
    });
    return { x: x, y: y };
  }

  function frameOf(name, time) {
    var a = anims[name] || (anims[name] = animation("anim/" + name + ".dat"));
    return a.frames[Math.floor(time * a.fps) % a.frames.length];
  }

  function drawImage(img, x, y, w, h) {
    if (img) ctx.drawImage(img, x, y, w || img.width, h || img.height);
  }

  function drawWorld(time) {
    var g = game || { level: 1, conf: levelConf(1) };
    var bd = g.backdrop || state.images[(levelConf(1).backdrop)] || state.images["backdrops/vale_00.jpg"];
    drawImage(bd, 0, 0, W, H);
    var set = (+g.conf.tile_set || 0) * 16;
    for (var x = 0; x < W; x += 64) drawImage(sprite("images/tiles/tile_", set + (x / 64) % 16), x, H - 48, 64, 48);
    if (!game) return;
    game.items.forEach(function (s) {
      var f = frameOf("seed", s.t);
      drawImage(sprite("images/items/seed_", f.sprite), s.x - 16 + f.dx, s.y - 16 + f.dy);
    });
    if (game.gem) drawImage(sprite("images/items/gem_", game.gem.kind), game.gem.x - 16, game.gem.y - 16);
    game.foes.forEach(function (f) {
      var a = frameOf(f.kind, time);
      drawImage(sprite("images/foes/" + f.kind + "_", a.sprite), f.x - 32 + a.dx, f.y - 32 + a.dy);
    });
    var h = game.hero, hf = frameOf("hero", h.moving ? time : 0);
    if (game.hit <= 0 || Math.floor(time * 10) % 2)
      drawImage(sprite("images/hero/hero_", hf.sprite), h.x - 32 + hf.dx, h.y - 48 + hf.dy);
    game.bursts.forEach(function (b) {
      var f = frameOf("burst", b.t);
      drawImage(sprite("images/fx/burst_", f.sprite), b.x - 32, b.y - 32);
    });
    for (var i = 0; i < game.hearts; i++) drawImage(state.images["images/ui/icon_00.png"], 12 + i * 40, 10, 36, 36);
    drawImage(state.images["images/ui/icon_01.png"], W - 150, 10, 36, 36);
    ctx.fillStyle = "#fff3cf";
    ctx.font = "bold 22px sans-serif";
    ctx.textAlign = "left";
    ctx.fillText(String(game.score), W - 106, 36);
  }

  function banner(title, sub) {
    ctx.fillStyle = "rgba(13, 12, 18, 0.6)";
    ctx.fillRect(0, H / 2 - 70, W, 130);
    ctx.textAlign = "center";
    ctx.fillStyle = "#f2c66d";
    ctx.font = "bold 40px sans-serif";
    ctx.fillText(title, W / 2, H / 2 - 10);
    ctx.fillStyle = "#e9dfc8";
    ctx.font = "18px sans-serif";
    ctx.fillText(sub, W / 2, H / 2 + 30);
  }

  function frame(now) {
    var time = now / 1000, dt = Math.min(0.05, last ? time - last : 0);
    last = time;
    fit();
    if (state.phase === "playing") step(dt);
    drawWorld(time);
    if (state.phase === "title") banner("荆棘谷 THORNVALE", "方向键或鼠标移动，收集发光的种子 · 点击或按空格开始");
    if (state.phase === "over") banner("本局结束 · 得分 " + game.score, "点击或按空格再来一局");
    hud.textContent = game && state.phase === "playing"
        ? "山谷 " + game.level + " · " + (game.conf.name || "") + " · 种子 " + game.seeds
        : "资源 " + state.loaded + " / " + state.total + (state.failed ? " · 失败 " + state.failed : "");
    if (!state.firstFrameMs) reportFirstFrame();
    nextFrame(frame);
  }

  // IE9 has neither animation frames nor a page clock: a timer and the time
  // since the script started stand in.
  var started = new Date().getTime();
  function pageTime() {
    return window.performance && performance.now ? performance.now() : new Date().getTime() - started;
  }
  function nextFrame(f) {
    if (window.requestAnimationFrame) window.requestAnimationFrame(f);
    else setTimeout(function () { f(pageTime()); }, 16);
  }

  // The first frame drawn with every resource loaded: the figure the
  // platform keeps in its request log.
  function reportFirstFrame() {
    state.firstFrameMs = Math.round(pageTime());
    var q = "ms=" + state.firstFrameMs + "&assets=" + state.loaded + "&failed=" + state.failed;
    get("/stats/first-frame?" + q, false, function () {});
  }

  // The canvas keeps the field's shape inside the window.
  function fit() {
    var cw = canvas.clientWidth, ch = canvas.clientHeight, scale = Math.min(cw / W, ch / H) || 1;
    var dpr = window.devicePixelRatio || 1;
    var pw = Math.round(cw * dpr), ph = Math.round(ch * dpr);
    if (canvas.width !== pw || canvas.height !== ph) { canvas.width = pw; canvas.height = ph; }
    ctx.setTransform(scale * dpr, 0, 0, scale * dpr, (cw - W * scale) / 2 * dpr, (ch - H * scale) / 2 * dpr);
    ctx.fillStyle = "#0d0c12";
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillRect(0, 0, pw, ph);
    ctx.restore();
    fit.scale = scale;
    fit.ox = (cw - W * scale) / 2;
    fit.oy = (ch - H * scale) / 2;
  }

  function begin() {
    if (state.phase === "title" || state.phase === "over") startRound();
  }

  // By key code: IE9 names the keys differently ("Left", "Spacebar").
  var KEY_NAMES = { 32: " ", 37: "ArrowLeft", 38: "ArrowUp", 39: "ArrowRight", 40: "ArrowDown" };
  function keyName(e) {
    return KEY_NAMES[e.keyCode] || String.fromCharCode(e.keyCode).toLowerCase();
  }
  window.addEventListener("keydown", function (e) {
    keys[keyName(e)] = true;
    if (keyName(e) === " ") { begin(); e.preventDefault(); }
  });
  window.addEventListener("keyup", function (e) { keys[keyName(e)] = false; });
  canvas.addEventListener("mousedown", function (e) {
    if (state.phase !== "playing") return begin();
    var r = canvas.getBoundingClientRect();
    target = { x: (e.clientX - r.left - fit.ox) / fit.scale, y: (e.clientY - r.top - fit.oy) / fit.scale };
  });
  document.getElementById("stay").addEventListener("click", function () {
    document.getElementById("tip").className = "tip";
  });

  // ---- what the launcher calls ---------------------------------------------
  // While a round is in progress the page asks the player itself (its own
  // tip with a "退出" link) and answers "1", so the launcher asks nothing;
  // otherwise the launcher's own question comes.
  window.getTips = function () {
    if (state.phase !== "playing") return "";
    document.getElementById("tip").className = "tip on";
    return "1";
  };
  // Offline play: the hero gathers seeds on his own until the round ends.
  window.ShowOffLineHook = function () {
    if (state.phase === "loading") return "";
    autoplay = !autoplay;
    if (autoplay) begin();
    document.getElementById("auto").className = autoplay ? "auto on" : "auto";
    return "";
  };

  drawLoading();
  loadAll(function () {
    state.phase = "title";
    nextFrame(frame);
  });
})();
