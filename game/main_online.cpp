// The shared practice: the room's events, the three hooks the room session calls, walk records
// and the other players' doctors in the street.
#include "platform/core/json_full.h"

#include "game/main.h"
#include "platform/core/scene_tree.h"
#include "sdk/quova_room_session.h"

namespace {

// The other doctors are the idle picture washed pale blue.
const Color REMOTE_TINT{0.72, 0.92, 1.0, 1.0};
constexpr double TAG_WIDTH = 160.0;
constexpr double TAG_HEIGHT = 20.0;
constexpr double TAG_LEFT = -35.0;
constexpr double TAG_TOP = -22.0;

}  // namespace

QuovaRoomSession* Main::_room() const {
  SceneTree* t = tree();
  if (!t) return nullptr;
  return t->root()->get_node_as<QuovaRoomSession>(QuovaRoomSession::NODE_NAME);
}

bool Main::_online_active() const {
  QuovaRoomSession* room = _room();
  return room && room->is_active();
}

PlayRole Main::_play_role() const {
  QuovaRoomSession* room = _room();
  if (!room || !room->is_active()) return PlayRole::offline;
  return room->is_host() ? PlayRole::host : PlayRole::guest;
}

void Main::_connect_room() {
  QuovaRoomSession* room = _room();
  if (!room) return;
  room->session_started.connect(this, [this](bool host) { _online_start(host); });
  room->session_ended.connect(this, [this] { _online_end(); });
}

void Main::_register_online_hooks() {
  register_method("quova_online_capture", [this](const Json&) { return quova_online_capture(); });
  register_method("quova_online_apply", [this](const Json& args) {
    if (args.is_array() && !args.empty()) quova_online_apply(args[0]);
    return Json();
  });
  register_method("quova_online_action", [this](const Json& args) {
    if (args.is_array() && args.size() >= 2 && args[1].is_string())
      quova_online_action(args[0], args[1].get<std::string>());
    return Json();
  });
}

bool Main::_online_send(const Json& action) {
  QuovaRoomSession* room = _room();
  if (!room || !room->is_active() || room->is_host() || online_executing) return false;
  room->send_action(action);
  return true;
}

bool Main::_sent_to_host(const ActResult& result) {
  return result.send && _online_send(action_record(*result.send));
}

// ---- The room's two events ----

void Main::_online_start(bool host) {
  online_doctors.clear();
  online_seen_revision = -1;
  online_report = MorningReport{};
  if (!host) {
    _show_online_wait();
    return;
  }
  // The shared practice starts on day one with the guided patient, without the introduction.
  ActResult begun = new_game(_practice, *_random, PlayRole::host);
  (void)begun;  // the host is never refused
  _walker = street::Walker{};
  notice_text.clear();
  _practice.state.tutorial_intro_seen = true;
  _practice.state.tutorial_patient_seen = true;
  _save_game();
  _show_town();
}

void Main::_online_end() {
  online_doctors.clear();
  online_sprites.clear();
  online_report = MorningReport{};
  _practice = Practice{};
  current_patient_index = -1;
  selected_diagnosis.clear();
  selected_treatment.clear();
  notice_text.clear();
  _show_title();
}

void Main::_show_online_wait() {
  current_screen_ = "online_wait";
  _clear_screen();
  _kit->shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::NEAR_BLACK);
  _kit->label(ONLINE_WAIT_TEXT, {0, 330, CANVAS_WIDTH, 60}, 34, palette::GOLD, HAlign::center);
}

// ---- The hooks ----

Json Main::quova_online_capture() const {
  Json snapshot = capture_snapshot(_practice, online_doctors, online_revision);
  // The night the guests have not seen yet travels with the practice it made.
  if (online_report.day > 0 && online_report.day == _practice.state.day) {
    snapshot["report"] = report_record(online_report);
  }
  return snapshot;
}

void Main::quova_online_apply(const Json& snapshot) {
  std::optional<SnapshotHead> head = read_snapshot_head(snapshot);
  if (!head) return;
  // The doctors move with every snapshot, a new revision or not.
  online_doctors = std::move(head->doctors);
  if (head->revision == online_seen_revision) {
    if (current_screen_ == "town" && _doctor) _online_draw_doctors();
    return;
  }
  std::optional<Practice> shared = read_snapshot_practice(snapshot);
  if (!shared) return;
  online_seen_revision = head->revision;
  int64_t day_before = _has_practice() ? _practice.state.day : 0;
  _practice = std::move(*shared);
  _practice.state.doctor_position = {_walker.position.x, _walker.position.y};
  bool waiting = current_screen_ == "online_wait";
  if (waiting || _practice.state.day != day_before) {
    notice_text = std::string(online_day_notice(day_before));
    // A guest who played the day reads the host's morning report first; the notice follows
    // when it begins its rounds. One who just joined goes straight to the street.
    std::optional<MorningReport> report = read_snapshot_report(snapshot, _practice.state.day);
    if (report && !waiting && day_before > 0) {
      _show_day_report(report->lines, report->infection_shift);
    } else {
      _show_town();
    }
  } else if (current_screen_ == "patient") {
    _redraw_keeping(&Main::_show_patient);
  } else if (current_screen_ == "lab") {
    _redraw_keeping(&Main::_show_lab);
  } else if (current_screen_ == "home") {
    _redraw_keeping(&Main::_show_home);
  } else if (current_screen_ == "town") {
    _redraw_keeping(&Main::_show_town);
  }
}

