// The page's half of the browser backends (platform/web/*.cpp call these): the canvas painter,
// input, crypto and the user folder in IndexedDB; ravelmoor_web_net.js has the page objects,
// fetch and WebSockets.
// Linked into the loader with --js-library; the page (index.html) hands the module its canvas,
// its preloaded pictures and its crypto functions.

var ravelmoorLibrary = {
  $RM__deps: ['$FS', '$IDBFS', '$ENV'],
  $RM: {
    ctx: null,
    canvas: null,
    events: [],
    textInput: false,
    clipboard: '',
    nextObject: 1,
    syncing: false,
    syncAgain: false,
    timerFrames: 0,
    fileWrites: 0,
    userDir: '/user',
    // The desktop's families in its order of fallback (platform/native/painter_cairo.cpp).
    SERIF: "'EB Garamond', 'EB Garamond 12', 'DejaVu Serif', serif",
    SANS: "Cantarell, 'DejaVu Sans', sans-serif",
    MAX_RASTERS: 64,
    MAX_LAYOUTS: 512,

    str: function(ptr, len) {
      return len === undefined ? UTF8ToString(ptr) :
                                 UTF8Decoder.decode(HEAPU8.subarray(ptr, ptr + len));
    },
    // A JS text handed back as a malloc'd UTF-8 buffer the C++ side frees.
    allocText: function(text) {
      var size = lengthBytesUTF8(text) + 1;
      var ptr = _malloc(size);
      stringToUTF8(text, ptr, size);
      return ptr;
    },
    color: function(r, g, b, a) {
      var c = function(v) { return Math.round(Math.min(1, Math.max(0, v)) * 255); };
      return 'rgba(' + c(r) + ',' + c(g) + ',' + c(b) + ',' + Math.min(1, Math.max(0, a)) + ')';
    },
    pictureUrl: function(path) {
      return path.indexOf('res://') === 0 ? path.substring(6) : path;
    },
    picture: function(path) {
      var pictures = Module['pictures'] || (Module['pictures'] = new Map());
      var url = RM.pictureUrl(path);
      var entry = pictures.get(url);
      if (entry) return entry;
      // Not preloaded: asked for once; it shows from the frame after it has loaded.
      entry = {img: null, ok: false};
      pictures.set(url, entry);
      if (/^[A-Za-z0-9_\-\/]+\.svg$/.test(url) && url.indexOf('..') < 0) {
        var img = new Image();
        img.onload = function() {
          entry.img = img;
          entry.ok = img.naturalWidth > 0 && img.naturalHeight > 0;
        };
        img.src = url;
      }
      return entry;
    },
    roundedRect: function(ctx, x, y, w, h, r) {
      r = Math.max(0, Math.min(r, Math.min(w, h) / 2));
      if (r <= 0) {
        ctx.rect(x, y, w, h);
        return;
      }
      ctx.moveTo(x + r, y);
      ctx.arc(x + w - r, y + r, r, -Math.PI / 2, 0);
      ctx.arc(x + w - r, y + h - r, r, 0, Math.PI / 2);
      ctx.arc(x + r, y + h - r, r, Math.PI / 2, Math.PI);
      ctx.arc(x + r, y + r, r, Math.PI, 3 * Math.PI / 2);
      ctx.closePath();
    },
    evict: function(map, keep) {
      var order = Array.from(map.entries()).sort(function(a, b) { return a[1].used - b[1].used; });
      for (var i = 0; i + keep < order.length; ++i) map.delete(order[i][0]);
    },
    use: 0,
    // The picture drawn once at one size, fit, mirroring and tint, then copied from the cache.
    raster: function(path, w, h, fit, tr, tg, tb, mirror) {
      var key = path + '|' + w + 'x' + h + '|' + fit + mirror + '|' + tr + ',' + tg + ',' + tb;
      var hit = RM.rasters.get(key);
      if (hit) {
        hit.used = ++RM.use;
        return hit.canvas;
      }
      var pic = RM.picture(path);
      if (!pic.ok) return null;
      var canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      var c = canvas.getContext('2d');
      var iw = pic.img.naturalWidth, ih = pic.img.naturalHeight;
      var sx = w / iw, sy = h / ih;
      if (fit === 0) sx = sy = Math.max(sx, sy);
      if (fit === 1) sx = sy = Math.min(sx, sy);
      if (mirror) {
        c.translate(w, 0);
        c.scale(-1, 1);
      }
      c.drawImage(pic.img, (w - iw * sx) / 2, (h - ih * sy) / 2, iw * sx, ih * sy);
      if (tr < 1 || tg < 1 || tb < 1) {
        // Multiplies the colours and keeps the picture's own transparency.
        c.setTransform(1, 0, 0, 1, 0, 0);
        c.globalCompositeOperation = 'multiply';
        c.fillStyle = RM.color(tr, tg, tb, 1);
        c.fillRect(0, 0, w, h);
        c.globalCompositeOperation = 'destination-in';
        if (mirror) {
          c.translate(w, 0);
          c.scale(-1, 1);
        }
        c.drawImage(pic.img, (w - iw * sx) / 2, (h - ih * sy) / 2, iw * sx, ih * sy);
      }
      if (RM.rasters.size >= RM.MAX_RASTERS) RM.evict(RM.rasters, RM.MAX_RASTERS / 2);
      RM.rasters.set(key, {canvas: canvas, used: ++RM.use});
      return canvas;
    },
    font: function(size, sans, bold) {
      return (bold ? 'bold ' : '') + Math.max(1, size) + 'px ' + (sans ? RM.SANS : RM.SERIF);
    },
    // Ascent and descent of a font, for line heights as the desktop's text layout has them.
    fontMetrics: function(font) {
      var m = RM.metrics.get(font);
      if (m) return m;
      RM.ctx.font = font;
      var t = RM.ctx.measureText('Hg');
      m = {ascent: t.fontBoundingBoxAscent, descent: t.fontBoundingBoxDescent};
      RM.metrics.set(font, m);
      return m;
    },
    // A paragraph's characters with their advances rounded to whole pixels, as the desktop's
    // text layout places glyphs, so texts measure, wrap and cut where they do there. A glyph's
    // advance there holds its kerning with the next one; cum[i] is the width of the first i.
    measureRun: function(ctx, text) {
      var chars = Array.from(text);
      var n = chars.length;
      var prefix = [0];
      var joined = '';
      for (var i = 0; i < n; ++i) {
        joined += chars[i];
        prefix.push(ctx.measureText(joined).width);
      }
      var alone = chars.map(function(c) { return RM.charWidth(ctx, c); });
      var cum = [0];
      for (var k = 0; k < n; ++k) {
        var kern = k + 1 < n ? prefix[k + 2] - prefix[k + 1] - alone[k + 1] : 0;
        cum.push(cum[k] + Math.round(alone[k] + kern));
      }
      return {chars: chars, cum: cum};
    },
    charWidth: function(ctx, c) {
      var key = ctx.font + '\x1f' + c;
      var w = RM.charWidths.get(key);
      if (w === undefined) {
        w = ctx.measureText(c).width;
        if (RM.charWidths.size > 20000) RM.charWidths.clear();
        RM.charWidths.set(key, w);
      }
      return w;
    },
    // One line of a paragraph: characters start to end, drawn whole. Its width for the layout
    // is the rounded one; the drawn text is placed by its own width.
    line: function(run, start, end, suffix, suffixWidth) {
      while (end > start && run.chars[end - 1] === ' ') --end;
      var text = run.chars.slice(start, end).join('') + (suffix || '');
      return {text: text, width: run.cum[end] - run.cum[start] + (suffix ? suffixWidth : 0),
              drawWidth: RM.ctx.measureText(text).width};
    },
    // Breaks a paragraph into lines no wider than width: at spaces, and inside a word only when
    // the word alone is wider than the line.
    wrapParagraph: function(run, width, out) {
      var chars = run.chars, cum = run.cum, n = chars.length;
      var start = 0, end = 0, i = 0;
      while (i < n && chars[i] === ' ') ++i;
      while (i < n) {
        var a = i;
        while (i < n && chars[i] !== ' ') ++i;
        var b = i;
        while (i < n && chars[i] === ' ') ++i;
        if (end === start || cum[b] - cum[start] <= width) {
          end = b;
        } else {
          out.push(RM.line(run, start, end));
          start = a;
          end = b;
        }
        while (cum[end] - cum[start] > width && end - start > 1) {
          var k = end;
          while (k > start + 1 && cum[k] - cum[start] > width) --k;
          out.push(RM.line(run, start, k));
          start = k;
        }
      }
      out.push(RM.line(run, start, end));
    },
    ellipsize: function(ctx, run, width) {
      var n = run.chars.length;
      if (run.cum[n] <= width) return RM.line(run, 0, n);
      var dots = Math.round(ctx.measureText('\u2026').width);
      var k = n;
      while (k > 0 && run.cum[k] + dots > width) --k;
      return RM.line(run, 0, k, '\u2026', dots);
    },
    layout: function(text, size, sans, bold, wrap, ellipsis, width) {
      var usesWidth = (wrap || ellipsis) && width > 0;
      var w = usesWidth ? Math.round(width) : -1;
      var key = text + '\x1f' + size + '|' + sans + bold + wrap + ellipsis + '|' + w;
      var hit = RM.layouts.get(key);
      if (hit) {
        hit.used = ++RM.use;
        return hit;
      }
      var ctx = RM.ctx;
      var font = RM.font(size, sans, bold);
      ctx.font = font;
      var paragraphs = text.split('\n');
      var lines = [];
      for (var i = 0; i < paragraphs.length; ++i) {
        var run = RM.measureRun(ctx, paragraphs[i]);
        if (usesWidth && ellipsis) {
          lines.push(RM.ellipsize(ctx, run, w));
        } else if (usesWidth) {
          RM.wrapParagraph(run, w, lines);
        } else {
          lines.push(RM.line(run, 0, run.chars.length));
        }
      }
      var m = RM.fontMetrics(font);
      var lineHeight = Math.round(m.ascent + m.descent);
      var entry = {
        font: font,
        lines: lines,
        width: Math.max.apply(null, lines.map(function(l) { return l.width; })),
        height: lineHeight * lines.length,
        lineHeight: lineHeight,
        ascent: m.ascent,
        layoutWidth: w,
        used: ++RM.use
      };
      if (RM.layouts.size >= RM.MAX_LAYOUTS) RM.evict(RM.layouts, RM.MAX_LAYOUTS / 2);
      RM.layouts.set(key, entry);
      return entry;
    },
    push: function(event) {
      if (RM.events.length < 4096) RM.events.push(event);
    },
    canvasPoint: function(e) {
      var r = RM.canvas.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) return [-1, -1];
      return [(e.clientX - r.left) * RM.canvas.width / r.width,
              (e.clientY - r.top) * RM.canvas.height / r.height];
    },
    KEYS: {
      ' ': 'space', 'Enter': 'enter', 'Escape': 'escape', 'Tab': 'tab', 'Backspace': 'backspace',
      'Delete': 'delete', 'ArrowLeft': 'left', 'ArrowRight': 'right', 'ArrowUp': 'up',
      'ArrowDown': 'down', 'Home': 'home', 'End': 'end', 'F11': 'f11'
    },
    keyName: function(e) {
      if (/^Key[A-Z]$/.test(e.code)) return e.code.substring(3).toLowerCase();
      if (/^Digit[0-9]$/.test(e.code)) return e.code.substring(5);
      if (e.code === 'NumpadEnter') return 'enter';
      return RM.KEYS[e.key] || '';
    },
    installInput: function() {
      var canvas = RM.canvas;
      var buttons = ['left', 'middle', 'right'];
      var primary = null;
      var pointer = function(e, pressed) {
        var p = RM.canvasPoint(e);
        RM.push({t: 'button', pressed: pressed, x: p[0], y: p[1], button: buttons[e.button] || ''});
      };
      canvas.addEventListener('pointerdown', function(e) {
        // One finger steers; others are ignored, as the desktop has one pointer.
        if (e.pointerType === 'touch') {
          if (primary !== null) return;
          primary = e.pointerId;
        }
        canvas.focus();
        try { canvas.setPointerCapture(e.pointerId); } catch (err) {}
        var p = RM.canvasPoint(e);
        RM.push({t: 'motion', x: p[0], y: p[1]});
        pointer(e, true);
        e.preventDefault();
      });
      var up = function(e) {
        if (e.pointerType === 'touch') {
          if (primary !== e.pointerId) return;
          primary = null;
        }
        pointer(e, false);
        e.preventDefault();
      };
      canvas.addEventListener('pointerup', up);
      canvas.addEventListener('pointercancel', up);
      canvas.addEventListener('pointermove', function(e) {
        if (e.pointerType === 'touch' && primary !== e.pointerId) return;
        var p = RM.canvasPoint(e);
        RM.push({t: 'motion', x: p[0], y: p[1]});
      });
      canvas.addEventListener('contextmenu', function(e) { e.preventDefault(); });
      canvas.addEventListener('wheel', function(e) {
        var p = RM.canvasPoint(e);
        var amount = e.deltaMode === 0 ? -e.deltaY / 100 : -e.deltaY;
        RM.push({t: 'wheel', x: p[0], y: p[1], amount: amount});
        e.preventDefault();
      }, {passive: false});
      var held = {};
      var key = function(e, pressed) {
        var name = RM.keyName(e);
        if (name !== '') {
          if (!pressed && !held[name]) return;
          held[name] = pressed;
          RM.push({t: 'key', key: name, pressed: pressed, echo: e.repeat, shift: e.shiftKey,
                   ctrl: e.ctrlKey || e.metaKey});
        }
        var typed = pressed && RM.textInput && e.key.length > 0 && Array.from(e.key).length === 1 &&
                    !e.ctrlKey && !e.metaKey && !e.altKey;
        if (typed) RM.push({t: 'text', text: e.key});
        // The page must not scroll or move focus on the game's keys.
        if (name !== '' && name !== 'f11' && !(e.ctrlKey || e.metaKey)) e.preventDefault();
      };
      window.addEventListener('keydown', function(e) { key(e, true); });
      window.addEventListener('keyup', function(e) { key(e, false); });
      window.addEventListener('paste', function(e) {
        var text = e.clipboardData ? e.clipboardData.getData('text') : '';
        if (text) {
          RM.clipboard = text;
          if (RM.textInput) RM.push({t: 'text', text: text});
        }
      });
      // Keys held when the page loses the keyboard are let go, as a desktop window does.
      window.addEventListener('blur', function() {
        Object.keys(held).forEach(function(name) {
          if (held[name]) RM.push({t: 'key', key: name, pressed: false, echo: false});
        });
        held = {};
      });
    },
    // Writes the user folder to IndexedDB when something in it changed.
    syncChanged: function() {
      if (!RM.filesDirty) return;
      RM.filesDirty = false;
      RM.sync();
    },
    // Writes the user folder to IndexedDB; a write asked for during one runs right after it.
    sync: function() {
      if (RM.syncing) {
        RM.syncAgain = true;
        return;
      }
      RM.syncing = true;
      ++RM.fileWrites;
      FS.syncfs(false, function(err) {
        RM.syncing = false;
        if (err) console.error('RAVELMOOR | files | ' + err);
        var waiting = RM.syncWaiters || [];
        RM.syncWaiters = [];
        if (RM.syncAgain) {
          RM.syncAgain = false;
          RM.syncWaiters = waiting;
          RM.sync();
          return;
        }
        waiting.forEach(function(f) { f(!err); });
      });
    },
    // Tables are made when the module starts: a library's values are written out as text.
    start: function() {
      RM.rasters = new Map();
      RM.layouts = new Map();
      RM.metrics = new Map();
      RM.objects = new Map();
      RM.callbacks = new Map();
      RM.charWidths = new Map();
      addOnPreRun(function() { RM.mountUser(); });
      // The database opened now, while the wasm is still instantiated, so reading the user
      // folder back before main() finds it open (IDBFS keeps it by its name, the mount point).
      // The read itself waits for the wasm's memory, which the files are written into.
      IDBFS.getDB(RM.userDir, function(err) {
        if (err) console.error('RAVELMOOR | files | ' + err);
      });
    },
    // Mounts the user folder and reads it back from IndexedDB before main() runs; afterwards
    // every change to it marks it for writing at the end of the frame.
    mountUser: function() {
      FS.mkdir(RM.userDir);
      FS.mount(IDBFS, {}, RM.userDir);
      ENV['RAVELMOOR_USER_DIR'] = RM.userDir;
      addRunDependency('rm-user-files');
      FS.syncfs(true, function(err) {
        if (err) console.error('RAVELMOOR | files | ' + err);
        performance.mark('ravelmoor:files');
        removeRunDependency('rm-user-files');
      });
      var inUser = function(path) {
        return typeof path === 'string' && path.indexOf(RM.userDir + '/') === 0;
      };
      var watch = function(name, pathOf) {
        var original = FS[name];
        FS[name] = function() {
          var result = original.apply(FS, arguments);
          if (inUser(pathOf.apply(null, arguments))) RM.filesDirty = true;
          return result;
        };
      };
      // Only a file opened for writing changes the folder: the once-a-second reads of the save
      // must not rewrite IndexedDB.
      watch('close', function(stream) { return stream && (stream.flags & 3) !== 0 && stream.path; });
      watch('rename', function(from) { return from; });
      watch('unlink', function(path) { return path; });
      watch('rmdir', function(path) { return path; });
      watch('mkdir', function(path) { return path; });
      // A change of the last frame goes out before the page is left or hidden.
      window.addEventListener('pagehide', RM.syncChanged);
      document.addEventListener('visibilitychange', function() {
        if (document.visibilityState === 'hidden') RM.syncChanged();
      });
    },
    // Resolves once everything written so far is in IndexedDB.
    flushed: function() {
      return new Promise(function(resolve) {
        if (!RM.syncing && !RM.filesDirty) {
          resolve(true);
          return;
        }
        RM.syncWaiters = RM.syncWaiters || [];
        RM.syncWaiters.push(resolve);
        RM.syncChanged();
      });
    },
    // Page objects: handles for values the C++ side holds (the bridge's page object).
    toJs: function(kind, number, textPtr, textLen) {
      switch (kind) {
        case 1: return number !== 0;
        case 2: return number;
        case 3: return RM.str(textPtr, textLen);
        case 4: return RM.callbacks.get(number) || undefined;
        default: return undefined;
      }
    }
  },

  rm_canvas_attach__deps: ['$RM'],
  rm_canvas_attach: function(width, height) {
    var canvas = Module['canvas'];
    if (!canvas) return 0;
    canvas.width = width;
    canvas.height = height;
    RM.canvas = canvas;
    RM.ctx = canvas.getContext('2d', {alpha: false});
    RM.installInput();
    Module['flushFiles'] = RM.flushed;
    return 1;
  },
  rm_paint_clear: function(r, g, b, a) {
    var ctx = RM.ctx;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, RM.canvas.width, RM.canvas.height);
    ctx.fillStyle = RM.color(r, g, b, a);
    ctx.fillRect(0, 0, RM.canvas.width, RM.canvas.height);
    ctx.restore();
  },
  rm_paint_rect: function(x, y, w, h, r, g, b, a) {
    RM.ctx.fillStyle = RM.color(r, g, b, a);
    RM.ctx.fillRect(x, y, w, h);
  },
  rm_paint_style_box: function(x, y, w, h, fr, fg, fb, fa, br, bg, bb, ba, bw, radius) {
    var ctx = RM.ctx;
    bw = Math.max(0, Math.min(bw, Math.min(w, h) / 2));
    if (fa > 0) {
      // The fill stops where the border starts, so a translucent border does not show it.
      ctx.beginPath();
      RM.roundedRect(ctx, x + bw, y + bw, w - 2 * bw, h - 2 * bw, Math.max(0, radius - bw));
      ctx.fillStyle = RM.color(fr, fg, fb, fa);
      ctx.fill();
    }
    if (bw > 0 && ba > 0) {
      ctx.beginPath();
      RM.roundedRect(ctx, x, y, w, h, radius);
      RM.roundedRect(ctx, x + bw, y + bw, w - 2 * bw, h - 2 * bw, Math.max(0, radius - bw));
      ctx.fillStyle = RM.color(br, bg, bb, ba);
      ctx.fill('evenodd');
    }
  },
  rm_paint_has_picture: function(path) {
    return RM.picture(RM.str(path)).ok ? 1 : 0;
  },
  rm_paint_picture: function(path, x, y, w, h, fit, alpha, tr, tg, tb, mirror) {
    var raster = RM.raster(RM.str(path), w, h, fit, tr, tg, tb, mirror);
    if (!raster) return;
    var ctx = RM.ctx;
    ctx.globalAlpha = Math.max(0, Math.min(1, alpha));
    ctx.drawImage(raster, x, y);
    ctx.globalAlpha = 1;
  },
  rm_paint_text: function(text, len, x, y, w, h, size, r, g, b, a, align, valign, wrap, ellipsis,
                          sans, bold) {
    var l = RM.layout(RM.str(text, len), size, sans, bold, wrap, ellipsis, w);
    var ctx = RM.ctx;
    ctx.font = l.font;
    ctx.fillStyle = RM.color(r, g, b, a);
    ctx.textBaseline = 'alphabetic';
    ctx.textAlign = 'left';
    // Without a layout width the block is placed by its widest line, lines aligned inside it.
    var boxWidth = l.layoutWidth >= 0 ? l.layoutWidth : l.width;
    var left = x;
    if (l.layoutWidth < 0) {
      if (align === 1) left += (w - l.width) / 2;
      if (align === 2) left += w - l.width;
    }
    var top = y;
    if (valign === 1) top += (h - l.height) / 2;
    for (var i = 0; i < l.lines.length; ++i) {
      var line = l.lines[i];
      var lx = left;
      if (align === 1) lx += (boxWidth - line.drawWidth) / 2;
      if (align === 2) lx += boxWidth - line.drawWidth;
      ctx.fillText(line.text, lx, top + i * l.lineHeight + l.ascent);
    }
  },
  rm_measure_text: function(text, len, size, sans, bold, wrap, ellipsis, width, out) {
    var l = RM.layout(RM.str(text, len), size, sans, bold, wrap, ellipsis, width);
    HEAPF64[out >> 3] = l.width;
    HEAPF64[(out >> 3) + 1] = l.height;
  },
  rm_paint_push_clip: function(x, y, w, h) {
    var ctx = RM.ctx;
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, y, Math.max(0, w), Math.max(0, h));
    ctx.clip();
  },
  rm_paint_pop_clip: function() {
    RM.ctx.restore();
  },
  // The canvas as RGBA bytes, row by row, into a buffer of width * height * 4.
  rm_paint_read_pixels: function(out) {
    var data = RM.ctx.getImageData(0, 0, RM.canvas.width, RM.canvas.height).data;
    HEAPU8.set(data, out);
  },
  rm_paint_save_png: function(path) {
    try {
      var url = RM.canvas.toDataURL('image/png');
      var bin = atob(url.substring(url.indexOf(',') + 1));
      var bytes = new Uint8Array(bin.length);
      for (var i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
      FS.writeFile(RM.str(path), bytes);
      return 1;
    } catch (e) {
      return 0;
    }
  },

  // A hidden page gets no animation frames: a timer steps the game instead, so its links are
  // still read and kept alive (it asks for four steps a second; the browser runs a hidden page's
  // timers about once a second). Once the page shows again the animation frames alone drive it.
  rm_frames_when_hidden: function(frame) {
    var timer = null;
    var step = function() {
      ++RM.timerFrames;
      {{{ makeDynCall('v', 'frame') }}}();
    };
    var follow = function() {
      var hidden = document.visibilityState === 'hidden';
      if (hidden && timer === null) {
        timer = setInterval(step, 250);
      } else if (!hidden && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    };
    document.addEventListener('visibilitychange', follow);
    follow();
  },
  rm_frames_timer_count: function() {
    return RM.timerFrames;
  },

  rm_input_take: function() {
    if (RM.events.length === 0) return 0;
    var text = JSON.stringify(RM.events);
    RM.events = [];
    return RM.allocText(text);
  },
  rm_input_text: function(on) {
    RM.textInput = on !== 0;
  },
  rm_clipboard_set: function(text, len) {
    RM.clipboard = RM.str(text, len);
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(RM.clipboard).catch(function() {});
    }
  },
  rm_clipboard_get: function() {
    return RM.allocText(RM.clipboard);
  },
  rm_fullscreen_set: function(on) {
    var target = RM.canvas.parentElement || RM.canvas;
    if (on && !document.fullscreenElement && target.requestFullscreen) {
      target.requestFullscreen().catch(function() {});
    } else if (!on && document.fullscreenElement && document.exitFullscreen) {
      document.exitFullscreen().catch(function() {});
    }
  },
  rm_fullscreen_get: function() {
    return document.fullscreenElement ? 1 : 0;
  },

  // The user folder: a memory file system kept in IndexedDB, read back before main() runs.
  rm_files_mount__deps: ['$RM'],
  rm_files_mount__postset: 'RM.start();',
  rm_files_mount: function() {},
  // After a frame: writes what changed in the user folder since the last write.
  rm_files_sync: function() {
    RM.syncChanged();
  },
  rm_files_write_count: function() {
    return RM.fileWrites;
  },

  rm_random_fill: function(out, count) {
    try {
      for (var done = 0; done < count; done += 65536) {
        crypto.getRandomValues(HEAPU8.subarray(out + done, out + Math.min(count, done + 65536)));
      }
      return 1;
    } catch (e) {
      return 0;
    }
  },
  // SHA-256 and HMAC come from the page's hashing package (Module.hashes, see index.html).
  rm_sha256: function(data, len, out) {
    var h = Module['hashes'];
    if (!h) return 0;
    HEAPU8.set(h.sha256(HEAPU8.slice(data, data + len)), out);
    return 1;
  },
  rm_hmac_sha256: function(key, keyLen, data, len, out) {
    var h = Module['hashes'];
    if (!h) return 0;
    HEAPU8.set(h.hmac(h.sha256, HEAPU8.slice(key, key + keyLen), HEAPU8.slice(data, data + len)),
               out);
    return 1;
  },

  rm_open_url: function(url) {
    window.open(RM.str(url), '_blank', 'noopener');
  },
  rm_log: function(error, text, len) {
    var line = RM.str(text, len);
    if (error) {
      console.error(line);
    } else {
      console.log(line);
    }
  }
};

// Every function of ours reaches the shared state.
Object.keys(ravelmoorLibrary).forEach(function(name) {
  if (name.indexOf('rm_') === 0 && name.indexOf('__') < 0 && !ravelmoorLibrary[name + '__deps']) {
    ravelmoorLibrary[name + '__deps'] = ['$RM'];
  }
});
mergeInto(LibraryManager.library, ravelmoorLibrary);
