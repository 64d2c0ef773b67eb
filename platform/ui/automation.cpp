/*
 * Runs text commands against a scene tree and answers each with a JSON object whose "ok" tells
 * success from failure. run() reads the lines, and execute() splits off the first word and hands
 * the rest to the handler for that command. Handlers push input events into the viewport, and
 * those that need the tree to react call step(), the one place where the clock and the tree
 * advance. dump() and screenshot() report the present state without stepping a frame.
 */
#include "platform/ui/automation.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "platform/core/json_full.h"

#include "platform/core/audio.h"
#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/core/user_files.h"
#include "platform/ui/check_box.h"
#include "platform/ui/line_edit.h"
#include "platform/ui/painter.h"
#include "platform/ui/viewport.h"

namespace {

Json failure(std::string message) {
  return Json{{"ok", false}, {"error", std::move(message)}};
}
Json success() {
  return Json{{"ok", true}};
}

// Splits off the first word.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
  // Both halves come back trimmed, so handlers can split again: "click 10  20" gives "click" and
  // "10  20", and that gives "10" and "20". The views point into the caller's text and must not
  // outlive it.
  text = trim(text);
  auto space = text.find_first_of(" \t");
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), trim(text.substr(space + 1))};
}

// The whole text must be one finite number: "1e3" is read as 1000, while "12px", "inf" and an
// empty text are refused. Use the output only when the result is true.
bool parse_number(std::string_view text, double& out) {
  text = trim(text);
  if (text.empty()) return false;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
#else
  // A standard library without floating-point from_chars: the same texts (no sign but "-", no
  // hexadecimal, no blanks) read with strtod.
  if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos || text[0] == '+')
    return false;
  // strtod needs a terminated text, which a view does not promise.
  std::string copy(text);
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isfinite(out);
#endif
}

}  // namespace

Automation::Automation(SceneTree& tree, ManualClock& clock, Viewport& viewport)
    : _tree(tree), _clock(clock), _viewport(viewport) {}

// Stops early once the tree wants to quit, so "frames" counts the frames really run: a quit during
// the third of 10 frames answers 3, with "quit" set.
Json Automation::step(long long frames) {
  long long done = 0;
  for (; done < frames && !_tree.quit_requested(); ++done) {
    _clock.advance_seconds(FRAME);
    _tree.step(FRAME);
    if (after_frame) after_frame();
  }
  Json answer = success();
  answer["frames"] = done;
  if (_tree.quit_requested()) answer["quit"] = true;
  return answer;
}

namespace {

// What a press names a control by: its text, or the placeholder of an empty field.
bool reads(const Control& c, std::string_view text) {
  if (c.display_text() == text) return true;
  auto* edit = dynamic_cast<const LineEdit*>(&c);
  // A placeholder names the field only while it is empty; once it holds text, only the displayed
  // text finds it.
  return edit && edit->text().empty() && edit->placeholder() == text;
}

}  // namespace

Json Automation::_press(std::string_view text) {
  if (text.empty()) return failure("press needs the text of a control");
  auto entries = _viewport.visible_controls();
  // A control that can be pressed wins over a label with the same words above it.
  Control* found = nullptr;
  // Each pass goes from the last entry to the first, that is from front to back, so of several
  // controls with the same text the frontmost is taken. The second pass runs only when the first
  // found nothing, and accepts controls of any focus mode.
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      Control* c = it->control;
      if (!reads(*c, text) || !c->can_process()) continue;
      bool pressable = c->focus_mode() == FocusMode::all;
      if (pass == 0 && !pressable) continue;
      found = c;
      break;
    }
  }
  if (!found) return failure("no visible control reads \"" + std::string(text) + "\"");
  // Copied before the press, because a handler may destroy the control; the answer is then built
  // without touching it.
  std::string type(found->type_name());
  if (!found->automation_press()) {
    // Not a button: a click at its centre, as the pointer would give it.
    Vec2 at = found->global_rect().center();
    _viewport.push_event(InputEvent::mouse_button_event(at, MouseButton::left, true));
    _viewport.push_event(InputEvent::mouse_button_event(at, MouseButton::left, false));
  }
  Json answer = step(1);
  answer["type"] = type;
  answer["text"] = std::string(text);
  return answer;
}

