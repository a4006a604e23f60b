#include "Background.h"

#include "form_create.h"

namespace skin {

TBgWindow::TBgWindow(seam::Platform platform, const MainFormFactory& create_main_form)
    : platform_(platform) {
  seam::FormDesign design;
  design.name = "BgWindow";
  design.caption = "background";
  design.bounds = {586, 260, 1175, 556};
  design.center_on_screen = true;
  window_ = platform_.app.CreateForm(design);
  window_->SetEvents(this);
  RunFormCreate(platform_.app, [&] { FormCreate(create_main_form); });
}

TBgWindow::~TBgWindow() {
  window_->SetEvents(nullptr);
  MainForm_.reset();
}

void TBgWindow::FormCreate(const MainFormFactory& create_main_form) {
  // The reference stays empty while the main form is made, so moves that
  // arrive meanwhile leave it alone.
  std::unique_ptr<OwnedForm> main = create_main_form(*this);
  MainForm_ = std::move(main);
  seam::Rect own = window_->Bounds();
  MainForm_->Form().SetBounds(own);
  MainForm_->Form().Show();
  PaintLayeredPng("Background", "png");
  window_->Show();
}

// The window is layered first, so it stays layered (and shows nothing)
// when decoding fails; the launcher window goes on working then.
void TBgWindow::PaintLayeredPng(const std::string& name, const std::string& type) {
  window_->MakeLayered();
  window_->PresentLayeredImage(name, type);
}

// No offset: the main form always covers the background's client area.
void TBgWindow::WMMOVE() {
  if (!MainForm_) return;
  seam::Rect own = window_->Bounds();
  seam::Size client = window_->ClientSize();
  MainForm_->Form().SetBounds({own.left, own.top, client.width, client.height});
}

// Any button drags the pair.
void TBgWindow::FormMouseDown() { window_->BeginMove(seam::MoveLoop::SystemCommand); }

void TBgWindow::FormClose() { platform_.app.Terminate(); }

}  // namespace skin
