// The patient screen: examination, the two choices, the recorded visit, burning, care notes and
// the guided-patient overlay.
#include "game/main.h"
#include "game/sounds.h"
#include "platform/core/text.h"
#include "platform/ui/scroll_box.h"
#include "platform/ui/viewport.h"

namespace {

// Draws the patient screen from the open patient's record and turns its buttons into changes to
// the practice. The whole screen is rebuilt after each choice or act: _show_patient draws the
// common frame, then one of four pages chosen by the record's alive, recovered and resolved_today
// flags. The current patient index and the two selected names live in Main between redraws, so
// _open_patient has to set them before the first drawing. Treating and burning share one path: the
// rule function returns a result, a sound is played, and the result either goes to the room's host
// or is finished here by _after_act.
constexpr double BODY_LEFT = 364.0;
// The column ends at 364 + 868 = 1232, which is 24 inside the right edge of the panel behind it
// (340 + 916 = 1256), the same margin as on the left.
constexpr double BODY_WIDTH = 868.0;
constexpr double OUTCOME_TOP = 222.0;  // where the examination or the visit's outcome begins

// The portrait comes from the save file, so only a picture of the packaged art folder is
// loaded: any other path (a device, a pipe, a huge file) could stall the game. "" draws nothing.
std::string portrait_path(std::string_view portrait) {
  if (portrait.rfind("res://", 0) == 0) portrait.remove_prefix(6);
  // "art/" and ".svg" make 8 characters together, so a longer path has at least one character of
  // name between them. The length is tested before substr, which would throw on a path shorter
  // than 4.
  bool packaged = portrait.rfind("art/", 0) == 0 && portrait.find("..") == std::string_view::npos &&
                  portrait.find('\\') == std::string_view::npos && portrait.size() > 8 &&
                  portrait.substr(portrait.size() - 4) == ".svg";
  return packaged ? "res://" + std::string(portrait) : std::string();
}

// The line under the remedies: the guided case's hint, else what the chosen remedy is for.
std::string remedy_note(const Patient& p, const std::string& selected_treatment) {
  if (p.tutorial_case) {
    return "GUIDED CASE: painful neck swelling + hot skin point to Black Swell. Try Willow Tonic "
           "or "
           "Cool Compress, then GIVE TREATMENT.";
  }
  if (!selected_treatment.empty()) return std::string(treatment_note(selected_treatment));
  return "Select a remedy to read what it is meant to do.";
}

}  // namespace

// Clearing both choices here keeps a diagnosis picked in one house from carrying over to the next.
// Redraws of the same patient go straight to _show_patient, which keeps the choices.
void Main::_open_patient(int index) {
  current_patient_index = index;
  selected_diagnosis.clear();
  selected_treatment.clear();
  _show_patient();
}

void Main::_show_patient() {
  current_screen_ = "patient";
  Patient* patient = _open_patient_record();
  // Tested before the screen is cleared or p is bound: without a record there is nothing to draw,
  // and the player lands in the street.
  if (!patient) {
    _show_town();
    return;
  }
  // The reference serves this drawing only. The button callbacks capture this and copied names
  // instead, because a room snapshot can replace the whole practice before a button is pressed.
  const Patient& p = *patient;
  _clear_screen();
  _patient_frame(p);
  // The order decides when several flags are set: a patient who is both dead and resolved today
  // gets the page with the burning button, not the recorded visit.
  if (!p.alive) {
    _patient_lost(p);
  } else if (p.recovered) {
    _patient_recovered(p);
  } else if (p.resolved_today) {
    _patient_visit_recorded(p);
  } else {
    _patient_examination(p);
    // Drawn last so that it lies over the examination. The host starts a shared practice with this
    // flag already set, so the overlay stays away there.
    if (p.tutorial_case && !_practice.state.tutorial_patient_seen) _show_tutorial_patient_overlay();
  }
}

