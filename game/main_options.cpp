// The options screen's routing: sound levels, mute, key bindings, and where they are kept.
#include "game/main.h"
#include "game/options_screen.h"
#include "platform/core/audio.h"
#include "platform/core/scene_tree.h"
#include "platform/ui/viewport.h"

void Main::_load_settings() {
  _settings = load_settings(tree()->user_files());
  if (Viewport* vp = Viewport::of(tree())) apply_key_bindings(vp->input(), _settings);
  _on_audio_settings_changed(AudioChange::loaded);
}

void Main::_store_settings() {
  if (Viewport* vp = Viewport::of(tree())) apply_key_bindings(vp->input(), _settings);
  // A failed write leaves the options in force for this run; the status line says so.
  if (save_settings(tree()->user_files(), _settings) != Error::ok) {
    _options_status = "The options could not be written; they hold until the game ends.";
  }
}

// The one place the sound options leave the game: at start (`loaded`), on each volume step and
// on each mute. The audio layer takes the bus volumes and the mute; a volume step plays the test
// cue at its new level; audio_settings_changed tells any other listener the same.
void Main::_on_audio_settings_changed(AudioChange change) {
  const AudioLevels levels = audio_levels(_settings);
  Audio& audio = tree()->audio();
  audio.set_bus_volume(AudioBus::master, levels.master);
  audio.set_bus_volume(AudioBus::music, levels.music);
  audio.set_bus_volume(AudioBus::effects, levels.effects);
  audio.set_muted(levels.muted);
  if (change != AudioChange::loaded && change != AudioChange::mute) audio.play_test_cue();
  audio_settings_changed.emit(levels, change);
}

void Main::_show_options() {
  if (current_screen_ != "options") {
    _options_from = current_screen_ == "home" ? "home" : "title";
    _options_status.clear();
    _rebinding = -1;
  }
  current_screen_ = "options";
  _clear_screen();
  OptionsView view;
  view.settings = &_settings;
  view.hud = _hud_state();
  view.waiting_for = _rebinding;
  view.focus_bind = _rebound_by_keys;
  view.status =
      _rebinding >= 0 ? rebind_prompt(static_cast<std::size_t>(_rebinding)) : _options_status;
  view.desktop = !tree()->features().browser_page;
  OptionsActions actions;
  actions.change_volume = [this](AudioBus bus, int delta) { _change_volume(bus, delta); };
  actions.toggle_mute = [this] { _toggle_mute(); };
  actions.begin_rebind = [this](std::size_t index) { _begin_rebind(index); };
  actions.reset_keys = [this] { _reset_keys(); };
  actions.back = [this] { _options_back(); };
  draw_options_screen(*_kit, view, actions);
}

void Main::_options_back() {
  _rebinding = -1;
  if (_options_from == "home" && _has_practice()) {
    _show_home();
  } else {
    _show_title();
  }
}

void Main::_change_volume(AudioBus bus, int delta) {
  _rebinding = -1;
  int& volume = volume_of(_settings, bus);
  int next = step_volume(volume, delta);
  _options_status.clear();
  if (next != volume) {
    volume = next;
    _store_settings();
    _on_audio_settings_changed(bus == AudioBus::master  ? AudioChange::volume_master
                               : bus == AudioBus::music ? AudioChange::volume_music
                                                        : AudioChange::volume_effects);
  }
  _show_options();
}

void Main::_toggle_mute() {
  _settings.muted = !_settings.muted;
  _store_settings();
  _on_audio_settings_changed(AudioChange::mute);
  // Only the options screen shows the switch; elsewhere the canvas stays as it is.
  if (current_screen_ == "options") _show_options();
}

void Main::_begin_rebind(std::size_t index) {
  if (index >= BINDABLE_COUNT) return;
  // Started from the keyboard (a click takes the focus away first): the keyboard comes back to
  // this key's button once the new key is in.
  Viewport* vp = Viewport::of(tree());
  _rebind_by_keys = vp && vp->focus_owner();
  _rebinding = static_cast<int>(index);
  _show_options();
}

void Main::_finish_rebind(Key key) {
  auto index = static_cast<std::size_t>(_rebinding);
  _rebinding = -1;
  if (key == Key::escape) {
    _options_status.clear();
  } else {
    GameSettings before = _settings;
    BindResult result = bind_action_key(_settings, index, key);
    _options_status = rebind_result_text(result, index, key, before);
    if (result != BindResult::reserved) _store_settings();
  }
  _rebound_by_keys = _rebind_by_keys ? static_cast<int>(index) : -1;
  _show_options();
  _rebound_by_keys = -1;
}

void Main::_reset_keys() {
  _rebinding = -1;
  _settings.keys = GameSettings{}.keys;
  _options_status = "The keys are back to W, A, S, D, E and Esc.";
  _store_settings();
  _show_options();
}
