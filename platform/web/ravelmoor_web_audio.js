// The page's sound (platform/web/audio_web.cpp calls these): Web Audio, started by the player's
// first key or click as browsers require. Until then cues are logged but not heard, and the
// volumes and the track asked for are kept to apply once it runs. Sounds are fetched from
// art/sounds/NAME.ogg and decoded once.
// The page's log of cues (window.ravelmoor.audio(), for the page tests) says for each whether
// it was heard.

var ravelmoorAudioLibrary = {
  $RMA: {
    ctx: null,
    resumed: null,  // the context's resume, begun by the first key or click
    effects: null,  // gain nodes of the two buses, master and mute included
    music: null,
    effectsGain: 1,
    musicGain: 1,
    buffers: null,  // name -> Promise of an AudioBuffer (null when it cannot be had); a Map
    track: null,         // {name, source, gain}
    wantedTrack: '',
    log: null,
    MAX_LOG: 256,
    // A cue ready later than this after it was asked for is dropped: it would sound late. The
    // first of each is fetched and decoded then.
    CUE_LATENESS_MS: 1000,

    buffer: function(name) {
      var known = RMA.buffers.get(name);
      if (known) return known;
      var promise = fetch('art/sounds/' + name + '.ogg')
                        .then(function(r) {
                          if (!r.ok) throw new Error('status ' + r.status);
                          return r.arrayBuffer();
                        })
                        .then(function(data) { return RMA.ctx.decodeAudioData(data); })
                        .catch(function(error) {
                          console.error('RAVELMOOR | audio | ' + name + ': ' + error);
                          return null;
                        });
      RMA.buffers.set(name, promise);
      return promise;
    },
    running: function() { return RMA.ctx !== null && RMA.ctx.state === 'running'; },
    start: function() {
      if (RMA.ctx) {
        if (RMA.ctx.state === 'suspended') RMA.resumed = RMA.ctx.resume();
        return;
      }
      var Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return;
      RMA.ctx = new Context();
      RMA.effects = RMA.ctx.createGain();
      RMA.music = RMA.ctx.createGain();
      RMA.effects.connect(RMA.ctx.destination);
      RMA.music.connect(RMA.ctx.destination);
      RMA.applyGains();
      RMA.resumed = RMA.ctx.resume();
      if (RMA.wantedTrack) RMA.playTrack(RMA.wantedTrack, 1.0);
    },
    applyGains: function() {
      if (!RMA.ctx) return;
      RMA.effects.gain.setValueAtTime(RMA.effectsGain, RMA.ctx.currentTime);
      RMA.music.gain.setValueAtTime(RMA.musicGain, RMA.ctx.currentTime);
    },
    cue: function(name, volume) {
      var entry = {cue: name, heard: false, at: performance.now()};
      RMA.log.push(entry);
      if (RMA.log.length > RMA.MAX_LOG) RMA.log.shift();
      if (!RMA.ctx || volume <= 0) return;
      var asked = performance.now();
      // The context may still be resuming from the very press that asked for the cue.
      Promise.all([RMA.buffer(name), RMA.resumed]).then(function(ready) {
        var buffer = ready[0];
        if (!buffer || !RMA.running() || performance.now() - asked > RMA.CUE_LATENESS_MS) return;
        var source = RMA.ctx.createBufferSource();
        source.buffer = buffer;
        var gain = RMA.ctx.createGain();
        gain.gain.value = volume;
        source.connect(gain);
        gain.connect(RMA.effects);
        source.start();
        entry.heard = true;
      });
    },
    fadeOutTrack: function(fade) {
      var track = RMA.track;
      RMA.track = null;
      if (!track || !track.source) return;
      var now = RMA.ctx.currentTime;
      track.gain.gain.cancelScheduledValues(now);
      track.gain.gain.setValueAtTime(track.gain.gain.value, now);
      track.gain.gain.linearRampToValueAtTime(0, now + fade);
      track.source.stop(now + fade + 0.05);
    },
    playTrack: function(name, fade) {
      RMA.fadeOutTrack(fade);
      var track = {name: name, source: null, gain: RMA.ctx.createGain()};
      RMA.track = track;
      track.gain.connect(RMA.music);
      RMA.buffer(name).then(function(buffer) {
        // Another track was asked for while this one loaded.
        if (!buffer || RMA.track !== track) return;
        var now = RMA.ctx.currentTime;
        track.source = RMA.ctx.createBufferSource();
        track.source.buffer = buffer;
        track.source.loop = true;
        track.source.connect(track.gain);
        track.gain.gain.setValueAtTime(0, now);
        track.gain.gain.linearRampToValueAtTime(1, now + Math.max(fade, 0.01));
        track.source.start(now);
      });
    },
  },

  rm_audio_open__deps: ['$RMA'],
  rm_audio_open: function() {
    // Made here: the library's own objects are copied into the loader as text.
    RMA.buffers = new Map();
    RMA.log = [];
    if (!(window.AudioContext || window.webkitAudioContext)) return 0;
    var first = function() {
      window.removeEventListener('pointerdown', first, true);
      window.removeEventListener('keydown', first, true);
      RMA.start();
    };
    // Capturing, so the gesture starts the sound before the game handles the press.
    window.addEventListener('pointerdown', first, true);
    window.addEventListener('keydown', first, true);
    Module['audioState'] = function() {
      return {
        state: RMA.ctx ? RMA.ctx.state : 'not started',
        music: RMA.track && RMA.track.source ? RMA.track.name : '',
        cues: RMA.log.map(function(e) { return {cue: e.cue, heard: e.heard}; }),
      };
    };
    return 1;
  },
  rm_audio_cue__deps: ['$RMA'],
  rm_audio_cue: function(name, volume) { RMA.cue(UTF8ToString(name), volume); },
  rm_audio_music__deps: ['$RMA'],
  rm_audio_music: function(name, fade) {
    RMA.wantedTrack = UTF8ToString(name);
    if (RMA.ctx) RMA.playTrack(RMA.wantedTrack, fade);
  },
  rm_audio_music_stop__deps: ['$RMA'],
  rm_audio_music_stop: function(fade) {
    RMA.wantedTrack = '';
    if (RMA.ctx) RMA.fadeOutTrack(fade);
  },
  rm_audio_gains__deps: ['$RMA'],
  rm_audio_gains: function(effects, music) {
    RMA.effectsGain = effects;
    RMA.musicGain = music;
    RMA.applyGains();
  },
};

mergeInto(LibraryManager.library, ravelmoorAudioLibrary);