// The parts that all four pages share. It runs before them because their labels and buttons are
// placed on the large panel added here.
void Main::_patient_frame(const Patient& p) {
  _kit->background("res://art/patient_room.svg", palette::DARK_BROWN);
  _kit->hud(to_upper_ascii(p.house), _hud_state());
  _kit->add_button(
      "BACK TO TOWN", {24, 76, 160, 36}, [this] { _show_town(); }, "small");

  _kit->panel({24, 122, 300, 228}, Color::hex("#120d0a").with_alpha(0.7), palette::PANEL_BORDER);
  _kit->picture(portrait_path(p.portrait), {34, 132, 280, 208}, PictureFit::keep_aspect);
  // The notes start 10 below the portrait panel (122 + 228 = 350) and end at 360 + 344 = 704,
  // level with the large panel's bottom at 122 + 582.
  _patient_care_dashboard(p, {24, 360, 300, 344});

  _kit->panel({340, 122, 916, 582}, palette::PANEL_FILL, palette::PANEL_BORDER);
  _kit->label(p.name, {BODY_LEFT, 136, BODY_WIDTH, 42}, 32, palette::GOLD);
  _kit->label(p.occupation + " \u2022 Day " + std::to_string(p.days_sick) + " sick \u2022 " +
                  severity_text(p.severity),
              {BODY_LEFT, 182, BODY_WIDTH, 24}, 16, palette::MUTED);
}

void Main::_patient_lost(const Patient& p) {
  double y = OUTCOME_TOP;
  _kit->label("The patient died before today's visit.", {BODY_LEFT, y, BODY_WIDTH, 30}, 21,
              palette::RED);
  _kit->label(
      "Any unpaid balance is lost. You may burn the body and contaminated bedding to reduce "
      "local infection before returning to town.",
      {BODY_LEFT, y + 38, BODY_WIDTH, 50}, 16, palette::INK);
  // The button is drawn whether or not the bedding has been burned; burn_bedding decides what a
  // press does. The 3 and the 4 are plain text here, so a change to that rule has to be repeated
  // in this label.
  _kit->add_button(
      "BURN BODY & BEDDING (-3 infection, costs 4)", {BODY_LEFT, y + 100, 440, 46},
      [this] { _burn_bedding(); }, "danger");
  _kit->label(p.last_outcome, {BODY_LEFT, y + 168, BODY_WIDTH, 200}, 16, palette::INK);
}

// Adds no button of its own: nothing is left to decide for this patient, and the way out is the
// frame's button to town.
void Main::_patient_recovered(const Patient& p) {
  double y = OUTCOME_TOP;
  _kit->label("RECOVERED", {BODY_LEFT, y, BODY_WIDTH, 32}, 24, palette::GREEN);
  _kit->label(
      "Your patient is standing again. Their remaining payment has been settled and this house "
      "will receive a new case after another day.",
      {BODY_LEFT, y + 42, BODY_WIDTH, 50}, 16, palette::INK);
  _kit->label(p.last_outcome, {BODY_LEFT, y + 110, BODY_WIDTH, 200}, 16, palette::INK);
}

// Reads the diagnosis and treatment from the record, not from the selected names, which are empty
// once the patient has been reopened through _open_patient.
void Main::_patient_visit_recorded(const Patient& p) {
  double y = OUTCOME_TOP;
  _kit->label("TODAY'S DECISION IS RECORDED", {BODY_LEFT, y, BODY_WIDTH, 30}, 22, palette::GOLD);
  _kit->label("Diagnosis: " + p.diagnosis, {BODY_LEFT, y + 44, BODY_WIDTH, 24}, 17, palette::INK);
  _kit->label("Treatment: " + p.treatment, {BODY_LEFT, y + 72, BODY_WIDTH, 24}, 17, palette::INK);
  _kit->label("Return tomorrow to see whether the patient improves or deteriorates.",
              {BODY_LEFT, y + 124, BODY_WIDTH, 24}, 16, palette::MUTED);
  _kit->label("Paid today: " + std::to_string(p.paid_today) +
                  " crowns \u2022 Still owed: " + std::to_string(p.balance_due) + " crowns",
              {BODY_LEFT, y + 164, BODY_WIDTH, 24}, 17, palette::INK);
  if (p.tutorial_case) {
    _kit->label(
        "Tutorial: your visit is recorded. Return to the street, finish the other house calls, "
        "then END DAY to reveal overnight consequences.",
        {BODY_LEFT, y + 210, BODY_WIDTH, 50}, 16, palette::GOLD);
  }
}

