/*
 * Checks TImgBtn, an image button that swaps between normal, down and hover pictures as the
 * pointer enters, presses, releases and leaves. A Scenario builds one button on a fake form and
 * drives its fake image with a script of one word per action. It returns a trace of the picture
 * after each action together with the handlers fired during it, and table-driven cases compare
 * whole traces.
 */
#include "skin/ImgBtn.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fake/fake_platform.h"

namespace skin {
namespace {

// Runs the player's actions on a button and writes down, per action, the
// picture shown afterwards and the events raised meanwhile.
class Scenario {
 public:
  explicit Scenario(bool supported = true, bool fill_pic = true) {
    seam::FormDesign design;
    design.name = "Form";
    window_ = p_.CreateForm(design);
    // The button is 20 wide, so point 5,5 lies inside it and 25,5 outside it, which is what
    // separates release from release-outside.
    button_ = std::make_unique<TImgBtn>(*window_, "btn", seam::Rect{10, 10, 20, 20}, "normal", "down", "up");
    // Setting the picture to its own current value fills it. Skipping this leaves the normal
    // picture empty, which is the case the last test uses.
    if (fill_pic) button_->SetPic(button_->Picture());
    button_->Supported = supported;
    // The click handler records the picture at click time. The traces show it fires while the down
    // picture is still set, before the switch back to normal.
    button_->OnClick = [this] { events_ << "click@" << button_->Picture() << ","; };
    button_->OnMouseDown = [this](const seam::MouseMessage&) { events_ << "down,"; };
    button_->OnMouseUp = [this](const seam::MouseMessage&) { events_ << "up,"; };
    button_->OnMouseEnter = [this](const seam::MouseMessage&) { events_ << "enter,"; };
    button_->OnMouseLeave = [this](const seam::MouseMessage&) { events_ << "leave,"; };
  }

  std::string Run(const std::string& actions) {
    std::istringstream in(actions);
    std::string action, trace;
    fake::FakeImage& image = p_.Image("btn");
    while (in >> action) {
      // Cleared for each action so that each trace entry lists only the events raised during that
      // action.
      events_.str("");
      if (action == "enter") image.Enter();
      else if (action == "leave") image.Leave();
      else if (action == "press") image.Press(5, 5);
      else if (action == "release") image.Release(5, 5);
      else if (action == "release-outside") image.Release(25, 5);
      else if (action == "dblpress") image.DoubleClickPress(5, 5);
      else if (action == "new-up") button_->SetPicUp("up2");
      else ADD_FAILURE() << action;
      std::string ev = events_.str();
      // Drops the trailing comma every handler appends; for example, "click@down,up," becomes
      // "click@down,up".
      if (!ev.empty()) ev.pop_back();
      if (!trace.empty()) trace += " ";
      // An entry reads action:picture[events], as in press:down[down]. The brackets are left out
      // when no handler fired, as in dblpress:normal.
      trace += action + ":" + button_->Picture() + (ev.empty() ? "" : "[" + ev + "]");
    }
    return trace;
  }

 private:
  fake::Platform p_;
  std::unique_ptr<seam::Window> window_;
  std::unique_ptr<TImgBtn> button_;
  std::ostringstream events_;
};

TEST(ImgBtn, PictureSequence) {
  struct Case {
    const char* name;
    const char* actions;
    const char* trace;
  } cases[] = {
      {"hover", "enter leave", "enter:up[enter] leave:normal[leave]"},
      {"click over the button", "enter press release",
       "enter:up[enter] press:down[down] release:normal[click@down,up]"},
      {"released while still over it shows the normal picture until it re-enters",
       "enter press release leave enter", "enter:up[enter] press:down[down] release:normal[click@down,up] "
                                          "leave:normal[leave] enter:up[enter]"},
      {"dragged off and released outside",
       "enter press leave enter leave release-outside",
       "enter:up[enter] press:down[down] leave:down[leave] enter:down[enter] leave:down[leave] "
       "release-outside:normal[up]"},
      {"double click gives one click",
       "enter press release dblpress release",
       "enter:up[enter] press:down[down] release:normal[click@down,up] dblpress:normal release:up[up]"},
      {"new hover picture shows at the next enter", "enter new-up leave enter",
       "enter:up[enter] new-up:up leave:normal[leave] enter:up2[enter]"},
  };
  // A fresh Scenario for each case, so no picture or pressed state carries over between rows.
  for (const Case& c : cases) EXPECT_EQ(Scenario().Run(c.actions), c.trace) << c.name;
}

TEST(ImgBtn, UnsupportedButtonKeepsItsPictureAndOnlyClicks) {
  // With Supported false the picture stays normal throughout and the enter, leave, down and up
  // handlers stay silent; only the click still fires.
  EXPECT_EQ(Scenario(false).Run("enter press leave enter release leave"),
            "enter:normal press:normal leave:normal enter:normal release:normal[click@normal] leave:normal");
}

TEST(ImgBtn, EmptyNormalPictureHidesTheButtonAfterLeaving) {
  // The empty normal picture shows as nothing after leave, yet the hover picture still appears on
  // the next enter.
  EXPECT_EQ(Scenario(true, false).Run("enter leave enter"), "enter:up[enter] leave:[leave] enter:up[enter]");
}

}  // namespace
}  // namespace skin
