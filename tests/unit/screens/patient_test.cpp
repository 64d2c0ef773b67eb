// The patient screen and the guided first case.
#include "screen_fixture.h"

namespace {

// Shared by the tutorial test and the day-two test, so a change to the guided wording is made once
// here. The adjacent literals join into one string.
const char* const GUIDED_NOTE =
    "GUIDED CASE: painful neck swelling + hot skin point to Black Swell. Try Willow Tonic or Cool "
    "Compress, then GIVE TREATMENT.";

class PatientScreen : public ScreenTest {
 protected:
  // The care notes are one text; true when it holds `part`.
  bool notes_hold(const std::string& part) const {
    // The label is found by its control name, not its text, because the text changes with the
    // patient and the chosen remedy while the name stays the same.
    for (const auto& e : controls()) {
      if (e.control->name() == "CareNotesText") {
        return e.control->display_text().find(part) != std::string::npos;
      }
    }
    // Records a failure without leaving the function. Without it, a check such as
    // EXPECT_FALSE(notes_hold(...)) would pass on a screen that has no care notes at all.
    ADD_FAILURE() << "no care notes";
    return false;
  }
};

TEST_F(PatientScreen, TutorialFlowFromTheFirstRoundToTheRecordedVisit) {
  start_new_practice();
  click("START FIRST ROUND");
  EXPECT_TRUE(practice().state.tutorial_intro_seen);
  // The flag is checked in the practice and again in the save file, so the click must have written
  // the save and not only changed memory.
  EXPECT_EQ(read_save()["tutorial_intro_seen"], true);
  EXPECT_TRUE(shows("Walk to Briar Lane first. The gold marker identifies your guided patient."));
  click("CLOSE");
  EXPECT_TRUE(shows("\u25bc GUIDED FIRST PATIENT"));

  // Walks and presses E by hand because enter() would also press BEGIN EXAMINATION and skip the
  // overlay being checked here.
  walk_to(0);
  key(Key::e);
  ASSERT_EQ(screen(), "patient");
  EXPECT_TRUE(shows("BRIAR LANE"));
  EXPECT_TRUE(shows("GUIDED PATIENT \u2014 MARA BELL"));
  EXPECT_EQ(kind("BEGIN EXAMINATION"), "primary");
  // The overlay's panel covers the choices beneath it.
  click_at(button("Black Swell")->global_rect().center());
  EXPECT_EQ(scene_state()["selected_diagnosis"], "");
  EXPECT_TRUE(shows("GUIDED PATIENT \u2014 MARA BELL"));

  click("BEGIN EXAMINATION");
  EXPECT_TRUE(practice().state.tutorial_patient_seen);
  EXPECT_EQ(read_save()["tutorial_patient_seen"], true);
  EXPECT_FALSE(shows("GUIDED PATIENT \u2014 MARA BELL"));
  EXPECT_TRUE(shows(GUIDED_NOTE));
  EXPECT_TRUE(shows("Mara Bell"));
  EXPECT_TRUE(shows("Baker \u2022 Day 1 sick \u2022 Sick"));
  EXPECT_TRUE(shows("hot skin \u2022 painful neck swelling \u2022 dry mouth"));

  click("Black Swell");
  EXPECT_EQ(kind("Black Swell"), "selected");
  EXPECT_EQ(kind("Marsh Fever"), "small");
  click("Willow Tonic");
  EXPECT_EQ(kind("Willow Tonic"), "selected");
  // Diagnosis and remedy are separate choices: picking Willow Tonic clears neither Black Swell nor
  // its highlight, and each group marks its own selection.
  EXPECT_EQ(kind("Black Swell"), "selected");
  EXPECT_EQ(kind("Cool Compress"), "small");
  // The guided line stays instead of the remedy's own note.
  EXPECT_TRUE(shows(GUIDED_NOTE));
  EXPECT_FALSE(
      shows("A bitter fever-and-pain tonic. Best when heat, aches or swelling dominate "
            "the case."));
  EXPECT_TRUE(notes_hold("Plan: Willow Tonic. One game dose per daily visit"));

  click("GIVE TREATMENT");
  EXPECT_EQ(screen(), "patient");
  EXPECT_TRUE(shows("TODAY'S DECISION IS RECORDED"));
  EXPECT_TRUE(shows("Diagnosis: Black Swell"));
  EXPECT_TRUE(shows("Treatment: Willow Tonic"));
  EXPECT_TRUE(shows("Paid today: 14 crowns \u2022 Still owed: 0 crowns"));
  EXPECT_TRUE(shows_containing("Tutorial: your visit is recorded."));
  // A new practice starts with 28 crowns and this visit pays 14, so the top bar must read 28 + 14
  // = 42.
  EXPECT_TRUE(shows_containing("CROWNS 42"));
  EXPECT_TRUE(practice().state.tutorial_complete);
  EXPECT_EQ(read_save()["patients"][0]["resolved_today"], true);
  EXPECT_EQ(button("GIVE TREATMENT"), nullptr);

  click("BACK TO TOWN");
  EXPECT_TRUE(shows("TREATED TODAY"));
  EXPECT_FALSE(shows("\u25bc GUIDED FIRST PATIENT"));
}

// The overlay and the guided line end at different times. BEGIN EXAMINATION dismisses the overlay
// for later visits too, while the line is still shown on day two with the case untreated.
TEST_F(PatientScreen, GuidedOverlayOnlyUntilBegunAndGuidedLineOnDayTwo) {
  start_in_town();
  enter(0);  // presses BEGIN EXAMINATION
  // Leaves without giving treatment, so Mara is still sick when the day ends and can be visited
  // again as a day-two case.
  back();
  walk_to(0);
  key(Key::e);
  EXPECT_FALSE(shows("GUIDED PATIENT \u2014 MARA BELL"));
  click("BACK TO TOWN");
  click("END DAY");
  click("END DAY ANYWAY");
  click("BEGIN ROUNDS");
  walk_to(0);
  key(Key::e);
  EXPECT_TRUE(shows("Baker \u2022 Day 2 sick \u2022 Sick"));
  EXPECT_TRUE(shows(GUIDED_NOTE));
  EXPECT_FALSE(shows("BEGIN EXAMINATION"));
}

TEST_F(PatientScreen, AnOrdinaryCaseShowsTheChosenRemedysNote) {
  start_in_town();
  enter(1);
  EXPECT_TRUE(shows("Select a remedy to read what it is meant to do."));
  EXPECT_TRUE(notes_hold("Diagnostics: compare the symptom cluster"));
  // Six illnesses and eight remedies, none chosen.
  int choices = 0;
  // A chosen button turns from "small" to "selected" and would drop out of this count, so a total
  // of 15 also proves that nothing is preselected.
  for (const auto& [text, kind] : buttons()) choices += kind == "small" ? 1 : 0;
  EXPECT_EQ(choices, 1 + 6 + 8);  // with BACK TO TOWN
  click("Leeches");
  EXPECT_TRUE(
      shows("A fashionable old remedy with poor results in this game. Use at your own "
            "risk."));
  EXPECT_TRUE(notes_hold("Precaution: leeches worsen weakness in this game."));
  click("Warm Broth");
  EXPECT_TRUE(
      shows("Food, salt and warmth for patients weakened by chills, dehydration or "
            "exhaustion."));
  // Only one remedy is held at a time: choosing Warm Broth returns Leeches to "small", and the
  // leech precaution gives way to the general one.
  EXPECT_EQ(kind("Leeches"), "small");
  EXPECT_TRUE(notes_hold("Precaution: match observed symptoms"));
  // Choices are forgotten once the town is shown.
  back();
  walk_to(1);
  key(Key::e);
  EXPECT_EQ(kind("Warm Broth"), "small");
  EXPECT_TRUE(shows("Select a remedy to read what it is meant to do."));
}

TEST_F(PatientScreen, CareNotesFollowSeverity) {
  Json record = fresh_record();
  record["tutorial_intro_seen"] = true;
  record["tutorial_patient_seen"] = true;
  // The index in the saved patients array is also the house number given to enter(), so
  // patients[1] is met behind door 1.
  record["patients"][1]["severity"] = 4;
  record["patients"][2]["severity"] = 5;
  record["patients"][3]["alive"] = false;
  record["patients"][3]["dead_day"] = 1;
  continue_with(record);
  const std::pair<int, const char*> cases[] = {
      {1, "HIGH SEVERITY: prioritize this house call."},
      {2, "CRITICAL: the next worsening can be fatal. Reassess today."},
      {3, "Critical outcome: patient lost."},
  };
  // Each pass ends with back(), since the next enter() has to start from the town.
  for (const auto& [house, entry] : cases) {
    SCOPED_TRACE(house);
    enter(house);
    EXPECT_TRUE(notes_hold(entry));
    back();
  }
  enter(0);  // severity 2: no entry
  // The search is case-sensitive. These two words cover the capitalised entries for severity 4 and
  // 5, so a patient at severity 2 must match neither.
  EXPECT_FALSE(notes_hold("SEVERITY"));
  EXPECT_FALSE(notes_hold("CRITICAL"));
}

TEST_F(PatientScreen, BurningADeadPatientsBedding) {
  Json record = fresh_record();
  record["tutorial_intro_seen"] = true;
  record["infection"] = 30;
  record["patients"][2]["alive"] = false;
  record["patients"][2]["dead_day"] = 1;
  continue_with(record);
  enter(2);
  // The price and the effect are part of the button's label, so changing either number in the game
  // also changes the text this test clicks.
  const std::string burn = "BURN BODY & BEDDING (-3 infection, costs 4)";
  EXPECT_TRUE(shows("The patient died before today's visit."));
  EXPECT_EQ(kind(burn), "danger");
  EXPECT_EQ(button("GIVE TREATMENT"), nullptr);
  click(burn);
  // From 28 crowns the burning takes 4, leaving 24; infection falls by 3, from 30 to 27.
  EXPECT_EQ(practice().state.coins, 24);
  EXPECT_EQ(practice().state.infection, 27);
  EXPECT_EQ(read_save()["infection"], 27);
  EXPECT_TRUE(shows_containing("The body and contaminated bedding were burned"));
  // The button stays; a second press changes nothing.
  click(burn);
  EXPECT_EQ(practice().state.coins, 24);
  EXPECT_EQ(practice().state.infection, 27);
  // The repeated press raises no notice either, as a notice would bring a CLOSE button.
  EXPECT_EQ(button("CLOSE"), nullptr);
  back();
  EXPECT_TRUE(shows("DECEASED"));
}

TEST_F(PatientScreen, RecoveredPatientAndTheLens) {
  Json record = fresh_record();
  record["tutorial_intro_seen"] = true;
  record["research"]["lens"] = 1;
  record["patients"][3]["recovered"] = true;
  record["patients"][3]["severity"] = 0;
  continue_with(record);
  enter(3);
  EXPECT_TRUE(shows("RECOVERED"));
  EXPECT_EQ(button("GIVE TREATMENT"), nullptr);
  back();
  enter(2);
  // All four symptoms and the clue with the lens.
  Json agnes = practice_to_json(practice())["patients"][2];
  // The expected symptoms are read from the running practice rather than written out, so the check
  // follows the patient's data and compares the whole joined line.
  std::vector<std::string> symptoms = agnes["symptoms"].get<std::vector<std::string>>();
  EXPECT_TRUE(shows(join_symptoms(symptoms))) << all_texts();
  EXPECT_TRUE(shows("Doctor's lens: breathing worsens near smoke or soot"));
}

// The portrait path comes from the save file; only packaged art is loaded.
TEST_F(PatientScreen, PortraitsOnlyFromThePackagedArt) {
  const std::pair<const char*, const char*> cases[] = {
      {"art/edwin.svg", "res://art/edwin.svg"},
      {"res://art/edwin.svg", "res://art/edwin.svg"},
      {"/etc/hostname", ""},
      {"res:///etc/hostname", ""},
      {"art/../../etc/hostname.svg", ""},
      {"/dev/zero", ""},
      {"art/notes.txt", ""},
      {"", ""},
  };
  for (const auto& [stored, shown] : cases) {
    SCOPED_TRACE(stored);
    Json record = fresh_record();
    record["tutorial_intro_seen"] = true;
    record["patients"][1]["portrait"] = stored;
    continue_with(record);
    enter(1);
    std::vector<std::string> pictures;
    for (const auto& e : controls()) {
      auto* picture = dynamic_cast<Picture*>(e.control);
      // The cast is null for controls that are not pictures, and rfind with position 0 matches
      // only at the start of the name, making it a prefix test.
      if (picture && picture->name().rfind("Picture", 0) == 0) pictures.push_back(picture->path());
    }
    // Comparing whole vectors also fixes the count: a refused path must still leave exactly one
    // picture control, with an empty path, rather than none.
    EXPECT_EQ(pictures, std::vector<std::string>{shown});
  }
}

}  // namespace
