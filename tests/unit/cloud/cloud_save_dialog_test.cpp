// The button, the dialog's texts and allowed choices, the link flow from the dialog, and the
// restore's refusals, over a recording transport and a canvas drawn in memory.
#include "cloud_client_rig.h"
#include "platform/ui/canvas_layer.h"

namespace cloud_test {
namespace {

class CloudDialog : public CloudClientTest {
 protected:
  // The labels of the visible buttons drawn as the choice to take.
  std::vector<std::string> highlighted() const {
    std::vector<std::string> labels;
    for (const auto& child : overlay->dialog()->children()) {
      auto* b = dynamic_cast<Button*>(child.get());
      if (b && b->visible() && b->style_kind() == "primary") labels.push_back(b->text());
    }
    return labels;
  }
};

TEST_F(CloudDialog, TheButtonSitsTopRightAboveTheGameAndWorksWhilePaused) {
  Button* button = overlay->button();
  EXPECT_EQ(button->text(), "Cloud save");
  EXPECT_EQ(button->rect().w, 154);
  EXPECT_EQ(button->rect().h, 38);
  EXPECT_EQ(button->rect().x + button->rect().w, 1280 - 16);
  EXPECT_EQ(button->button_style().font_size, 16);
  EXPECT_EQ(button->layer_order(), 120);
  EXPECT_EQ(overlay->dialog()->min_size().x, 520);
  EXPECT_EQ(overlay->dialog()->min_size().y, 230);

  h.tree.set_paused(true);
  Rect r = button->global_rect();
  viewport.push_event(InputEvent::mouse_motion_event({r.x + 10, r.y + 10}));
  viewport.push_event(
      InputEvent::mouse_button_event({r.x + 10, r.y + 10}, MouseButton::left, true));
  viewport.push_event(
      InputEvent::mouse_button_event({r.x + 10, r.y + 10}, MouseButton::left, false));
  h.step(0);
  ASSERT_TRUE(sync->dialog_visible());
  EXPECT_EQ(overlay->dialog()->title(), "Your saved progress");
  EXPECT_EQ(overlay->dialog()->rect().w, 580);
  // The status and a full stop; only closing and linking to offer.
  EXPECT_EQ(overlay->dialog()->text(), "Cloud save: checking account.");
  EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Close", "Link VANTREL account"}));
  press("Close");
  EXPECT_FALSE(sync->dialog_visible());
}

TEST_F(CloudDialog, TheButtonLabelFollowsTheChoiceTheOwnerAndTheMessage) {
  // Guest after the grace.
  h.step_seconds(5.5, 0.25);
  EXPECT_EQ(overlay->button()->text(), "Cloud: sign in");
  EXPECT_EQ(overlay->button()->tooltip_text(), "Device save · sign in for cloud backup");
  write_save(R"({"day":1})");
  sign_in(7);
  EXPECT_EQ(overlay->button()->text(), "Cloud save");
  answer(200, NO_SAVE);
  EXPECT_EQ(overlay->button()->text(), "Cloud: choose");
  h.step(0);
  press("Keep this device save");
  EXPECT_EQ(overlay->button()->text(), "Cloud: saving");
  answer(200, R"({"ok":true,"revision":1})");
  EXPECT_EQ(overlay->button()->text(), "Cloud: saved");
}

TEST_F(CloudDialog, LaterOnlyHidesTheDialogAndSyncNowBringsItBack) {
  write_save(R"({"day":1})");
  sign_in(7);
  answer(200, NO_SAVE);
  EXPECT_EQ(sync->choice(), "claim_guest");
  h.step(0);
  EXPECT_TRUE(sync->dialog_visible());
  EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Keep this device save", "Later"}));
  press("Later");
  EXPECT_FALSE(sync->dialog_visible());
  EXPECT_EQ(sync->choice(), "claim_guest") << "Later only hides the dialog";
  sync->sync_now();
  EXPECT_TRUE(sync->dialog_visible()) << "sync now with a choice pending opens the dialog";
}

TEST_F(CloudDialog, LinkingFromTheDialogShowsTheCodeAndTheApprovalPage) {
  sync->open_dialog();
  press("Link VANTREL account");
  EXPECT_EQ(sync->get_status(), "Account link: checking the website");
  ASSERT_TRUE(in_flight());
  EXPECT_EQ(last_call().call.url, "https://site.test/api/games/account/pair/start");
  answer(200, R"({"ok":true,"pair_code":"ABCD-EFGH","pair_secret":"s3cret",)"
              R"("approval_url":"https://site.test/link?code=ABCD-EFGH"})");
  EXPECT_EQ(sync->get_status(), "Account link: approve the code on the website");
  ASSERT_TRUE(sync->dialog_visible());
  EXPECT_EQ(overlay->dialog()->text(),
            "Approve account code ABCD-EFGH on the VANTREL website. Return here after approving "
            "to check your cloud save.");
  // The step to take is the approval; asking to link again is not offered, and asked for by
  // name it keeps the code instead of starting over.
  EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Close", "Open approval page"}));
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Open approval page"});
  std::size_t calls = http->calls().size();
  sync->press("link");
  EXPECT_EQ(http->calls().size(), calls) << "no new pairing";
  EXPECT_EQ(account->pair_code, "ABCD-EFGH");
  EXPECT_TRUE(overlay->dialog()->text().starts_with("Approve account code ABCD-EFGH"));
  // Closed, it comes back with the next poll of the pairing.
  press("Close");
  h.step(QuovaAccountClient::POLL_PERIOD);
  answer(200, R"({"ok":true,"state":"pending"})");
  EXPECT_TRUE(sync->dialog_visible());
}

TEST_F(CloudDialog, APairingStartedElsewhereShowsItsCodeAndIsNotStartedAgain) {
  // The rooms card's pairing: the same account client, not asked for from this dialog.
  ASSERT_EQ(account->begin_pairing(), Error::ok);
  answer(200, R"({"ok":true,"pair_code":"WXYZ-2345","pair_secret":"s",)"
              R"("approval_url":"https://site.test/link?code=WXYZ-2345"})");
  sync->open_dialog();
  EXPECT_TRUE(overlay->dialog()->text().starts_with("Approve account code WXYZ-2345"));
  EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Close", "Open approval page"}));
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Open approval page"});
}

TEST_F(CloudDialog, AnApprovalAddressThatIsNotHttpsIsNeverOffered) {
  sync->open_dialog();
  press("Link VANTREL account");
  answer(200, json_text({{"ok", true},
                         {"pair_code", "ABCD-EFGH"},
                         {"pair_secret", "s"},
                         {"approval_url", "javascript:alert(1)"}}));
  EXPECT_EQ(dialog_buttons(), std::vector<std::string>{"Close"});
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Close"});
  sync->press("approval");  // pressed by name anyway: nothing happens
  EXPECT_EQ(sync->get_status(), "Account link: approve the code on the website");
}

TEST_F(CloudDialog, ARestoreNeedsAReloadableGameAndEveryProfileNodesHook) {
  write_save(R"({"day":1})");
  sign_in(7);
  answer(200, answer_with_save(R"({"day":5})", 2));
  ASSERT_EQ(sync->choice(), "conflict");

  // A profile node of the catalog that cannot reload its profile.
  sync->configure_restore("scene", {"Profile"});
  Node* profile = h.tree.root()->emplace_child<Node>("Profile");
  sync->open_dialog();
  press("Use cloud & reload");
  EXPECT_EQ(sync->get_status(), "Save reload is unavailable · both copies kept");
  EXPECT_EQ(overlay->button()->text(), "Cloud: offline");
  EXPECT_EQ(save_text(), R"({"day":1})");

  // With the hook it is told after the files are in place.
  std::string seen;
  profile->register_method("_cloud_save_reload_profile", [&](const Json&) {
    seen = save_text();
    return Json();
  });
  press("Use cloud & reload");
  EXPECT_EQ(seen, R"({"day":5})");
  h.step(0);
  EXPECT_EQ(scene_starts, 2);
}

TEST_F(CloudDialog, TheHighlightedButtonIsTheStepToTakeAndCloseWhenNothingIsWrong) {
  // Signed out: linking is the way to a cloud backup.
  sync->open_dialog();
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Link VANTREL account"});
  press("Close");
  // A guest's progress and an empty cloud: keeping it is the choice offered.
  write_save(R"({"day":1})");
  sign_in(7);
  answer(200, NO_SAVE);
  h.step(0);
  ASSERT_TRUE(sync->dialog_visible());
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Keep this device save"});
  press("Keep this device save");
  answer(200, R"({"ok":true,"revision":1})");
  ASSERT_EQ(sync->get_status(), "Cloud save: backed up");
  // Backed up: the cloud copy may be offered, but closing changes nothing and is the one drawn.
  sync->open_dialog();
  EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Use cloud & reload", "Close"}));
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Close"});
}

// A fresh device has no progress to keep: the account's cloud save comes down, and nothing is
// ever uploaded over it.
TEST_F(CloudDialog, AFreshDeviceLoadsTheCloudSaveInsteadOfOfferingToKeepNothing) {
  ASSERT_FALSE(h.tree.user_files().exists(SAVE));
  sign_in(7);
  answer(200, answer_with_save(R"({"day":6})", 3));
  EXPECT_EQ(sync->get_status(), "Cloud save loaded");
  EXPECT_EQ(save_text(), R"({"day":6})");
  EXPECT_TRUE(sync->choice().empty());
  h.step(0);
  EXPECT_EQ(scene_starts, 2) << "the game reloads with the account's progress";
  EXPECT_FALSE(in_flight()) << "no upload";
  EXPECT_EQ(sync->disk_owner(), "7");
}

TEST_F(CloudDialog, KeepIsNeverOfferedOrTakenForAnEmptyDeviceAgainstACloudSave) {
  // A restore that cannot run now (a profile node without its hook) leaves the choice.
  sync->configure_restore("scene", {"Profile"});
  h.tree.root()->emplace_child<Node>("Profile");
  sign_in(7);
  answer(200, answer_with_save(R"({"day":6})", 3));
  ASSERT_EQ(sync->choice(), "conflict");
  sync->open_dialog();
  EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Use cloud & reload", "Later"}));
  std::size_t calls = http->calls().size();
  sync->press("device");  // by name anyway
  EXPECT_EQ(http->calls().size(), calls) << "no empty bundle goes up";
  EXPECT_EQ(sync->choice(), "conflict");
  // Once the device holds progress of its own, both copies are real choices again.
  write_save(R"({"day":2})");
  sync->open_dialog();
  EXPECT_EQ(dialog_buttons(),
            (std::vector<std::string>{"Use cloud & reload", "Keep this device save", "Later"}));
}

class WithoutMainScene : public CloudClientTest {
 protected:
  WithoutMainScene() { with_main_scene = false; }
};

TEST_F(WithoutMainScene, TheRestoreWaitsForTheMenu) {
  write_save(R"({"day":1})");
  sign_in(7);
  answer(200, answer_with_save(R"({"day":5})", 2));
  sync->open_dialog();
  press("Use cloud & reload");
  EXPECT_EQ(sync->get_status(), "Return to the game menu to load your save");
  EXPECT_EQ(save_text(), R"({"day":1})");
}

TEST_F(CloudDialog, TheGamesHooksAreCalledAroundTheReload) {
  write_save(R"({"day":1})");
  sign_in(7);
  answer(200, answer_with_save(R"({"day":5})", 2));
  std::vector<std::string> calls;
  int restored = 0;
  sync->restore_applied.connect([&] { ++restored; });
  h.tree.current_scene()->register_method("_cloud_save_prepare_restore", [&](const Json&) {
    calls.push_back("prepare:" + save_text());
    return Json();
  });
  sync->open_dialog();
  press("Use cloud & reload");
  EXPECT_EQ(calls, std::vector<std::string>{R"(prepare:{"day":1})"});
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(sync->get_status(), "Cloud save loaded");
  EXPECT_FALSE(h.tree.is_paused());
  EXPECT_EQ(scene_starts, 1) << "the new scene starts at the end of the frame";
  h.step(0);
  EXPECT_EQ(scene_starts, 2);
}

}  // namespace
}  // namespace cloud_test

namespace cloud_test {
namespace {

TEST_F(CloudDialog, AnOwnerThatCannotBeRecordedPutsTheEarlierFilesBack) {
  write_save(R"({"day":1})");
  sign_in(7);
  answer(200, answer_with_save(R"({"day":5})", 2));
  ASSERT_EQ(sync->choice(), "conflict");
  // The index cannot be written: a folder is where its temporary copy goes.
  ASSERT_EQ(
      h.tree.user_files().make_directories("user://vantrel-cloud-cache/ravelmoor/owner.json.tmp"),
      Error::ok);
  sync->open_dialog();
  press("Use cloud & reload");
  EXPECT_EQ(sync->get_status(), "Device storage is full · cloud changes paused");
  EXPECT_EQ(save_text(), R"({"day":1})");
  EXPECT_EQ(sync->disk_owner(), "guest");
  EXPECT_FALSE(h.tree.is_paused());
  EXPECT_EQ(sync->choice(), "conflict");
  h.step(0);
  EXPECT_EQ(scene_starts, 2) << "the reload asked for still happens, with the earlier files";
}

TEST_F(CloudDialog, ARestoreWhoseAccountStateCannotBeWrittenSaysSoAndLoadsTheCloudCopy) {
  write_save(R"({"day":1})");
  sign_in(7);
  answer(200, answer_with_save(R"({"day":5})", 2));
  ASSERT_EQ(sync->choice(), "conflict");
  // The account's state file cannot be written: a folder is where its temporary copy goes.
  ASSERT_EQ(h.tree.user_files().make_directories("user://vantrel-cloud-cache/ravelmoor/" +
                                                 sync->environment_key() + "/accounts/7.json.tmp"),
            Error::ok);
  sync->open_dialog();
  press("Use cloud & reload");
  EXPECT_EQ(save_text(), R"({"day":5})");
  EXPECT_EQ(sync->get_status(), "Device storage is full · cloud changes paused")
      << "a failed write is not reported as a loaded save";
  EXPECT_FALSE(h.tree.is_paused());
}

}  // namespace
}  // namespace cloud_test