Json Automation::_action(std::string_view args) {
  auto [name, mode] = split_word(args);
  std::string action(name);
  if (!_viewport.input().has_action(action)) return failure("unknown action: " + action);
  if (mode != "down" && mode != "up" && mode != "tap") {
    return failure("action needs down, up or tap");
  }
  // Code can learn of an action by polling the input state or by receiving the event, so both are
  // always changed together.
  auto send = [&](bool pressed) {
    _viewport.input().set_action(action, pressed);
    _viewport.push_event(InputEvent::action_event(action, pressed));
  };
  // Neither "up" nor "down" steps a frame, unlike the key and mouse commands, so work done per
  // frame shows only after a later command that steps.
  if (mode == "up") {
    send(false);
    return success();
  }
  send(true);
  if (mode == "down") return success();
  // A tap holds the action for one frame, so code that polls it sees it once.
  Json answer = step(1);
  send(false);
  return answer;
}

// The rest of the line arrives trimmed, so "type" cannot enter leading or trailing blanks. An
// unknown command is answered as a failure and does not end the run.
Json Automation::execute(std::string_view line) {
  auto [command, rest] = split_word(line);
  if (command == "press") return _press(rest);
  if (command == "action") return _action(rest);
  if (command == "type") return _type(rest);
  if (command == "key") return _key(rest);
  if (command == "click" || command == "move") return _pointer(command == "click", rest);
  if (command == "mouse") return _mouse(rest);
  if (command == "frames" || command == "seconds") return _advance(command == "seconds", rest);
  if (command == "dump") return dump();
  if (command == "state") return _global_state(rest);
  if (command == "screenshot") return screenshot(rest);
  if (command == "quit") {
    // Only sets the flag: run() still hands out this answer, then stops before reading another
    // line.
    _finished = true;
    return success();
  }
  return failure("unknown command: " + std::string(command));
}

Json Automation::_global_state(std::string_view name) {
  Node* node = name.empty() ? nullptr : _tree.root()->get_node(name);
  // The current scene is refused here; its state is part of dump(), under "scene".
  if (!node || node == _tree.current_scene()) {
    return failure("no global node is named \"" + std::string(name) + "\"");
  }
  if (!node->has_method("automation_state")) {
    return failure(std::string(name) + " tells automation nothing");
  }
  Json answer = success();
  answer["state"] = node->call("automation_state");
  return answer;
}

Json Automation::_type(std::string_view text) {
  auto* edit = dynamic_cast<LineEdit*>(_viewport.focus_owner());
  if (!edit) return failure("no line edit has focus");
  _viewport.push_event(InputEvent::text_event(std::string(text)));
  Json answer = success();
  // This is the field's whole content after the event, not just the text typed, and no frame has
  // been stepped yet.
  answer["text"] = edit->text();
  return answer;
}

Json Automation::_key(std::string_view args) {
  auto [name, mode] = split_word(args);
  Key key = key_by_name(name);
  if (key == Key::unknown) return failure("unknown key: " + std::string(name));
  if (!mode.empty() && mode != "down" && mode != "up")
    return failure("key needs down, up or nothing");
  // Held down (or let go) across the frames that follow, as a player holds a walking key.
  if (!mode.empty()) {
    _viewport.push_event(InputEvent::key_event(key, mode == "down"));
    return step(1);
  }
  _viewport.push_event(InputEvent::key_event(key, true));
  _viewport.push_event(InputEvent::key_event(key, false));
  return step(1);
}

Json Automation::_pointer(bool click, std::string_view args) {
  auto [xs, ys] = split_word(args);
  double x = 0, y = 0;
  if (!parse_number(xs, x) || !parse_number(ys, y))
    return failure(std::string(click ? "click" : "move") + " needs X Y");
  // The pointer is moved to the point first, so the button events that follow come from a place it
  // has already reached.
  _viewport.push_event(InputEvent::mouse_motion_event({x, y}));
  if (click) {
    _viewport.push_event(InputEvent::mouse_button_event({x, y}, MouseButton::left, true));
    _viewport.push_event(InputEvent::mouse_button_event({x, y}, MouseButton::left, false));
  }
  return step(1);
}

// Half a click: the button goes down (or up) at the point and stays so over later frames.
Json Automation::_mouse(std::string_view args) {
  auto [mode, point] = split_word(args);
  auto [xs, ys] = split_word(point);
  double x = 0, y = 0;
  if ((mode != "down" && mode != "up") || !parse_number(xs, x) || !parse_number(ys, y)) {
    return failure("mouse needs down or up, then X Y");
  }
  _viewport.push_event(InputEvent::mouse_motion_event({x, y}));
  _viewport.push_event(InputEvent::mouse_button_event({x, y}, MouseButton::left, mode == "down"));
  return step(1);
}