void Main::_patient_examination(const Patient& p) {
  double y = OUTCOME_TOP;
  _kit->label("OBSERVED SYMPTOMS", {BODY_LEFT, y, BODY_WIDTH, 22}, 15, palette::GOLD);
  _kit->label(join_symptoms(visible_symptoms(_practice, p)), {BODY_LEFT, y + 24, BODY_WIDTH, 26},
              18, palette::INK);
  std::string clue = lens_clue(_practice, p);
  // The clue needs both a researched lens and some text. Its line has a fixed place, ending at 222
  // + 54 + 22 = 298, above the choices at 310, so nothing moves when it is missing.
  if (_practice.state.research.lens > 0 && !clue.empty()) {
    _kit->label("Doctor's lens: " + clue, {BODY_LEFT, y + 54, BODY_WIDTH, 22}, 15, palette::GREEN);
  }
  _patient_choices();
  _kit->label(remedy_note(p, selected_treatment), {BODY_LEFT, 572, 610, 110}, 15,
              p.tutorial_case ? palette::GOLD : palette::MUTED);
  // Offered even when nothing is selected: the empty names go to treat_patient, which answers with
  // its result.
  _kit->add_button("GIVE TREATMENT", {1010, 640, 222, 48}, [this] { _treat_patient(); });
}

void Main::_patient_choices() {
  double y = 310;
  _kit->label("CHOOSE DIAGNOSIS", {BODY_LEFT, y, BODY_WIDTH, 22}, 15, palette::GOLD);
  for (std::size_t i = 0; i < CONDITIONS.size(); ++i) {
    std::string name(CONDITIONS[i].name);
    // Three to a row: index 4 is column 1, row 1, at x = 364 + 290 = 654 and y = 310 + 26 + 44 =
    // 380. That second row ends at 418 and the next heading is at 432, so a seventh condition
    // would need a new layout.
    Rect r{BODY_LEFT + static_cast<double>(i % 3) * 290, y + 26 + static_cast<double>(i / 3) * 44,
           280, 38};
    // The name is captured by value because the callback outlives this loop. The comparison marks
    // the current choice, which is why selecting one redraws the screen.
    _kit->add_button(
        name, r, [this, name] { _select_diagnosis(name); },
        name == selected_diagnosis ? "selected" : "small");
  }
  y = 432;
  _kit->label("CHOOSE TREATMENT", {BODY_LEFT, y, BODY_WIDTH, 22}, 15, palette::GOLD);
  for (std::size_t i = 0; i < TREATMENTS.size(); ++i) {
    std::string name(TREATMENTS[i]);
    // Four to a row: index 5 lands at x = 582, y = 502. Two rows end at 540; a third would reach
    // 584 and run into the remedy note at 572.
    Rect r{BODY_LEFT + static_cast<double>(i % 4) * 218, y + 26 + static_cast<double>(i / 4) * 44,
           208, 38};
    _kit->add_button(
        name, r, [this, name] { _select_treatment(name); },
        name == selected_treatment ? "selected" : "small");
  }
}

// Gathers the notes as paragraphs, joins them with blank lines into one label and puts that label
// in a scroll box, since the treatment history can outgrow the panel.
void Main::_patient_care_dashboard(const Patient& p, const Rect& rect) {
  std::vector<std::string> entries{"CARE NOTES \u2022 FICTIONAL GAME REMEDIES"};
  // At most one warning is added. Death comes first, so a lost patient with severity 5 is not also
  // called critical; below severity 4 there is none.
  if (!p.alive) {
    entries.emplace_back("Critical outcome: patient lost.");
  } else if (p.severity >= 5) {
    entries.emplace_back("CRITICAL: the next worsening can be fatal. Reassess today.");
  } else if (p.severity == 4) {
    entries.emplace_back("HIGH SEVERITY: prioritize this house call.");
  }
  entries.push_back("Progress: " + (p.last_outcome.empty() ? std::string("Awaiting examination")
                                                           : p.last_outcome));
  // A remedy picked on screen goes before the recorded one, so the plan and its precaution follow
  // each click before the visit is signed.
  std::string remedy = !selected_treatment.empty() ? selected_treatment : p.treatment;
  if (!remedy.empty()) {
    entries.push_back(
        "Plan: " + remedy +
        ". One game dose per daily visit; reassess the next morning until recovered. Do "
        "not repeat a recorded visit today.");
    entries.emplace_back(
        remedy == LEECHES
            ? "Precaution: leeches worsen weakness in this game."
            : "Precaution: match observed symptoms and your diagnosis before signing the visit.");
  } else {
    entries.emplace_back(
        "Diagnostics: compare the symptom cluster with a diagnosis; the examination lens reveals "
        "an "
        "extra clue.");
  }
  if (p.treatment_history) {
    for (const auto& line : *p.treatment_history) entries.push_back(line);
  }
  std::string text;
  for (const auto& e : entries) {
    if (!text.empty()) text += "\n\n";
    text += e;
  }

  _kit->panel(rect, Color::hex("#120d0a").with_alpha(0.86), palette::PANEL_BORDER);
  auto* box = _kit->root()->emplace_child<ScrollBox>("CareNotes");
  box->set_rect({rect.x + 10, rect.y + 10, rect.w - 14, rect.h - 20});
  auto* notes = box->emplace_child<Label>("CareNotesText", text);
  notes->set_font_size(14);
  notes->set_color(palette::INK);
  notes->set_wrap(true);
  notes->set_mouse_filter(MouseFilter::pass);
  double height = rect.h;
  // The wrapped text is measured with the label's own style and the box's inner width, so the font
  // size has to be set first. Without a viewport the panel's height stands in.
  if (Viewport* vp = Viewport::of(tree())) {
    height = vp->painter().measure_text(text, notes->text_style(), box->content_width()).y + 8;
  }
  notes->set_rect({0, 0, box->content_width(), height});
}

