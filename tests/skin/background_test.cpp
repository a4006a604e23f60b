/*
 * Checks the background window that carries the skin image. It creates the main form as its owned
 * form and keeps that form's bounds in step with its own moves. It also turns mouse presses into
 * window drags, ends the application on close, and hands a failure to present its image to the
 * error handler. Each test builds a TBgWindow on a fake platform whose log records every platform
 * call as a string, then compares that log with the expected sequence.
 */
#include "skin/Background.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"

namespace skin {
namespace {

// Adapts a plain platform window to the OwnedForm interface that TBgWindow's factory must return.
// It owns the window through the unique_ptr, so the main form lives as long as the returned
// object.
class Owned : public OwnedForm {
 public:
  explicit Owned(std::unique_ptr<seam::Window> w) : window_(std::move(w)) {}
  seam::Window& Form() override { return *window_; }

 private:
  std::unique_ptr<seam::Window> window_;
};

class BackgroundTest : public ::testing::Test {
 protected:
  // Builds the background window with a factory that creates the main form owned by it. The
  // optional hook runs after the main form exists but before the factory returns, so it reaches
  // the background window while its creation is still in progress.
  std::unique_ptr<TBgWindow> Make(std::function<void(fake::FakeWindow& bg)> while_creating = nullptr) {
    // while_creating is copied into the lambda because Make's parameter ends with the call, while
    // the fixture behind p outlives the window.
    return std::make_unique<TBgWindow>(p.seam(), [&, while_creating](TBgWindow& owner) {
      seam::FormDesign design;
      design.name = "MainForm";
      design.owner = &owner.Form();
      auto form = std::make_unique<Owned>(p.CreateForm(design));
      if (while_creating) while_creating(p.Form("BgWindow"));
      return form;
    });
  }
  fake::Platform p;
};

TEST_F(BackgroundTest, CreatesTheMainFormThenPaintsAndShowsItself) {
  auto bg = Make();
  // Order matters here. The main form is created, sized to the background's bounds and shown
  // before the background becomes layered, receives its image and shows itself.
  EXPECT_EQ(p.log.Entries(), (std::vector<std::string>{
                                 "app.CreateForm BgWindow \"background\" 586,260 1175x556",
                                 "app.CreateForm MainForm \"\" 0,0 0x0 owner=BgWindow",
                                 "MainForm.SetBounds 586,260 1175x556",
                                 "MainForm.Show",
                                 "BgWindow.MakeLayered",
                                 "BgWindow.PresentLayeredImage Background png",
                                 "BgWindow.Show",
                             }));
}

TEST_F(BackgroundTest, MainFormFollowsEveryMoveWithTheImageSize) {
  auto bg = Make([](fake::FakeWindow& w) { w.MoveTo(5, 5); });  // before the main form exists
  EXPECT_EQ(p.log.Starting("MainForm.SetBounds").size(), 1u) << "a move during creation leaves it alone";
  p.log.Clear();
  p.Form("BgWindow").MoveTo(300, 200);
  p.Form("BgWindow").MoveTo(-20, 10);
  // Each later move sets the main form's position to the background's new origin, with negative
  // coordinates passed through unchanged, and its size stays fixed across moves.
  EXPECT_EQ(p.log.Entries(),
            (std::vector<std::string>{"MainForm.SetBounds 300,200 1191x549", "MainForm.SetBounds -20,10 1191x549"}));
}

TEST_F(BackgroundTest, AnyButtonDragsAndClosingEndsTheApplication) {
  auto bg = Make();
  p.log.Clear();
  // Left, right and middle presses all start the same system move, so no button is kept for clicks
  // on the background.
  for (auto b : {seam::MouseButton::Left, seam::MouseButton::Right, seam::MouseButton::Middle})
    p.Form("BgWindow").events()->MouseDown(b, {10, 10});
  EXPECT_EQ(p.log.Entries(), std::vector<std::string>(3, "BgWindow.BeginMove syscommand"));
  p.Form("BgWindow").events()->Close();
  EXPECT_TRUE(p.terminated);
}

TEST_F(BackgroundTest, MissingImageGoesToTheErrorHandlerBeforeShowing) {
  // A platform whose background window throws from PresentLayeredImage. Every other form,
  // including the main form, is made by the normal fake.
  class Missing : public fake::Platform {
   public:
    std::unique_ptr<seam::Window> CreateForm(const seam::FormDesign& design) override {
      if (design.name != "BgWindow") return fake::Platform::CreateForm(design);
      class NoImage : public fake::FakeWindow {
       public:
        using fake::FakeWindow::FakeWindow;
        bool PresentLayeredImage(const std::string&, const std::string&) override {
          throw seam::ResourceError("no resource Background");
        }
      };
      return std::make_unique<NoImage>(*this, design, 0x42);
    }
  } q;
  // Built directly rather than through Make because the fixture's platform p is not the failing
  // one.
  TBgWindow bg(q.seam(), [&](TBgWindow& owner) {
    seam::FormDesign design;
    design.name = "MainForm";
    design.owner = &owner.Form();
    return std::make_unique<Owned>(q.CreateForm(design));
  });
  EXPECT_TRUE(q.log.Contains("app.ErrorBox no resource Background"));
  // The error stops the background before its Show. The main form was already shown earlier in the
  // sequence and stays visible.
  EXPECT_FALSE(q.Form("BgWindow").Visible());
  EXPECT_TRUE(q.Form("MainForm").Visible());
}

}  // namespace
}  // namespace skin