Json Automation::_advance(bool seconds, std::string_view text) {
  const char* command = seconds ? "seconds" : "frames";
  double amount = 0;
  if (!parse_number(text, amount) || amount < 0) {
    return failure(std::string(command) + " needs a number of at least 0");
  }
  // Seconds go to the nearest frame and frames are cut down: 0.5 s gives 30 frames, 0.01 s gives
  // 0.6 and so 1, 0.005 s gives 0.3 and so none, and "frames 2.9" gives 2.
  double frames = seconds ? std::round(amount / FRAME) : std::floor(amount);
  // Compared while still a double, because casting something like 1e300 to an integer is
  // undefined.
  if (frames > MAX_FRAMES) return failure("at most " + std::to_string(MAX_FRAMES) + " frames");
  return step(static_cast<long long>(frames));
}

Json Automation::screenshot(std::string_view target) {
  if (target.empty()) return failure("screenshot needs a path");
  std::string path(target);
  if (user_files::is_user_path(path)) {
    auto resolved = _tree.user_files().resolve(path);
    if (!resolved) return failure("not a usable user path: " + path);
    path = *resolved;
  }
  // Drawn before saving, so the picture includes changes made since the last frame, such as those
  // of "type", which steps none.
  _viewport.draw(true);
  if (_viewport.painter().save_png(path) != Error::ok) return failure("could not write " + path);
  Json answer = success();
  answer["path"] = path;
  return answer;
}

Json Automation::dump() const {
  Json controls = Json::array();
  Control* focus = _viewport.focus_owner();
  for (const auto& e : _viewport.visible_controls()) {
    Control* c = e.control;
    Json item{{"type", std::string(c->type_name())},
              {"name", c->name()},
              {"text", c->display_text()},
              {"rect", Json::array({e.rect.x, e.rect.y, e.rect.w, e.rect.h})},
              {"layer", e.layer}};
    // The keys from here on are left out where they do not apply, so a reader must take a missing
    // "focused" as false. A check box has "checked" even when it is off.
    if (!c->style_kind().empty()) item["style"] = c->style_kind();
    if (!c->tooltip_text().empty()) item["tooltip"] = c->tooltip_text();
    if (auto* box = dynamic_cast<CheckBox*>(c)) item["checked"] = box->checked();
    if (auto* edit = dynamic_cast<LineEdit*>(c)) item["placeholder"] = edit->placeholder();
    if (c == focus) item["focused"] = true;
    controls.push_back(std::move(item));
  }
  Json answer = success();
  answer["frame"] = _tree.frame_count();
  answer["paused"] = _tree.is_paused();
  answer["controls"] = std::move(controls);
  // What was heard since the last dump, so a test can check an act's cue.
  Json cues = Json::array();
  // Taking the cues removes them from the audio, so dump() has an effect although it is const: a
  // second dump straight after lists none of these again.
  for (std::string& cue : _tree.audio().take_played_cues()) cues.push_back(std::move(cue));
  answer["cues"] = std::move(cues);
  const Audio& audio = _tree.audio();
  answer["music"] = audio.music();
  answer["audio"] = Json{{"backend", audio.backend()},
                         {"muted", audio.muted()},
                         {"master", audio.bus_volume(AudioBus::master)},
                         {"music", audio.bus_volume(AudioBus::music)},
                         {"effects", audio.bus_volume(AudioBus::effects)}};
  Node* scene = _tree.current_scene();
  if (scene && scene->has_method("automation_state")) {
    answer["scene"] = scene->call("automation_state");
  }
  return answer;
}

int Automation::run(std::istream& in, const std::function<void(const std::string&)>& answer) {
  std::string line;
  // Both stop conditions are tested before getline, so no line is taken from the input after the
  // end. Blank lines get no answer, which matters to a caller that pairs answers with lines.
  while (!_finished && !_tree.quit_requested() && std::getline(in, line)) {
    if (trim(line).empty()) continue;
    answer(json_text(execute(line)));
  }
  return _tree.exit_code();
}

int Automation::run(std::istream& in, std::ostream& out) {
  // Flushed after each answer, since a program at the other end of a pipe may wait for it before
  // sending its next command.
  return run(in, [&out](const std::string& text) { out << text << '\n' << std::flush; });
}
