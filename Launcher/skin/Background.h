// The borderless background window that carries the launcher's skin as a
// per-pixel-alpha image. It is the application's main form: it creates the
// launcher window on top of itself, keeps it glued to its own position, and
// lets the player drag the pair by any visible part of the skin.
#pragma once

#include <functional>
#include <memory>

#include "seam/platform.h"

namespace skin {

// The window the background creates and carries (the launcher window).
class OwnedForm {
 public:
  virtual ~OwnedForm() = default;
  virtual seam::Window& Form() = 0;
};

class TBgWindow : public seam::WindowEvents {
 public:
  using MainFormFactory = std::function<std::unique_ptr<OwnedForm>(TBgWindow& owner)>;

  // Creates the window and runs FormCreate, which creates the main form.
  TBgWindow(seam::Platform platform, const MainFormFactory& create_main_form);
  ~TBgWindow() override;
  TBgWindow(const TBgWindow&) = delete;
  TBgWindow& operator=(const TBgWindow&) = delete;

  seam::Window& Form() { return *window_; }
  OwnedForm* MainForm() { return MainForm_.get(); }

  void PaintLayeredPng(const std::string& name, const std::string& type);
  void WMMOVE();
  void FormMouseDown();
  void FormClose();

  // Window events.
  void Moved() override { WMMOVE(); }
  void MouseDown(seam::MouseButton, seam::Point) override { FormMouseDown(); }
  void Close() override { FormClose(); }

 private:
  void FormCreate(const MainFormFactory& create_main_form);

  seam::Platform platform_;
  std::unique_ptr<seam::Window> window_;
  std::unique_ptr<OwnedForm> MainForm_;
};

}  // namespace skin