// Leaves tutorial_patient_seen alone, so any redraw brings the overlay back until BEGIN
// EXAMINATION is pressed.
void Main::_show_tutorial_patient_overlay() {
  _kit->keep_focus_above();
  // The patient screen beneath is not to be worked until the examination begins.
  _kit->modal_shade(palette::shade(0.70));
  _kit->panel({250, 96, 780, 540}, Color::hex("#1b1410").with_alpha(0.97), palette::GOLD);
  _kit->label("GUIDED PATIENT \u2014 MARA BELL", {280, 116, 720, 36}, 26, palette::GOLD,
              HAlign::center);
  _kit->label(
      "This first house call teaches the treatment screen. Later patients will not give you the "
      "answer.",
      {290, 160, 700, 48}, 16, palette::INK, HAlign::center);
  const ScreenKit::HeadedRow rows[] = {
      {"1  READ THE SYMPTOMS", "Mara's hot skin and painful neck swelling are the clues."},
      {"2  CHOOSE A DIAGNOSIS",
       "For this tutorial choose Black Swell: its defining clue is the swelling of the neck and "
       "jaw."},
      {"3  CHOOSE A REMEDY",
       "Willow Tonic or Cool Compress. Each remedy's description appears at the bottom when "
       "selected."},
      {"4  GIVE TREATMENT",
       "The result is not instant: the decision is recorded, you finish your rounds, and ending "
       "the day "
       "shows the patient's condition next morning."},
  };
  _kit->headed_rows(rows, {300, 222, 680, 48}, 84, 17, 15);
  _kit->add_button("BEGIN EXAMINATION", {520, 570, 240, 48},
                   [this] { _start_tutorial_examination(); })
      ->grab_focus();
}

void Main::_start_tutorial_examination() {
  // Set before saving so that the save carries it, and before the redraw, which would otherwise
  // open the overlay again.
  if (_has_practice()) _practice.state.tutorial_patient_seen = true;
  _save_game();
  _show_patient();
}

// A choice stays on this screen: neither the practice nor the room hears of it until the treatment
// is given. Pressing the selected name again keeps it selected.
void Main::_select_diagnosis(const std::string& value) {
  selected_diagnosis = value;
  _show_patient();
}

void Main::_select_treatment(const std::string& value) {
  // Compared before the assignment below, so pressing the remedy already chosen makes no sound.
  if (value != selected_treatment) sounds::play(*this, sounds::REMEDY, 0.8);
  selected_treatment = value;
  _show_patient();
}

void Main::_treat_patient() {
  if (!_open_patient_record()) return;
  ActResult result = treat_patient(_practice, current_patient_index, selected_diagnosis,
                                   selected_treatment, *_random, _play_role());
  // A guest's act changes nothing here yet but has something to send, so the sound comes at the
  // press and not when the host answers.
  if (result.changed || result.send) sounds::play(*this, sounds::SIGN);
  // Once sent, the act is the host's to apply, and its outcome comes back in a snapshot that
  // redraws this screen. Results not sent, refusals among them, go on to _after_act.
  if (_sent_to_host(result)) return;
  _after_act(result, &Main::_show_patient);
}

void Main::_burn_bedding() {
  if (!_open_patient_record()) return;
  ActResult result = burn_bedding(_practice, current_patient_index, _play_role());
  if (result.changed || result.send) sounds::play(*this, sounds::BURN);
  // Checked before the silent return below, which would otherwise drop a guest's act that has no
  // local change and no notice.
  if (_sent_to_host(result)) return;
  if (!result.changed && result.notice.empty()) return;  // alive or already burned: nothing at all
  _after_act(result, &Main::_show_patient);
}
