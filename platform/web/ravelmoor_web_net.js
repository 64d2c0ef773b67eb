// The page's half of the bridge's page, of HTTP and of WebSocket clients (platform/web's
// web_page_browser.cpp, http_fetch.cpp and connector_web.cpp call these). Linked beside
// ravelmoor_web.js, whose shared state ($RM) it uses.

var ravelmoorNetLibrary = {
  // The page for the bridge: scripts, callbacks and objects of the page's global scope.
  // rm_page_evaluate answers a malloc'd "<kind><text>" (kind: u undefined/null, b boolean,
  // n number, s text) or 0 when the script threw.
  rm_page_evaluate: function(script, len) {
    var value;
    try {
      value = (0, eval)(RM.str(script, len));
    } catch (e) {
      return 0;
    }
    var kind = 'u', text = '';
    if (typeof value === 'boolean') {
      kind = 'b';
      text = value ? '1' : '0';
    } else if (typeof value === 'number') {
      kind = 'n';
      text = String(value);
    } else if (typeof value === 'string') {
      kind = 's';
      text = value;
    }
    return RM.allocText(kind + text);
  },
  rm_page_make_callback: function(handle) {
    RM.callbacks.set(handle, function() {
      var args = Array.prototype.slice.call(arguments).map(function(v) {
        if (typeof v === 'boolean' || typeof v === 'number' || typeof v === 'string') return v;
        return null;
      });
      var ptr = RM.allocText(JSON.stringify(args));
      Module['_rm_page_callback'](handle, ptr);
    });
  },
  rm_page_release_callback: function(handle) {
    RM.callbacks.delete(handle);
  },
  rm_page_global_object: function(name, len) {
    var value = globalThis[RM.str(name, len)];
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return 0;
    var id = RM.nextObject++;
    RM.objects.set(id, value);
    return id;
  },
  // Arguments arrive as parallel arrays of kinds (0 undefined, 1 bool, 2 number, 3 text,
  // 4 callback), numbers, text pointers and text lengths.
  rm_page_call_method: function(object, method, methodLen, count, kinds, numbers, texts, lengths) {
    var target = RM.objects.get(object);
    if (!target) return 0;
    var fn = target[RM.str(method, methodLen)];
    if (typeof fn !== 'function') return 0;
    var args = [];
    for (var i = 0; i < count; ++i) {
      args.push(RM.toJs(HEAP32[(kinds >> 2) + i], HEAPF64[(numbers >> 3) + i],
                        HEAPU32[(texts >> 2) + i], HEAPU32[(lengths >> 2) + i]));
    }
    try {
      fn.apply(target, args);
      return 1;
    } catch (e) {
      return 0;
    }
  },

  // HTTP through the page's fetch. Answers are queued and taken by the C++ side's poll.
  rm_fetch_start: function(id, url, method, headers, body, bodyLen, limit) {
    var init = {method: RM.str(method), headers: JSON.parse(RM.str(headers)), redirect: 'follow',
                credentials: 'same-origin', cache: 'no-store'};
    if (init.method !== 'GET' && init.method !== 'HEAD') init.body = RM.str(body, bodyLen);
    var controller = new AbortController();
    init.signal = controller.signal;
    RM.fetches = RM.fetches || new Map();
    RM.fetches.set(id, controller);
    var done = function(answer) {
      if (!RM.fetches.has(id)) return;
      RM.fetches.delete(id);
      RM.fetchAnswers = RM.fetchAnswers || [];
      RM.fetchAnswers.push(answer);
    };
    fetch(RM.str(url), init).then(function(response) {
      var headerLines = [];
      response.headers.forEach(function(v, k) { headerLines.push(k + ': ' + v); });
      var length = Number(response.headers.get('content-length') || '0');
      if (limit >= 0 && length > limit) {
        controller.abort();
        done({id: id, error: 'size', status: response.status, headers: headerLines, body: ''});
        return;
      }
      return response.text().then(function(text) {
        var size = new TextEncoder().encode(text).length;
        if (limit >= 0 && size > limit) {
          done({id: id, error: 'size', status: response.status, headers: headerLines, body: ''});
        } else {
          done({id: id, error: '', status: response.status, headers: headerLines, body: text});
        }
      });
    }).catch(function(e) {
      done({id: id, error: 'network', status: 0, headers: [], body: String(e && e.message || e)});
    });
  },
  rm_fetch_cancel: function(id) {
    if (RM.fetches && RM.fetches.has(id)) {
      var controller = RM.fetches.get(id);
      RM.fetches.delete(id);
      controller.abort();
    }
  },
  rm_fetch_take: function() {
    if (!RM.fetchAnswers || RM.fetchAnswers.length === 0) return 0;
    var text = JSON.stringify(RM.fetchAnswers);
    RM.fetchAnswers = [];
    return RM.allocText(text);
  },

  // WebSocket clients through the browser's own. Events are queued per socket and taken by poll;
  // messages beyond queueBytes not yet taken end the link (the C++ side's over_limit).
  rm_ws_open: function(url, protocol, queueBytes) {
    RM.sockets = RM.sockets || new Map();
    RM.nextSocket = RM.nextSocket || 1;
    var id = RM.nextSocket++;
    var ws;
    try {
      var p = RM.str(protocol);
      ws = p ? new WebSocket(RM.str(url), p) : new WebSocket(RM.str(url));
    } catch (e) {
      return 0;
    }
    ws.binaryType = 'arraybuffer';
    var entry = {ws: ws, events: [], bytes: 0};
    ws.onopen = function() { entry.events.push({t: 'open', protocol: ws.protocol}); };
    ws.onclose = function(e) { entry.events.push({t: 'close', code: e.code}); };
    ws.onerror = function() { entry.events.push({t: 'error'}); };
    ws.onmessage = function(e) {
      var bytes = typeof e.data === 'string' ? new TextEncoder().encode(e.data) :
                                              new Uint8Array(e.data);
      entry.bytes += bytes.length;
      if (entry.bytes > queueBytes) {
        // What is queued is dropped; the link ends at the next poll.
        ws.onopen = ws.onclose = ws.onerror = ws.onmessage = null;
        try { ws.close(1000); } catch (err) {}
        entry.events = [{t: 'over'}];
        entry.bytes = 0;
        return;
      }
      entry.events.push({t: 'message', bytes: bytes});
    };
    RM.sockets.set(id, entry);
    return id;
  },
  // The next event of a socket: 0 none, 1 open, 2 message (its bytes copied to a malloc'd
  // buffer whose pointer and length go to out[0..1]), 3 closed, 4 error, 5 over its queue.
  rm_ws_next: function(id, out) {
    var entry = RM.sockets && RM.sockets.get(id);
    if (!entry || entry.events.length === 0) return 0;
    var e = entry.events.shift();
    if (e.t === 'open') return 1;
    if (e.t === 'close') return 3;
    if (e.t === 'error') return 4;
    if (e.t === 'over') return 5;
    entry.bytes -= e.bytes.length;
    var ptr = _malloc(Math.max(1, e.bytes.length));
    HEAPU8.set(e.bytes, ptr);
    HEAPU32[out >> 2] = ptr;
    HEAPU32[(out >> 2) + 1] = e.bytes.length;
    return 2;
  },
  rm_ws_buffered: function(id) {
    var entry = RM.sockets && RM.sockets.get(id);
    return entry ? entry.ws.bufferedAmount : 0;
  },
  rm_ws_send: function(id, data, len, text) {
    var entry = RM.sockets && RM.sockets.get(id);
    if (!entry || entry.ws.readyState !== 1) return 0;
    var bytes = HEAPU8.slice(data, data + len);
    entry.ws.send(text ? new TextDecoder().decode(bytes) : bytes);
    return 1;
  },
  rm_ws_close: function(id, forget) {
    var entry = RM.sockets && RM.sockets.get(id);
    if (!entry) return;
    try { entry.ws.close(1000); } catch (e) {}
    if (forget) {
      entry.ws.onopen = entry.ws.onclose = entry.ws.onerror = entry.ws.onmessage = null;
      RM.sockets.delete(id);
    }
  }
};

Object.keys(ravelmoorNetLibrary).forEach(function(name) {
  if (name.indexOf('rm_') === 0 && name.indexOf('__') < 0) {
    ravelmoorNetLibrary[name + '__deps'] = ['$RM'];
  }
});
mergeInto(LibraryManager.library, ravelmoorNetLibrary);