void Main::_redraw_keeping(void (Main::*show)()) {
  std::function<void()> overlay = _overlay;
  std::array<bool, 4> touch = _touch;
  const std::string screen = current_screen_;
  (this->*show)();
  if (current_screen_ != screen) return;
  // The button that was held went with the old screen; the direction stays held until the
  // pointer lets go (unhandled_input).
  if (screen == "town") _touch = touch;
  if (overlay && !_overlay) overlay();
}

void Main::quova_online_action(const Json& action, const std::string& player_id) {
  QuovaRoomSession* room = _room();
  if (!room || !room->is_host() || !_has_practice() || !action.is_object()) return;
  if (json_string(action, "kind") == "walk") {
    if (auto at = walk_position(action)) online_doctors[player_id] = *at;
    return;
  }
  const std::string screen = current_screen_;
  const int patient = current_patient_index;
  const std::string diagnosis = selected_diagnosis;
  const std::string treatment = selected_treatment;
  online_executing = true;
  ActResult result = apply_host_act(_practice, read_guest_action(_practice, action), *_random);
  // Every applied change is saved; a refusal's notice goes with the redraw below.
  if (result.changed) _save_game();
  online_executing = false;
  current_patient_index = patient;
  selected_diagnosis = diagnosis;
  selected_treatment = treatment;
  _redraw_after_online_act(screen);
}

void Main::_redraw_after_online_act(const std::string& screen) {
  if (screen == "patient") {
    _redraw_keeping(&Main::_show_patient);
  } else if (screen == "lab") {
    _redraw_keeping(&Main::_show_lab);
  } else if (screen == "home") {
    _redraw_keeping(&Main::_show_home);
  } else if (screen == "town") {
    _redraw_keeping(&Main::_show_town);
  } else {
    _show_town();
  }
}

// ---- The street ----

void Main::_online_walk(double delta) {
  _store_doctor_position();
  online_move_clock += delta;
  // Six frames of 1/60 s sum to a hair under 0.1 s; they count as the full interval.
  if (online_move_clock >= ONLINE_WALK_INTERVAL - 1e-9) {
    online_move_clock = 0.0;
    // A newer position replaces one still waiting for its turn; acts never wait behind it.
    if (QuovaRoomSession* room = _room())
      room->send_action(walk_record(_walker.position), QuovaRoomSession::ActionKind::latest_only);
  }
  _online_draw_doctors();
}

Control* Main::_online_doctor_layer() {
  if (Control* layer = _online_layer.get()) return layer;
  auto* layer = _kit->root()->emplace_child<Control>("RemoteDoctors");
  layer->set_rect({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT});
  layer->set_mouse_filter(MouseFilter::ignore);
  _online_layer = layer;
  return layer;
}

void Main::_online_draw_doctors() {
  if (current_screen_ != "town") return;
  QuovaRoomSession* room = _room();
  if (!room || !room->is_active()) return;
  Control* layer = _online_doctor_layer();
  const std::string local = room->local_player_id();
  std::map<std::string, ObjectRef<Picture>> present;
  Json players = room->get_players();
  for (const Json& player : players) {
    std::string id = json_string(player, "id");
    auto at = online_doctors.find(id);
    if (id == local || at == online_doctors.end() || present.count(id)) continue;
    ObjectRef<Picture> sprite = online_sprites[id];
    if (!sprite) {
      std::string name = json_string(player, "name");
      auto* picture = layer->emplace_child<Picture>(
          "RemoteDoctor", std::string(street::picture_path(street::DoctorPicture::idle)));
      picture->set_rect({0, 0, street::DOCTOR_WIDTH, street::DOCTOR_HEIGHT});
      picture->set_fit(PictureFit::keep_aspect);
      picture->set_mouse_filter(MouseFilter::ignore);
      picture->set_tint(REMOTE_TINT);
      // A dark band under the name keeps it legible over the houses and the sky.
      auto* band = picture->emplace_child<ColorRect>("NameBand");
      band->set_rect({TAG_LEFT, TAG_TOP, TAG_WIDTH, TAG_HEIGHT});
      band->set_color(Color{0.05, 0.04, 0.03, 0.62});
      band->set_mouse_filter(MouseFilter::ignore);
      auto* tag = picture->emplace_child<Label>("NameTag", name.empty() ? "Doctor" : name);
      tag->set_rect({TAG_LEFT, TAG_TOP, TAG_WIDTH, TAG_HEIGHT});
      tag->set_font_size(14);
      tag->set_color(palette::INK);
      tag->set_align(HAlign::center);
      tag->set_ellipsis(true);
      tag->set_mouse_filter(MouseFilter::ignore);
      sprite = picture;
    }
    street::Point origin = street::picture_origin({at->second[0], at->second[1]});
    sprite->set_position({origin.x, origin.y});
    present[id] = sprite;
  }
  // Players who left the roster take their doctor with them.
  for (auto& [id, sprite] : online_sprites) {
    if (!present.count(id) && sprite) sprite->queue_free();
  }
  online_sprites = std::move(present);
}

std::vector<std::string> Main::online_sprite_ids() const {
  std::vector<std::string> ids;
  for (const auto& [id, sprite] : online_sprites) {
    if (sprite) ids.push_back(id);
  }
  return ids;
}
